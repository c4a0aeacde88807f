// Writing into an agent session from the page: an input sent through the
// session's own stream, with a settle of the input counters started once it
// is on its way, and a note added at a position of the transcript.
//
// The stream's answer to an input and the settle id can arrive in either
// order; a rendezvous records the receipt exactly once, by whichever comes
// second.
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/session_send.h"

namespace qm::bridge {

namespace {

const base::Error errSessionsOff{"sessions is not enabled"};
const base::Error errInputNotJSON{"the session input is not valid JSON"};
const base::Error errNotAttached{"this session is not attached"};
const base::Error errOnlyTurnAttaches{"only a turn may carry attached files"};

// The question an input answers; 0 when it names none or does not decode.
std::pair<std::int64_t, std::uint64_t> receiptNumbers(const std::string& line) {
  nlohmann::json v = nlohmann::json::parse(line, nullptr, false);
  if (!v.is_object()) return {0, 0};
  std::int64_t answers = 0;
  std::uint64_t run = 0;
  if (auto a = v.find("answers"); a != v.end() && a->is_number_integer()) {
    answers = a->get<std::int64_t>();
  }
  if (auto r = v.find("answersRun"); r != v.end() && r->is_number_unsigned()) {
    run = r->get<std::uint64_t>();
  }
  return {answers, run};
}

}  // namespace

namespace {

// The ids an input's attachments name, when they are a list of objects each
// holding only a text id; otherwise the input is refused. The tool reads
// keys without regard to case, so every spelling of the key is checked, and
// two of them are refused: which one the tool keeps is not ours to guess.
base::Expected<std::optional<std::vector<std::string>>> attachmentIDs(const nlohmann::json& v) {
  const nlohmann::json* list = nullptr;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!isSessionAttachmentsKey(it.key())) continue;
    if (list != nullptr) return base::Fail(errSessionAttachmentNotByID);
    list = &it.value();
  }
  if (list == nullptr) return std::optional<std::vector<std::string>>{};
  if (!list->is_array()) return base::Fail(errSessionAttachmentNotByID);
  std::vector<std::string> ids;
  for (const nlohmann::json& entry : *list) {
    auto id = entry.is_object() && entry.size() == 1 ? entry.find("id") : entry.end();
    if (!entry.is_object() || id == entry.end() || !id->is_string()) {
      return base::Fail(errSessionAttachmentNotByID);
    }
    ids.push_back(id->get<std::string>());
  }
  return std::optional<std::vector<std::string>>{std::move(ids)};
}

}  // namespace

base::Expected<sessionInputClaim> App::resolveSessionInputAttachments(const std::string& input) {
  nlohmann::json v = nlohmann::json::parse(input, nullptr, false);
  if (!v.is_object()) return sessionInputClaim{.line = input};
  base::Expected<std::optional<std::vector<std::string>>> named = attachmentIDs(v);
  if (!named) return base::Fail(named.error());
  if (!named->has_value() || (*named)->empty()) return sessionInputClaim{.line = input};
  const std::vector<std::string>& ids = **named;
  auto kind = v.find("kind");
  if (kind == v.end() || !kind->is_string() || kind->get<std::string>() != "turn") {
    return base::Fail(errOnlyTurnAttaches);
  }
  base::Expected<sessionAttachmentClaim> claim = claimSessionAttachments(ids);
  if (!claim) return base::Fail(claim.error());
  // Only kind, text and the claimed paths go out: nothing else the page
  // wrote rides along with local files.
  auto text = v.find("text");
  nlohmann::json files = nlohmann::json::array();
  for (const std::string& p : claim->paths) files.push_back({{"path", p}});
  nlohmann::json line = {{"kind", "turn"},
                         {"text", text != v.end() && text->is_string() ? text->get<std::string>() : ""},
                         {"attachments", std::move(files)}};
  std::string written;
  try {
    written = line.dump();
  } catch (const nlohmann::json::exception& e) {
    claim->abort();
    return base::Fail(base::Error("write the session input", base::Error(e.what())));
  }
  return sessionInputClaim{.line = std::move(written), .claim = std::move(*claim)};
}

base::Expected<> App::sendSessionInput(const std::string& ns, const std::string& name,
                                       const std::string& input, const std::string& callUID) {
  if (!host_.SessionsEnabled) return base::Fail(errSessionsOff);
  if (!nlohmann::json::accept(input)) return base::Fail(errInputNotJSON);
  base::Expected<sessionInputClaim> resolved = resolveSessionInputAttachments(input);
  if (!resolved) return base::Fail(resolved.error());
  sessionInputClaim& claimed = *resolved;

  const std::string key = sessionKey(ns, name, callUID);
  std::string uid = callUID;
  std::shared_ptr<qm::SessionAttach> attach;
  bool readOnly = false;
  {
    std::lock_guard lock(mu_);
    std::shared_ptr<liveSession> rec;
    bool held = false;
    if (auto it = liveSessions_.find(key); it != liveSessions_.end()) {
      rec = it->second;
      held = true;
    } else if (auto lt = sessionLifetimes_.find(key); lt != sessionLifetimes_.end()) {
      rec = lt->second;
    }
    if (rec) readOnly = !rec->canSend;
    if (rec && held) {
      rec->used = ++sessionUse_;
      if (!rec->ended) attach = rec->attach;
      if (uid.empty()) uid = rec->uid;
    }
  }
  if (readOnly) {
    claimed.claim.abort();
    return base::Fail(qm::ErrSessionReadOnly);
  }
  if (!attach) {
    claimed.claim.abort();
    return base::Fail(errNotAttached);
  }

  const auto [answers, answersRun] = receiptNumbers(claimed.line);
  auto meet = std::make_shared<inputRendezvous>(
      [this, answers, answersRun](std::uint64_t settle, std::int64_t input, bool accepted) {
        setSessionInputReceipt(settle, input, accepted, answers, answersRun);
      });
  qm::SessionObserve observe = [meet](std::int64_t input, bool accepted) {
    meet->Observed(input, accepted);
  };
  base::Expected<> sent = claimed.claim.send([&](qm::SessionRelease release) {
    if (!release) release = [](bool) {};
    return attach->SendRetainedObserved(claimed.line, std::move(release), observe);
  });
  if (!sent) return sent;
  meet->Settle([&] { return settleSession(ns, name, uid, settleKind::reply, 0); });
  return {};
}

base::Expected<> App::addSessionNote(const std::string& ns, const std::string& name,
                                     const std::string& text, const std::string& uid,
                                     std::uint64_t afterRun, std::uint64_t afterSeq) {
  if (!host_.SessionsEnabled) return base::Fail(errSessionsOff);
  const std::string key = sessionKey(ns, name, uid);
  bool canSend = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = liveSessions_.find(key); it != liveSessions_.end()) {
      canSend = it->second->canSend;
    } else if (auto lt = sessionLifetimes_.find(key); lt != sessionLifetimes_.end()) {
      canSend = lt->second->canSend;
    }
  }
  if (!canSend) return base::Fail(qm::ErrSessionReadOnly);
  const qm::Result r = qm::AddSessionNote(ctx_, writeGate(), ns, name, text, afterRun, afterSeq);
  if (!r.OK()) return base::Fail(base::Error(r.Reason()));
  return {};
}

}  // namespace qm::bridge
