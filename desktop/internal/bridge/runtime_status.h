// Reading the local runtime's status text: the one-line summary with its
// tone, and the findings the page shows beside it (another Docker runtime,
// problems a repair fixes, a Docker context that misses this runtime, and
// the drives a Windows runtime reaches).
//
//   qm::Result r = qm::LocalRuntimeStatus(ctx);
//   localRuntimeFold f = foldLocalRuntime(r);
//   state.RuntimeSummary = f.summary;   // "Running", class "running"
//
// The text is the tool's; only the prefixes looked for are fixed here. Every
// function takes any bytes and never fails.
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_RUNTIME_STATUS_H_
#define DESKTOP_INTERNAL_BRIDGE_RUNTIME_STATUS_H_

#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/runtime_shares.h"

namespace qm::bridge {

// A Docker context finding: the sentence shown, and the context's name when
// the line named one (only a named finding can be dismissed).
struct dockerContextOffer {
  std::string sentence{};
  std::string name{};

  bool operator==(const dockerContextOffer&) const = default;
};

// What one status read says.
struct localRuntimeFold {
  std::string summary = "Not created";
  // "running", "transitive" or "stopped".
  std::string cls = "stopped";
  std::string other{};
  std::vector<std::string> repair{};
  dockerContextOffer context{};
  qm::RuntimeReach reach{};
};

// The fold of a read; a failed read folds to "Not created", "stopped".
localRuntimeFold foldLocalRuntime(const qm::Result& r);

// The first line that is not blank, trimmed; empty when there is none.
std::string firstLine(std::string_view out);
// The runtime named on the first "Existing: " line, without its remark.
std::string otherDockerRuntime(std::string_view out);
// Each "Repair: " line's problem, without its fix, as a sentence.
std::vector<std::string> dockerRepairProblems(std::string_view out);
// The first "Context: " line that says something.
dockerContextOffer dockerContextProblem(std::string_view out);
// The "Shared folders: " line and the drives listed under it.
qm::RuntimeReach runtimeReach(std::string_view out);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_RUNTIME_STATUS_H_
