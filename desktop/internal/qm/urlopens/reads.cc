// The tool runs of the URL-open reads and of the default action.
#include <algorithm>
#include <string>
#include <vector>

#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/urlopens/urlopens.h"

namespace qm::urlopens {

// The three reads share one path: a tool command runs within readBound, and decodeURLDocument
// turns its Result into a typed list or an error. SetDefault leaves that path, checking its word
// before anything runs and returning the Result undecoded. No call depends on another having run
// first.
base::Expected<std::vector<HistoryEntry>> ReadHistory(const base::Context& ctx,
                                                      const Launcher& launcher) {
  return decodeURLDocument<HistoryEntry>(
      RunContext(ctx, readBound, {"urlopenrules", "history", "-o", "json"}, launcher));
}

base::Expected<std::vector<Pending>> ReadPending(const base::Context& ctx,
                                                 const Launcher& launcher) {
  return decodeURLDocument<Pending>(RunContext(
      ctx, readBound, {"urlopenrules", "history", "--pending", "-o", "json"}, launcher));
}

base::Expected<std::vector<api::Object>> ReadRuleSets(const base::Context& ctx,
                                                      const Launcher& launcher) {
  return decodeURLDocument<api::Object>(
      RunContext(ctx, readBound, {"get", "urlopenrules", "-o", "json"}, launcher));
}

std::pair<Result, std::optional<base::Error>> SetDefault(const base::Context& ctx,
                                                         std::string_view action,
                                                         const Launcher& launcher) {
  // The match is exact and case-sensitive, so "Open", "" and "--help" stop here and cannot reach
  // the tool as arguments.
  if (std::ranges::find(Actions, action) == Actions.end()) return {Result{}, ErrAction()};
  // nullopt means only that the word was accepted; if the tool exits with 2, that shows in the
  // Result alone.
  return {RunContext(ctx, writeBound, {"urlopenrules", "default", std::string(action)}, launcher),
          std::nullopt};
}

}  // namespace qm::urlopens
