// The version the companion tool reports of itself, read one way wherever the
// app compares it (the account page, the daemon's write gate, the
// keep-alive's skew check): two readers that disagree on "qm 1.4.2 (abc)"
// would see a skew that is not there and restart the daemon forever.
//
//   std::string v = qm::BundledVersion(ctx);  // "1.4.2", or empty
#ifndef DESKTOP_INTERNAL_QM_TOOL_VERSION_H_
#define DESKTOP_INTERNAL_QM_TOOL_VERSION_H_

#include <string>

#include "base/context.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"

namespace qm {

// The version a `version` run reports: the rest of its first non-blank line
// after "qm ", when the run is OK and that rest is one word (no blank, no
// tab); otherwise empty.
std::string versionOf(const Result& r);

// Runs `version` (10 s) and returns versionOf the run.
std::string BundledVersion(const base::Context& ctx, const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_TOOL_VERSION_H_
