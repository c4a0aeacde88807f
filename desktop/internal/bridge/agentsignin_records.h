// The records, error values, log lines and guarded sender shared by the
// coding-agent sign-in terminals: which agents can sign in and how, what
// the page names, and the attempt the App holds.
//
//   auto [agent, ok] = signInAgentFor("codex");
//   std::string flow = agent.flowFor(/*forwarded=*/false);   // "code"
//   agent.logStep("create the sign-in terminal", req, answer);
//
// Thread-safety: the agent records are constants; the attempt records are
// values guarded by the App's sign-in mutex where the App holds them.
#ifndef DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_RECORDS_H_
#define DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_RECORDS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/context.h"
#include "internal/backoff/backoff.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "desktop/internal/qm/terminal_key.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm::bridge {

// The sentences shown when a sign-in cannot go on. They use the
// typographic apostrophe.
inline const base::Error errClaudeStart{"the app couldn\u2019t start Claude Code sign-in"};
inline const base::Error errCodexStart{"the app couldn\u2019t start Codex sign-in"};
inline const base::Error errSignInAgent{"the app couldn\u2019t start this sign-in"};
inline const base::Error errSignInRead{"the app couldn\u2019t read this workstation"};
inline const base::Error errSignInInspect{
    "the app couldn\u2019t check for an earlier sign-in terminal"};
inline const base::Error errSignInClose{"the app couldn\u2019t close the sign-in terminal"};
// The same sentence as errSignInClose, which it also matches; told apart
// from it by identity: the close was asked for but its confirming read
// failed.
inline const base::Error errSignInCloseRead =
    base::Error("the app couldn\u2019t close the sign-in terminal").Also(errSignInClose);
inline const base::Error errSignInConnectionChanged{"the control plane connection changed"};
inline const base::Error errSignInPending{"the sign-in terminal has not finished closing"};
inline const base::Error errSignInCredential{
    "subscription sign-in is unavailable for this workstation"};
inline const base::Error errSignInSettingUp{
    "this workstation is still setting up, so sign-in can\u2019t start yet"};
inline const base::Error errSignInStarting{
    "this workstation is still starting, so sign-in can\u2019t begin yet"};
inline const base::Error errSignInForwardChanged{
    "this computer no longer forwards the workstation\u2019s sign-in port, so close this window "
    "and try again"};

// One way an agent's login finishes: the command as the user reads it and
// the command the pane runs. Both empty: the agent has no such way.
struct signInLogin {
  std::string shown{};
  std::string command{};

  bool empty() const { return shown.empty() && command.empty(); }
};

// One coding agent's sign-in.
struct signInAgent {
  std::string name{};
  std::string pane{};
  std::string title{};
  // The annotation key that marks a session as this agent's sign-in terminal.
  std::string marker{};
  std::string prefix{};
  signInLogin browser{};
  signInLogin code{};
  // The login's callback port on the workstation; 0 for none.
  int callback = 0;
  // Text whose appearance on the pane means the sign-in succeeded.
  std::string signedIn{};
  base::Error errStart{""};

  // "browser" or "code"; any other word gives the empty login.
  signInLogin login(std::string_view flow) const;
  // "browser" when the callback port is forwarded or there is no code way.
  std::string flowFor(bool forwarded) const;
  // One app log line: name, " sign-in: ", message.
  void logf(std::string_view message) const;
  // The log line of a failed daemon request (see logStepLine).
  void logStep(std::string_view step, const localapi::Request& req,
               const base::Expected<apiread::Answer>& answer) const;
};

// The agent for "claude" or "codex"; false for any other word.
std::pair<signInAgent, bool> signInAgentFor(std::string_view agent);

// "couldn't <step>: <method> <target> ..." in the form that fits how the
// request failed: no answer (with the failure's name), an answer marked not
// sent, a status outside 2xx (with its reason, quoted and cut), or a body
// the app could not use.
std::string logStepLine(std::string_view step, const localapi::Request& req,
                        const base::Expected<apiread::Answer>& answer);

// What the page names. Decoded from the page's JSON with keys matched to
// field names whatever their case.
struct agentSignInTarget {
  std::string Agent{};
  std::string Origin{};
  std::string Namespace{};
  std::string Name{};
  std::string UID{};
  std::string Flow{};
  bool CheckCredential = false;
};

// A confirmed close of an attempt while it runs.
struct agentSignInFinish {
  base::CancelFunc cancel{};
  base::Context done{};
  std::optional<base::Error> err{};
};

// The clock and the back-off a removal uses; tests move the one and zero
// the other.
struct signInTiming {
  std::function<std::chrono::system_clock::time_point()> now{};
  std::function<backoff::Backoff()> backoff{};
};

// The current sign-in; the App holds at most one.
struct agentSignInAttempt {
  signInAgent agent{};
  TerminalKey key{};
  std::string origin{};
  apiread::OriginWrite write{};
  // Empty while the outcome of the session's creation is unknown.
  std::string uid{};
  std::string workstationUID{};
  // This computer's node uid, "/", the workstation uid.
  std::string marker{};
  // Until when a session not found may still appear.
  std::chrono::system_clock::time_point createUntil{};
  std::shared_ptr<agentSignInFinish> finish{};

  // One removal of the session: read it, and delete it conditionally on
  // the version just read unless observeOnly. Never deletes a session it
  // cannot prove is this attempt's own; learns its uid on the way. Up to
  // four passes when the delete meets a version conflict.
  base::Expected<> remove(const base::Context& ctx, const apiread::Exchange& send, bool confirm,
                          bool observeOnly, const signInTiming& timing);
  // remove until the session is gone or ctx ends (then errSignInClose).
  // With confirm, a delete that was accepted is only watched afterwards,
  // at most a second apart, until the session is no longer found.
  base::Expected<> reconcile(const base::Context& ctx, const apiread::Exchange& send,
                             bool confirm, const signInTiming& timing);
};

// The screen watch of the last sign-in terminal created.
struct agentSignInWatch {
  std::string name{};
  bool records = false;
  std::chrono::system_clock::time_point started{};
  int failed = 0;
};

// A sign-in terminal whose removal runs in a background task.
struct agentSignInCleanupKey {
  apiread::OriginWrite write{};
  TerminalKey key{};
  std::string uid{};

  friend bool operator<(const agentSignInCleanupKey& a, const agentSignInCleanupKey& b) {
    return std::tie(a.write.origin, a.write.connection, a.key.Namespace, a.key.Name, a.key.Local,
                    a.uid) < std::tie(b.write.origin, b.write.connection, b.key.Namespace,
                                      b.key.Name, b.key.Local, b.uid);
  }
};

// send, except that a "POST" goes out only while gate() is open; with the
// gate closed it fails at once with ErrNotSent, nothing sent.
apiread::Exchange guardedSignInExchange(apiread::Exchange send, std::function<WriteGate()> gate);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_RECORDS_H_
