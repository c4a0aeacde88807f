/*
 * Turns answers into documents with a clock offset, folds them into a table keyed by name, and
 * finds when a stored document next changes a route. The offset set at the read is what later
 * converts a change's time back to this computer's clock.
 */
#include "desktop/internal/bridge/routeflags/documents.h"

#include <algorithm>
#include <optional>

#include "desktop/internal/bridge/routeflags/time_shift.h"
#include "internal/featureflag/declarations.h"
#include "internal/featureflag/parse_time.h"

namespace qm::routeflags {

std::pair<Document, bool> readDocument(const apiread::Answer& answer, base::NanoTime before,
                                       base::NanoTime after) {
  auto parsed = featureflag::ParseDocument(answer.Body, featureflag::Declarations());
  if (!parsed) return {Document{}, false};
  auto serverTime = featureflag::ParseTime(answer.Header.Get(kTimeHeader));
  if (!serverTime) return {Document{}, false};
  // Sent at 08:00:00 and answered at 08:00:02 gives a midpoint of 08:00:01; a server time of
  // 08:00:03 then yields an Offset of 2 s.
  const base::NanoTime midpoint = before + (after - before) / 2;
  return {Document{.Value = std::move(*parsed), .Offset = timeBetween(*serverTime, midpoint)},
          true};
}

void updateDocuments(DocumentTable& table, std::span<const std::string> active,
                     const DocumentTable& answered) {
  for (const std::string& name : active) table.try_emplace(name);
  std::erase_if(table, [&](const auto& entry) {
    return std::find(active.begin(), active.end(), entry.first) == active.end();
  });
  for (const auto& [name, doc] : answered) {
    // An answer for a name that is no longer active is dropped, not added back.
    if (auto it = table.find(name); it != table.end()) it->second = doc;
  }
}

std::pair<base::NanoTime, bool> NextChange(std::span<const Document> documents,
                                           base::NanoTime now) {
  std::optional<base::NanoTime> earliest;
  for (const Document& doc : documents) {
    for (std::string_view key : RouteFlagKeys()) {
      auto flag = doc.Value.Flags.find(std::string(key));
      if (flag == doc.Value.Flags.end()) continue;
      for (const featureflag::TimedRuleSet& change : flag->second.Changes) {
        auto at = featureflag::ParseTime(change.At);
        if (!at) continue;
        const base::NanoTime local = unshiftTime(*at, doc.Offset);
        // Strictly after now: a change at now already counts when evaluated at now, and reporting
        // it would arm a timer with no delay.
        if (local > now && (!earliest || local < *earliest)) earliest = local;
      }
    }
  }
  return {earliest.value_or(base::NanoTime{}), earliest.has_value()};
}

}  // namespace qm::routeflags
