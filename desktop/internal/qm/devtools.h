// The developer tools that the companion tool can install on workstations,
// for the page's catalogue:
//
//   auto [tools, ok] = qm::Devtools(ctx);
//
// Thread-safety: functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_DEVTOOLS_H_
#define DESKTOP_INTERNAL_QM_DEVTOOLS_H_

#include <chrono>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/launcher.h"
#include "pkg/api/route_docs.h"

namespace qm {

inline constexpr std::chrono::seconds devtoolsWait{15};

struct DevtoolCatalogue {
  std::vector<api::Devtool> Tools{};
  // At least one named tool was read.
  bool OK = false;
};

// workstation devtools -o json (15 s), parsed; a failed run is not OK.
DevtoolCatalogue Devtools(const base::Context& ctx, const Launcher& launcher = Launcher::System());

// The tools with a name, in order, of the tool's JSON output.
DevtoolCatalogue ParseDevtools(std::string_view output);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_DEVTOOLS_H_
