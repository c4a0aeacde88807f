// From control planes' flag documents to the routes of this computer.
//
// Each signed-in control plane's document decides its own routes (evaluate);
// a route that any control plane switches on is on, and this computer's own
// settings can then force the Terminals and Files routes either way
// (mergeDecisions). Projects show only while Terminals do.
//
//   std::unordered_map<std::string, routeflags::Routes> decisions;
//   for (const auto& [origin, doc] : documents) {
//     decisions[origin] = routeflags::evaluate({doc}, facts, now);
//   }
//   routeflags::Routes routes = routeflags::mergeDecisions(decisions, settings);
//
// Thread-safety: values and pure functions; use from any thread.
#ifndef DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_DECIDE_H_
#define DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_DECIDE_H_

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/gotext/rfc3339.h"
#include "desktop/internal/bridge/routeflags/routes.h"
#include "internal/featureflag/document.h"
#include "internal/featureflag/evaluate.h"

namespace qm::routeflags {

// A route forced on or off by this computer's settings, when Set.
struct Override {
  bool Set = false;
  bool Value = false;
  bool operator==(const Override&) const = default;
};

struct Settings {
  Override Terminals;
  Override Files;
  bool operator==(const Settings&) const = default;
};

// One control plane's flag document as the route-flag loop keeps it. The
// zero Document means "no document": the flags' built-in defaults apply.
struct Document {
  featureflag::Document Value;
  // The control plane's clock minus this computer's, estimated at the read;
  // flags are evaluated at the control plane's time, where its scheduled
  // changes are written.
  std::chrono::nanoseconds Offset{0};
  bool operator==(const Document&) const = default;
};

// The flag that decides each route, in the order they are evaluated.
inline constexpr std::string_view kSessionsFlag = "agent-sessions.visible";
inline constexpr std::string_view kTerminalsFlag = "desktop.terminals-route";
inline constexpr std::string_view kProjectsFlag = "terminal-projects.visible";
inline constexpr std::string_view kFilesFlag = "desktop.files-route";
inline constexpr std::string_view kSharingFlag = "sharing.enabled";
std::span<const std::string_view> RouteFlagKeys();

// The routes that the documents switch on: a route is on when any document's
// flag for it evaluates to true. An empty list counts as one zero Document.
Routes evaluate(std::span<const Document> documents, const featureflag::Facts& facts,
                base::NanoTime now);

// The routes of the whole computer from every control plane's decision and
// this computer's overrides.
Routes mergeDecisions(const std::unordered_map<std::string, Routes>& decisions,
                      const Settings& settings);

}  // namespace qm::routeflags

#endif  // DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_DECIDE_H_
