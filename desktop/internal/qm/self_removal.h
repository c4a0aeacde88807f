// Removing Quarrymint from this computer: reading the dry-run plan of an
// uninstall or a data reset, the words of the confirmation dialog, and
// starting the confirmed removal so that it outlives the application.
//
//   base::Expected<qm::SelfRemovalDialog> d = qm::ReadSelfRemovalPlan(ctx, "reset", "linux");
//   ... the user reads d->plan and confirms ...
//   base::Expected<> started = qm::StartSelfRemoval(host.StartDetached, "reset", d->hash);
//   if (started) Quit();
//
// The tool is handed the hash of the plan the user saw, so it refuses to
// carry out a plan that changed since.
//
// Thread-safety: value types and functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_SELF_REMOVAL_H_
#define DESKTOP_INTERNAL_QM_SELF_REMOVAL_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/starters.h"

namespace qm {

// "uninstall" (remove the program, keep the data), "uninstall-data" (delete
// the data, then remove the program) or "reset" (delete the data only).
using SelfRemovalKind = std::string;
inline constexpr std::string_view selfUninstall = "uninstall";
inline constexpr std::string_view selfUninstallData = "uninstall-data";
inline constexpr std::string_view selfReset = "reset";

inline constexpr std::chrono::seconds selfPlanWait{120};

inline const base::Error ErrNoPlanHash{"the plan did not end with its hash"};

// The confirmation dialog of a removal, with the plan it confirms.
struct SelfRemovalDialog {
  std::string Kind{};
  // The dry run's output.
  std::string Plan{};
  // The plan's 12-digit hash.
  std::string Hash{};
  std::string Title{};
  std::string Sentence{};
  std::string ConfirmLabel{};
  // The word the user must type, or empty.
  std::string ConfirmText{};
  std::string AdminNote{};
  std::string AfterNote{};

  bool operator==(const SelfRemovalDialog&) const = default;
  static const base::FieldSet<SelfRemovalDialog>& JSONFields();
};

// The kind text names, when it is one of the three exactly.
std::optional<SelfRemovalKind> ParseSelfRemovalKind(std::string_view text);

// Runs the kind's dry run (120 s) and words the dialog for the operating
// system goos. A failed run's reason is the error.
base::Expected<SelfRemovalDialog> ReadSelfRemovalPlan(
    const base::Context& ctx, std::string_view kind, std::string_view goos,
    const Launcher& launcher = Launcher::System());

// The 12 hexadecimal digits after "Plan hash: " on the plan's last line, or
// ErrNoPlanHash.
base::Expected<std::string> PlanHash(std::string_view out);

// Exactly 12 of 0-9 and a-f.
bool ValidPlanHash(std::string_view text);

// Starts the removal of kind for the plan with hash through start, in the
// temporary folder, running the tool by its absolute path. Nothing starts
// without a well-formed hash, a starter, a known kind and a tool found in
// the application's folders or on its PATH.
base::Expected<> StartSelfRemoval(const DetachedStarter& start, std::string_view kind,
                                  std::string_view hash,
                                  const Launcher& launcher = Launcher::System());

// The dialog's words for kind on goos, without plan and hash.
SelfRemovalDialog selfRemovalWords(std::string_view kind, std::string_view goos);

// The removal's environment: the tool's child environment with colour off
// and QUARRYMINT_HOME set to the home folder.
std::vector<std::string> selfRemovalEnv(const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SELF_REMOVAL_H_
