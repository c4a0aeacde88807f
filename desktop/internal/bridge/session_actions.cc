// The page's verbs on one agent session: mark done, stop, resume, restart,
// delete, rename and share. Each runs in the page call's own task and
// answers once its write has: the session is marked busy meanwhile, the
// outcome lands in the action-error slot (or the call's rejection), and the
// fleet is read again.
#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/session_name_check.h"
#include "desktop/internal/qm/session_send.h"
#include "desktop/internal/qm/session_verbs.h"

namespace qm::bridge {

namespace {

CallResult fail(std::string sentence) {
  return std::unexpected(callreply::CallError(base::Error(std::move(sentence))));
}

// The busy key of one session incarnation.
std::string sessionActionKey(const std::string& ns, const std::string& name,
                             const std::string& uid) {
  return "session:" + ns + "/" + name + "/" + uid;
}

// The identity a session call needs; an error sentence when it lacks one.
std::optional<std::string> identityRefusal(const std::string& ns, const std::string& name,
                                           const std::string& uid) {
  if (ns.empty() || name.empty() || uid.empty()) return "missing session identity";
  // Names from the page never reach the tool as its options.
  if (auto usable = qm::checkSessionName(ns, name); !usable) return usable.error().Text();
  return std::nullopt;
}

}  // namespace

CallResult App::sessionAction(const std::string& ns, const std::string& name,
                              const std::string& uid, const sessionVerb& verb, settleKind kind) {
  if (std::optional<std::string> why = identityRefusal(ns, name, uid)) return fail(std::move(*why));
  const std::string key = sessionActionKey(ns, name, uid);
  setBusy(key, true);
  const qm::Result result = verb(ctx_, writeGate(), ns, name, uid);
  finishSessionAction(key, result);
  if (result.OK() && kind != settleKind::none) settleSession(ns, name, uid, kind);
  if (kind != settleKind::none) {
    spawn([this] { refreshFleet(); });
  } else {
    // A delete answers once the list no longer shows the session.
    refreshFleet();
  }
  if (!result.OK()) return fail(result.Reason());
  return std::string(kAnswerTrue);
}

void App::finishSessionAction(const std::string& key, const qm::Result& result) {
  {
    std::lock_guard lock(mu_);
    setBusyLocked(key, false);
    if (!result.OK()) {
      setActionErrorLocked(result.Reason(), key);
    } else if (std::string notice = result.Notice(); !notice.empty()) {
      // A notice on a session verb's success says it did not fully take.
      setActionErrorLocked(std::move(notice), key);
    } else {
      clearActionErrorLocked(key);
    }
  }
  // The fleet read that follows may land nothing (a newer one did, or a
  // managed sign-in holds the App): the cleared mark is pushed here.
  push();
}

CallResult App::setSessionDisplayName(const std::string& ns, const std::string& name,
                                      const std::string& uid, const std::string& text) {
  if (std::optional<std::string> why = identityRefusal(ns, name, uid)) return fail(std::move(*why));
  const std::string key = sessionActionKey(ns, name, uid);
  setBusy(key, true);
  const qm::Result result = qm::SetSessionDisplayName(ctx_, writeGate(), ns, name, uid, text);
  setBusy(key, false);
  if (!result.OK()) return fail(qm::stderrRefusal(result));
  spawn([this] { refreshFleet(); });
  return std::string(kAnswerTrue);
}

CallResult App::shareSession(const std::string& ns, const std::string& name, const std::string& uid,
                             const std::vector<std::string>& subjects, const std::string& level,
                             const std::string& message) {
  if (std::optional<std::string> why = identityRefusal(ns, name, uid)) return fail(std::move(*why));
  if (std::optional<std::string> why = qm::CheckShareRequest(subjects, level, message)) {
    return fail(std::move(*why));
  }
  const std::string key = sessionActionKey(ns, name, uid);
  setBusy(key, true);
  const qm::Result result = qm::ShareSession(ctx_, ns, name, subjects, level, message);
  setBusy(key, false);
  if (!result.OK()) return fail(qm::stderrRefusal(result));
  return std::string(kAnswerTrue);
}

}  // namespace qm::bridge
