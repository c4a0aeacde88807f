// Starting a new agent session from the page: the reads that fill the
// new-session form, and the creation, one at a time for the whole App.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/json/parse.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/session_name_check.h"
#include "desktop/internal/qm/session_new.h"
#include "desktop/internal/qm/session_send.h"

namespace qm::bridge {

namespace {

// Answers page calls that write to a session or prepare a new one. registerSessionWriteCalls binds
// each call name to a lambda that turns positional arguments into a call and its outcome into
// answer text or a CallError. createSession checks the form, claims its attachments, then runs the
// tool between two locked sections that set and clear sessionCreating_. The lock is not held while
// the tool runs, so a second creation meanwhile is refused instead of waiting.
constexpr std::string_view kCreateBusy = "sessionCreate";

CallResult fail(std::string sentence) {
  return std::unexpected(callreply::CallError(base::Error(std::move(sentence))));
}

// Unlike fail, this passes the result's StatusReason along beside the sentence.
CallResult failResult(const qm::Result& r) {
  return std::unexpected(callreply::CallError(base::Error(r.Reason()), r.StatusReason));
}

// The page's new-session form; text fields, and attachment ids.
sessionwrite::CreateRequest createRequestOf(const nlohmann::json& v) {
  sessionwrite::CreateRequest r;
  if (!v.is_object()) return r;
  // A missing key and a value of another type both read as empty: "maxCost": "5" arrives as 5,
  // while a bare number 5 is not converted and arrives as an empty string.
  const auto text = [&](const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  r.Namespace = text("namespace");
  r.Workstation = text("workstation");
  r.Pool = text("pool");
  r.UID = text("uid");
  r.Origin = text("origin");
  r.Name = text("name");
  r.Prompt = text("prompt");
  r.Workdir = text("workdir");
  r.Agent = text("agent");
  r.Model = text("model");
  r.ModelProvider = text("modelProvider");
  r.Effort = text("effort");
  r.MaxCost = text("maxCost");
  r.MaxDuration = text("maxDuration");
  r.IdleTimeout = text("idleTimeout");
  r.TranscriptStore = text("transcriptStore");
  r.StartWorkstation = text("startWorkstation");
  if (auto a = v.find("attachments"); a != v.end() && a->is_array()) {
    for (const nlohmann::json& id : *a) {
      // Skips what is not a string without a word, so attachmentsByID has to pass the form first.
      if (id.is_string()) r.Attachments.push_back(id.get<std::string>());
    }
  }
  return r;
}

// The form's attachments are ids only: anything else (a path the page wrote
// itself, an object) would be dropped silently and the session started
// without the file the person attached.
bool attachmentsByID(const nlohmann::json& v) {
  // A form that is no object passes here because createRequestOf makes an empty request of it,
  // which createSession then refuses for its missing namespace.
  if (!v.is_object()) return true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!isSessionAttachmentsKey(it.key()) || it->is_null()) continue;
    // createRequestOf reads only the exact key "attachments", so another spelling that
    // isSessionAttachmentsKey matches is refused, not ignored. A null was let through above as
    // nothing attached; ["a", 7] fails below on the 7.
    if (it.key() != "attachments" || !it->is_array()) return false;
    for (const nlohmann::json& id : *it) {
      if (!id.is_string()) return false;
    }
  }
  return true;
}

// The namespace of the first signed-in origin that has one.
std::string defaultNamespaceOf(std::span<const RawJSON> origins) {
  for (const RawJSON& row : origins) {
    // A row that does not parse becomes null and is skipped, so one bad row does not hide the
    // origins after it.
    const nlohmann::json o = base::ParseJSON(row.Text).value_or(nullptr);
    if (!o.is_object()) continue;
    auto loggedIn = o.find("loggedIn");
    // The type is tested before get<bool>, which throws on other types. A missing or non-boolean
    // loggedIn counts as signed out.
    if (loggedIn == o.end() || !loggedIn->is_boolean() || !loggedIn->get<bool>()) continue;
    auto ns = o.find("namespace");
    if (ns != o.end() && ns->is_string() && !ns->get<std::string>().empty()) {
      return ns->get<std::string>();
    }
  }
  return "";
}

}  // namespace

