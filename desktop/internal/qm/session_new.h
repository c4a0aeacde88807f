// Starting a new agent session from the page: where a session can run
// (workstations and pools), the resolved configuration of a workstation,
// an existing session and its texts to copy, and the creation itself.
//
//   qm::SessionTargets t = qm::ListSessionTargets(ctx);
//   auto [effective, r] = qm::SessionTargetConfiguration(ctx, "team", "ws-1");
//   qm::Result made = qm::CreateSession(ctx, gate, request);
//   qm::CreatedSession s = qm::ParseCreatedSession(made.Output, request.Namespace);
//
// Reads ask the daemon first and run the tool only when the daemon request
// failed; a daemon refusal is used as it is. Names are checked before any
// request or run, so that none can be taken for an option of the tool.
//
// Thread-safety: free functions without state.
#ifndef DESKTOP_INTERNAL_QM_SESSION_NEW_H_
#define DESKTOP_INTERNAL_QM_SESSION_NEW_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/sessionwrite/sessionwrite.h"
#include "desktop/internal/qm/write_gate.h"
#include "pkg/api/agent_session.h"

namespace qm {

inline constexpr std::chrono::seconds sessionNewReadTimeout{15};
inline constexpr std::chrono::seconds sessionCreateTimeout{60};

// Where a new session can run. Each list holds raw JSON values, each one
// whole JSON value.
struct SessionTargets {
  std::vector<std::string> workstations{};
  std::vector<std::string> pools{};
  std::string workstationsError{};
  std::string poolsError{};
  // Filled by the page bridge from its state.
  std::vector<std::string> readers{};
  std::string defaultNamespace{};
};
// {"workstations":[...],"pools":[...],...} in that key order.
std::string MarshalSessionTargets(const SessionTargets& t);

// The texts of a session to copy.
struct SessionCopyInputsAnswer {
  // The daemon has no route for a session's texts.
  bool missing = false;
  std::optional<api::AgentSessionTexts> texts{};
  // The daemon refused the texts as forbidden or not found; never sent.
  bool unavailable = false;
};
std::string MarshalSessionCopyInputs(const SessionCopyInputsAnswer& a);

struct CreatedSession {
  std::string ns, name;
};
std::string MarshalCreatedSession(const CreatedSession& s);

// The elements of a JSON array, each as its raw text; empty when output is
// not an array.
std::vector<std::string> rawListItems(std::string_view output);

SessionTargets ListSessionTargets(const base::Context& ctx,
                                  const Launcher& launcher = Launcher::System());
// The workstation's raw "effective" configuration.
std::pair<std::string, Result> SessionTargetConfiguration(
    const base::Context& ctx, std::string_view ns, std::string_view name,
    const Launcher& launcher = Launcher::System());
// The session's raw object, checked to be that session.
std::pair<std::string, Result> SessionCopySource(const base::Context& ctx, std::string_view ns,
                                                 std::string_view name,
                                                 const Launcher& launcher = Launcher::System());
std::pair<SessionCopyInputsAnswer, Result> SessionCopyInputs(
    const base::Context& ctx, std::string_view ns, std::string_view name,
    const Launcher& launcher = Launcher::System());

// The tool's arguments for creating r: the name before every option.
std::vector<std::string> createArgs(const sessionwrite::CreateRequest& r);
// Creates the session through the daemon while the gate is open and the
// request can go there, else through the tool. A name beginning with "-"
// runs nothing.
Result CreateSession(const base::Context& ctx, const WriteGate& gate,
                     const sessionwrite::CreateRequest& r,
                     const Launcher& launcher = Launcher::System());
// The session the creation output names ("agentsession/<name>"); the name
// is empty when none does.
CreatedSession ParseCreatedSession(std::string_view output, std::string_view ns);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_NEW_H_
