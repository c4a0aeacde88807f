// The verbs a user applies to one agent session (mark done, stop, resume,
// restart, rename, delete) and sharing it.
//
//   qm::Result r = qm::StopSession(ctx, gate, "team", "fix-login", uid);
//   if (!r.OK()) ShowError(r.Reason());
//   if (auto why = qm::CheckShareRequest(subjects, "read", note)) return Refuse(*why);
//
// A verb writes through the daemon while the write gate is open (20 s) and
// runs the tool (20 s) when the gate is closed or the request never reached
// the daemon; an answer lost after sending is reported, never retried. The
// uid fences the write to the incarnation the user acted on. A namespace or
// name that is empty or begins with "-" is refused before anything runs.
//
// Thread-safety: free functions without state.
#ifndef DESKTOP_INTERNAL_QM_SESSION_VERBS_H_
#define DESKTOP_INTERNAL_QM_SESSION_VERBS_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm {

inline constexpr std::chrono::seconds sessionWriteTimeout{20};
// The longest share note, in characters.
inline constexpr std::size_t shareNoteMaxLen = 280;

Result MarkSessionDone(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                       std::string_view name, std::string_view uid,
                       const Launcher& launcher = Launcher::System());
Result StopSession(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                   std::string_view name, std::string_view uid,
                   const Launcher& launcher = Launcher::System());
Result ResumeSession(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                     std::string_view name, std::string_view uid,
                     const Launcher& launcher = Launcher::System());
Result RestartSession(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                      std::string_view name, std::string_view uid,
                      const Launcher& launcher = Launcher::System());
Result DeleteSession(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                     std::string_view name, std::string_view uid,
                     const Launcher& launcher = Launcher::System());
// An empty text clears the display name; a refused one gives exit code 2
// and runs nothing.
Result SetSessionDisplayName(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                             std::string_view name, std::string_view uid, std::string_view text,
                             const Launcher& launcher = Launcher::System());

// Shares the session through the tool; a refused request runs nothing and
// comes back with the refusal as its error and exit code 0.
Result ShareSession(const base::Context& ctx, std::string_view ns, std::string_view name,
                    std::span<const std::string> subjects, std::string_view level,
                    std::string_view note, const Launcher& launcher = Launcher::System());
// The sentence that refuses the share request, or nothing.
std::optional<std::string> CheckShareRequest(std::span<const std::string> subjects,
                                             std::string_view level, std::string_view note);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_VERBS_H_
