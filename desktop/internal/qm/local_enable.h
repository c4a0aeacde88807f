// Turning on local workstations where the system needs a feature for them
// first: on Windows, the Virtual Machine Platform. The card says what to
// do next; elsewhere it is always empty.
//
//   auto [platform, r] = qm::EnableLocalWorkstations(ctx);
//   std::string err = r.OK() ? "" : qm::EnableFailure(r);
//   state.VMPlatform = qm::FoldVMPlatform(goos, read, platform, err);
//
// Thread-safety: the fold is pure; the command shares nothing.
#ifndef DESKTOP_INTERNAL_QM_LOCAL_ENABLE_H_
#define DESKTOP_INTERNAL_QM_LOCAL_ENABLE_H_

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"

namespace qm {

// The VM platform step; every field is left out of the JSON when empty.
struct VMPlatformStep {
  std::string State{};
  std::string Title{};
  std::string Text{};
  std::string Note{};
  std::string Button{};
  // Shown while the administrator prompt or the restart is under way.
  std::string Waiting{};
  // The label of the way out.
  std::string Skip{};
  std::string Error{};

  bool operator==(const VMPlatformStep&) const = default;
  static const base::FieldSet<VMPlatformStep>& JSONFields();
};

// The operating system shows an administrator prompt meanwhile.
inline constexpr std::chrono::seconds enableLocalWait{900};

// nodeinfo enable-local-workstations -o json: the platform state the tool
// reports (empty when none) and the run.
std::pair<std::string, Result> EnableLocalWorkstations(
    const base::Context& ctx, const Launcher& launcher = Launcher::System());

// The sentence for a failed enable.
std::string EnableFailure(const Result& r);

// The card for the platform word goos, the state the providers report
// read, the state the last enable returned and the last failure.
VMPlatformStep FoldVMPlatform(std::string_view goos, std::string_view read,
                              std::string_view enabled, std::string_view lastErr);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_LOCAL_ENABLE_H_
