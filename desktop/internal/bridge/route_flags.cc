// The App side of the route-flag loop: what it reads, and what a change of
// the routes switches on and off.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/routeflags/loop.h"
#include "desktop/internal/qm/daemon_socket.h"

namespace qm::bridge {
namespace {

// The logged-in rows of the origins list, decoded.
std::vector<nlohmann::json> loggedInOrigins(std::span<const RawJSON> origins) {
  std::vector<nlohmann::json> rows;
  for (const RawJSON& row : origins) {
    base::Expected<nlohmann::json> o = base::ParseJSON(row.Text);
    if (!o || !o->is_object() || !o->value("loggedIn", false)) continue;
    rows.push_back(std::move(*o));
  }
  return rows;
}

std::string textOf(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const char* shown(bool on) { return on ? "shown" : "hidden"; }

}  // namespace

routeflags::Routes App::routeVisibility() {
  std::lock_guard lock(mu_);
  return state_.Routes;
}

void App::startRouteFlags() {
  routeflags::Config config;
  config.Context = ctx_;
  config.Start = statusReadSignal();
  config.Wake = flagWake_;
  config.Identity = [this](const std::string& name) {
    std::lock_guard lock(mu_);
    for (const nlohmann::json& o : loggedInOrigins(state_.Origins)) {
      if (textOf(o, "name") != name) continue;
      const std::string subject =
          name.empty() || name == "self" ? std::string("user:local") : subjects_.SubjectFor(name);
      return textOf(o, "url") + '\0' + subject + '\0' + textOf(o, "user");
    }
    return std::string();
  };
  config.Spawn = [this](std::function<void()> fn) { return spawn(std::move(fn)); };
  config.Origins = [this] {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const nlohmann::json& o : loggedInOrigins(state_.Origins))
      names.push_back(textOf(o, "name"));
    return names;
  };
  config.Exchange = host_.FlagExchange ? host_.FlagExchange : apiread::Exchange(qm::Exchange);
  config.Clock = routeFlagClocks_;
  if (!config.Clock.Now && host_.Now) {
    config.Clock.Now = [now = host_.Now] {
      return std::chrono::time_point_cast<std::chrono::nanoseconds>(now());
    };
  }
  config.Facts = featureflag::Facts{.Client = "desktop",
                                    .Version = host_.Version,
                                    .OS = host_.GOOS.empty() ? "darwin" : host_.GOOS,
                                    .InOrg = "",
                                    .InNamespace = ""};
  const qm::Routes& own = host_.RouteSettings;
  config.Settings =
      routeflags::Settings{.Terminals = {.Set = own.TerminalsSet, .Value = own.Terminals},
                           .Files = {.Set = own.FilesSet, .Value = own.Files}};
  config.Publish = [this](const routeflags::Routes& routes) { publishRoutes(routes); };
  spawnAction("route flags", [config = std::move(config)] { routeflags::Loop(config); });
}

void App::publishRoutes(routeflags::Routes routes) {
  // Sessions follow this build's switch, never the flag.
  routes.Sessions = host_.SessionsEnabled;
  routeflags::Routes before;
  std::function<void()> finishTreeHiding;
  std::function<void()> waitForFileRelay;
  {
    // Exclusive: running file calls finish first, new ones wait for the switch.
    std::unique_lock files(fileOps_);
    std::lock_guard lock(mu_);
    before = state_.Routes;
    if (before == routes) return;
    if (before.Files != routes.Files) {
      // File work admitted under the old route ends before the relays go.
      if (!routes.Files) fileWrites_.Hide();
      waitForFileRelay = enableFileRelaysLocked(routes.Files);
    }
    if (before.Terminals && !routes.Terminals) {
      fleetLive_.of(fleetwatch::TerminalSessions).ResetScope();
      terminalWrites_.Hide();
      clearTerminalDropLocked();
      finishTreeHiding = hideTerminalTreeLocked();
    }
    state_.Routes = routes;
    // Rows offer the Files action only while the route shows.
    if (before.Files != routes.Files && firstRun_.fleetAnswered) regroupLocked();
  }
  base::Logf("route flags: sessions={} terminals={} projects={} files={}", shown(routes.Sessions),
             shown(routes.Terminals), shown(routes.Projects), shown(routes.Files));

  // The follow-up work waits for tasks and relays, so it runs outside both
  // locks; when the App is closing it runs here instead of being lost.
  const auto runAside = [this](std::function<void()> fn) {
    if (!fn) return;
    if (!spawn(fn)) fn();
  };
  if (before.Terminals && !routes.Terminals) {
    runAside(std::move(finishTreeHiding));
    runAside([this] { removeEndedTerminalDrops(); });
  }
  if (routes.Terminals && !before.Terminals) {
    enableTerminalsRoute();
    spawn([this] { refreshFleet(); });
  }
  runAside(std::move(waitForFileRelay));
  if (routes.Files && !before.Files) resumeWaitingTransfers();
  push();
}

}  // namespace qm::bridge
