/*
 * Turns flag documents into the routes that show, through one table that pairs each flag key with
 * a Routes field by index. evaluate yields one decision from documents, facts and a time;
 * mergeDecisions then combines the decisions of several origins with this computer's settings.
 */
#include "desktop/internal/bridge/routeflags/decide.h"

#include <array>
#include <vector>

#include "desktop/internal/bridge/routeflags/time_shift.h"
#include "internal/featureflag/declarations.h"

namespace qm::routeflags {
namespace {

constexpr std::array<std::string_view, 5> kRouteFlagKeys = {
    kSessionsFlag, kTerminalsFlag, kProjectsFlag, kFilesFlag, kSharingFlag};

// The field each key decides, in the same order as kRouteFlagKeys.
constexpr std::array<bool Routes::*, 5> kRouteFields = {
    &Routes::Sessions, &Routes::Terminals, &Routes::Projects, &Routes::Files, &Routes::Sharing};

}  // namespace

std::span<const std::string_view> RouteFlagKeys() { return kRouteFlagKeys; }

Routes evaluate(std::span<const Document> documents, const featureflag::Facts& facts,
                base::NanoTime now) {
  // Static, so the span that replaces an empty list never points at a dead object.
  static const Document kNoDocument;
  if (documents.empty()) documents = std::span<const Document>(&kNoDocument, 1);
  // The table never changes; a copy per evaluation would cost the loop more
  // than the evaluations themselves.
  static const std::vector<featureflag::Declaration> declarations = featureflag::Declarations();
  Routes routes;
  for (const Document& doc : documents) {
    // With now at 08:00 and an Offset of 1 h, the flags are evaluated as of 09:00.
    const base::NanoTime at = shiftTime(now, doc.Offset);
    for (std::size_t i = 0; i < kRouteFlagKeys.size(); ++i) {
      auto [value, reports] =
          featureflag::Evaluate(doc.Value, declarations, kRouteFlagKeys[i], facts, at);
      // Only true is written, so a later document's false cannot undo an earlier true.
      if (value.IsTrue()) routes.*kRouteFields[i] = true;
    }
  }
  return routes;
}

Routes mergeDecisions(const std::unordered_map<std::string, Routes>& decisions,
                      const Settings& settings) {
  Routes routes;
  for (const auto& [origin, decided] : decisions) {
    for (bool Routes::*field : kRouteFields) routes.*field = routes.*field || decided.*field;
  }
  if (settings.Terminals.Set) routes.Terminals = settings.Terminals.Value;
  if (settings.Files.Set) routes.Files = settings.Files.Value;
  // Comes after the overrides, so Terminals forced off hides Projects and forced on can reveal it.
  routes.Projects = routes.Projects && routes.Terminals;
  return routes;
}

}  // namespace qm::routeflags