CallResult App::createSession(const std::string& requestJSON) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so it
  // ends at the namespace refusal below.
  const nlohmann::json form = nlohmann::json::parse(requestJSON, nullptr, false);
  if (!attachmentsByID(form)) {
    return std::unexpected(callreply::CallError(errSessionAttachmentNotByID));
  }
  sessionwrite::CreateRequest req = createRequestOf(form);
  if (req.Namespace.empty()) return fail("the session has no namespace");
  // Equal emptiness means both are set or neither is. A workstation with no pool compares false
  // with true and goes on.
  if (req.Workstation.empty() == req.Pool.empty()) return fail("choose one workstation or one pool");
  // The name goes before the tool's options: one that looks like an option
  // is refused before anything is claimed or run.
  if (auto usable = qm::checkSessionName(req.Namespace, req.Name.empty() ? "x" : req.Name);
      !usable) {
    return fail(usable.error().Text());
  }
  // Claimed after the form checks, so their refusals have nothing to release. Once the claim
  // succeeds, each way out has to settle it: abort on refusal or failure, commit on success.
  base::Expected<sessionAttachmentClaim> claim = claimSessionAttachments(req.Attachments);
  if (!claim) return std::unexpected(callreply::CallError(claim.error()));
  // The request held attachment ids until now; the tool is given the claimed paths.
  req.Attachments = claim->paths;
  {
    std::lock_guard lock(mu_);
    // Test and set share one hold of the lock; otherwise two calls could both see false and both
    // start a session.
    if (sessionCreating_) {
      claim->abort();
      return fail("a session is already being started");
    }
    sessionCreating_ = true;
    setBusyLocked(std::string(kCreateBusy), true);
  }
  push();
  const qm::Result result = qm::CreateSession(ctx_, writeGate(), req);
  {
    // Cleared before the result is examined, so a failed start frees the flag too. A return added
    // between the tool's run and this block would leave later creations refused as already being
    // started.
    std::lock_guard lock(mu_);
    sessionCreating_ = false;
    setBusyLocked(std::string(kCreateBusy), false);
  }
  push();
  if (!result.OK()) {
    claim->abort();
    return std::unexpected(callreply::CallError(base::Error(qm::stderrRefusal(result))));
  }
  // The tool has read the files by now: the attachments and their copies
  // go at once.
  claim->commit()(false);
  refreshFleet();
  return qm::MarshalCreatedSession(qm::ParseCreatedSession(result.Output, req.Namespace));
}

void App::registerSessionWriteCalls(CallTable& table) {
  // Gives nothing when the call may go on, or the refusal to return. The switch is read at each
  // call; the rows are registered whatever it says.
  const auto sessionsOff = [this]() -> std::optional<CallResult> {
    if (host_.SessionsEnabled) return std::nullopt;
    return fail("sessions is not enabled");
  };
  table.Add("sendSessionInput", [this](const Call& c) -> CallResult {
    // The last two arguments trade places: the page's index 3 is handed over before its index 2.
    base::Expected<> sent =
        sendSessionInput(argStr(c.args, 0), argStr(c.args, 1), argStr(c.args, 3), argStr(c.args, 2));
    if (!sent) {
      return std::unexpected(callreply::CallError(sent.error(), qm::sendStatusReason(sent.error())));
    }
    return std::string(kAnswerTrue);
  });
  table.Add("addSessionNote", [this](const Call& c) -> CallResult {
    // The position starts at zero, so a call without arguments 4 and 5 adds its note with 0 and 0.
    std::uint64_t afterRun = 0;
    std::uint64_t afterSeq = 0;
    arg(c.args, 4, afterRun);
    arg(c.args, 5, afterSeq);
    base::Expected<> added = addSessionNote(argStr(c.args, 0), argStr(c.args, 1),
                                            argStr(c.args, 3), argStr(c.args, 2), afterRun,
                                            afterSeq);
    if (!added) return std::unexpected(callreply::CallError(added.error()));
    return std::string(kAnswerTrue);
  });
  table.Add("sessionTargets", [this, sessionsOff](const Call&) -> CallResult {
    if (auto off = sessionsOff()) return *off;
    // The listing runs before mu_ is taken; the lock covers only the reads of state_.Origins, and
    // users is a local that can be used after it is released.
    qm::SessionTargets t = qm::ListSessionTargets(ctx_);
    std::vector<std::string> users;
    {
      std::lock_guard lock(mu_);
      users = loggedInOriginUsers(state_.Origins);
      t.defaultNamespace = defaultNamespaceOf(state_.Origins);
    }
    // Adds to the readers the listing already holds; it does not replace them.
    for (const std::string& s : qm::callerSubjects(users)) t.readers.push_back(s);
    return qm::MarshalSessionTargets(t);
  });
  table.Add("sessionTargetConfiguration", [this, sessionsOff](const Call& c) -> CallResult {
    if (auto off = sessionsOff()) return *off;
    auto [raw, r] = qm::SessionTargetConfiguration(ctx_, argStr(c.args, 0), argStr(c.args, 1));
    if (!r.OK()) return failResult(r);
    return raw;
  });
  table.Add("sessionCopySource", [this, sessionsOff](const Call& c) -> CallResult {
    if (auto off = sessionsOff()) return *off;
    auto [raw, r] = qm::SessionCopySource(ctx_, argStr(c.args, 0), argStr(c.args, 1));
    if (!r.OK()) return failResult(r);
    return raw;
  });
  table.Add("sessionCopyInputs", [this, sessionsOff](const Call& c) -> CallResult {
    if (auto off = sessionsOff()) return *off;
    auto [answer, r] = qm::SessionCopyInputs(ctx_, argStr(c.args, 0), argStr(c.args, 1));
    // Texts the daemon refuses as forbidden or not found are left out of
    // the copy rather than failing it.
    if (!r.OK() && !answer.unavailable) return failResult(r);
    return qm::MarshalSessionCopyInputs(answer);
  });
  table.Add("createSession", [this, sessionsOff](const Call& c) -> CallResult {
    if (auto off = sessionsOff()) return *off;
    // The replace handler matters: by default dump throws on invalid UTF-8, while here the bad
    // bytes become U+FFFD. With no argument the text is "null", which createSession refuses for
    // its missing namespace.
    std::string request = c.args.size() > 0 ? c.args.at(0).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null";
    return createSession(request);
  });
}

}  // namespace qm::bridge
