// The workstation actions of the fleet page: power, delete, the model
// runtime's licence, stored user authorizations, and the shell, terminal
// interface and editor opened on a workstation.
//
// Every write follows the daemon-first write rule (daemon_first.h): with the
// write gate open the daemon is asked, and the tool runs only when the
// request never reached it; with the gate closed only the tool runs.
//
//   qm::Result r = qm::Start(ctx, facts, "team", "dev");
//   if (r.AnswerLost()) ShowHint(r.Reason());
//
// Names, namespaces, origins and licence names reach the tool as single
// arguments of its argv (no shell is involved). A name or namespace that
// breaks the object-name rule, or any value that begins with "-", is refused
// before anything is sent or run, so that a value can never be read as one
// of the tool's options.
//
// Every function takes a Launcher last (launcher.h); tests pass their own.
//
// Thread-safety: free functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_WORKSTATION_ACTIONS_H_
#define DESKTOP_INTERNAL_QM_WORKSTATION_ACTIONS_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm {

inline constexpr std::chrono::seconds powerTimeout{180};
inline constexpr std::chrono::seconds licenseTimeout{60};
inline constexpr std::chrono::seconds userAuthorizationTimeout{30};
inline constexpr std::chrono::seconds editorTimeout{60};

// The object-name rule: 1 to 63 bytes of lower-case ASCII letters, digits
// and "-", neither first nor last a "-".
bool ValidName(std::string_view name);

// The error "%q is not a workstation name in a namespace %q".
base::Error notWorkstationName(std::string_view name, std::string_view ns);

Result Start(const base::Context& ctx, const WriteFacts& facts, std::string_view ns,
             std::string_view name, const Launcher& launcher = Launcher::System());
Result Stop(const base::Context& ctx, const WriteFacts& facts, std::string_view ns,
            std::string_view name, const Launcher& launcher = Launcher::System());
// The daemon's request carries one nonce, the current time in Unix
// nanoseconds; the tool's command line does not.
Result Restart(const base::Context& ctx, const WriteFacts& facts, std::string_view ns,
               std::string_view name, const Launcher& launcher = Launcher::System());
// The daemon is told facts.Home, the home control plane; the tool is told
// -y so that it does not ask.
Result DeleteWorkstation(const base::Context& ctx, const WriteFacts& facts, std::string_view ns,
                         std::string_view name, const Launcher& launcher = Launcher::System());

// An empty origin is "self" on both paths.
Result AcceptModelLicense(const base::Context& ctx, const WriteGate& gate, std::string_view origin,
                          std::string_view ns, std::string_view name, std::string_view license,
                          const Launcher& launcher = Launcher::System());
// An empty origin is "self"; an empty namespace is left out of the tool's
// command line.
Result DeleteUserAuthorization(const base::Context& ctx, const WriteGate& gate,
                               std::string_view origin, std::string_view ns, std::string_view name,
                               const Launcher& launcher = Launcher::System());

// Open a new terminal window running the tool; the command's own outcome
// is not observed.
base::Expected<> OpenShell(std::string_view ns, std::string_view name,
                           const Launcher& launcher = Launcher::System());
base::Expected<> OpenTUI(const Launcher& launcher = Launcher::System());

// The tool's editor command in the user's login environment. Exit code 3
// hints that the ssh configuration include may be missing.
Result OpenEditor(const base::Context& ctx, std::string_view ns, std::string_view name,
                  const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_WORKSTATION_ACTIONS_H_
