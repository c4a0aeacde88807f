// The local bindings and host accesses of this computer: the port and
// socket forwards between it and the workstations, read as raw objects for
// the forwarding model to decode.
//
//   auto [bindings, r] = qm::bindings::ListLocalBindings(ctx);
//   if (!r.OK()) return Report(r);
//   auto [accesses, h] = qm::bindings::ListHostAccesses(ctx);
//
// Local bindings come from the daemon, or from the tool's
// `binding get -A -o json` when the daemon cannot be reached. Host accesses
// come from the daemon only; a daemon without them has none.
//
// Thread-safety: free functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_BINDINGS_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_BINDINGS_H_

#include <chrono>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "pkg/api/object.h"

namespace qm::bindings {

// Each read, daemon or tool, is bounded by this.
inline constexpr std::chrono::seconds readBound{15};

// What a read gives: the objects, and the Result the caller reports.
using Objects = std::vector<api::Object>;

std::pair<Objects, Result> ListLocalBindings(const base::Context& ctx,
                                             const Launcher& launcher = Launcher::System());
std::pair<Objects, Result> ListHostAccesses(const base::Context& ctx);

// The objects of a read's JSON list. A failed result gives no objects and no
// error: the caller reports the result itself.
base::Expected<Objects> ParseLocalBindings(const Result& result);

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_BINDINGS_H_
