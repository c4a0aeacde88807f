// Reading the binding list, and the companion-tool commands that change
// bindings. Every write runs the tool; the list is read from the daemon
// first, with the tool as fallback.
//
//   auto [list, r] = Read(ctx);
//   if (!r.OK()) return ShowReadFailure(r);
//   Result applied = Apply(ctx, *SetLine(list[0], id, false));
//
// Names and namespaces reach the tool as single arguments, so one that
// breaks the resource-name rule is refused before anything runs (exit code
// 1 and a sentence, like a tool refusal): a value beginning with "-" can
// never become an option.
//
// Thread-safety: no shared state; call from any thread.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_VERBS_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_VERBS_H_

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/bindings/decode.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "pkg/api/object.h"

namespace qm::bindings {

inline constexpr std::chrono::seconds applyBound{60};
inline constexpr std::chrono::seconds commandBound{30};

// Local bindings and host accesses, sorted by key. A failed local-binding
// read gives no list and its Result; a failed host-access read only leaves
// the host accesses out.
std::pair<std::vector<Binding>, Result> Read(const base::Context& ctx,
                                             const Launcher& launcher = Launcher::System());

// Runs "apply" on o, written to a private temporary file that is removed
// whatever happens.
Result Apply(const base::Context& ctx, const api::Object& o,
             const Launcher& launcher = Launcher::System());
Result SetEnabled(const base::Context& ctx, std::string_view ns, std::string_view name, bool on,
                  const Launcher& launcher = Launcher::System());
Result Delete(const base::Context& ctx, std::string_view ns, std::string_view name,
              const Launcher& launcher = Launcher::System());
// The binding as YAML, in the Result's Output.
Result YAML(const base::Context& ctx, std::string_view ns, std::string_view name,
            const Launcher& launcher = Launcher::System());

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_VERBS_H_
