// The troubleshoot report of one workstation: its failed setup steps, each
// with the last failed run of that step.
//
//   qm::TroubleshootReply reply = qm::WorkstationTroubleshoot(ctx, ns, name, uid);
//   if (!reply.Error.empty()) ShowError(reply.Error);
//   for (const qm::TroubleshootStep& s : reply.Steps) ...
//
// A run's output may hold secrets of the workstation: it goes to the page,
// never to the log.
//
// Thread-safety: value types and functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_TROUBLESHOOT_H_
#define DESKTOP_INTERNAL_QM_TROUBLESHOOT_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"

namespace qm {

inline constexpr std::chrono::seconds troubleshootWait{60};

struct TroubleshootStep {
  std::string Kind{};
  std::string Target{};
  // When it last ran, as the tool wrote it.
  std::string LastRunAt{};
  // Absent when the run did not report one.
  std::optional<int> ExitCode{};
  // A failed run of this step was found.
  bool HasRun = false;
  // The run's failure is not fatal.
  bool Optional = false;
  std::string Stdout{};
  std::string Stderr{};
  std::string Detail{};

  bool operator==(const TroubleshootStep&) const = default;
  static const base::FieldSet<TroubleshootStep>& JSONFields();
};

struct TroubleshootReply {
  std::vector<TroubleshootStep> Steps{};
  // A sentence for the page when the report could not be had.
  std::string Error{};

  bool operator==(const TroubleshootReply&) const = default;
  static const base::FieldSet<TroubleshootReply>& JSONFields();
};

// workstation troubleshoot of ns/name with its uid (60 s); all three are
// needed. The name travels after "--", so no name reads as an option.
TroubleshootReply WorkstationTroubleshoot(const base::Context& ctx, std::string_view ns,
                                          std::string_view name, std::string_view uid,
                                          const Launcher& launcher = Launcher::System());

// The reply for a troubleshoot run: its failed steps, or why there are none
// to show.
TroubleshootReply parseTroubleshoot(const Result& r);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_TROUBLESHOOT_H_
