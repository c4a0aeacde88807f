// Test access to the App's terminal tree: the gate and the route, the
// stored answers, tree reads applied as a fleet read applies them, and the
// fake daemon's tree routes.
//
//   TerminalTreeTestPeer::Open(*app, /*gate=*/true);
//   fleetRead read = TreeRead("terminals", 5, tree);
//   TerminalTreeTestPeer::ApplyTree(*app, read);
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINAL_TREE_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINAL_TREE_TEST_UTIL_H_

#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/paths.h"
#include "testing/fake_daemon/route.h"

namespace qm::bridge {

struct gateStatus {
  struct {
    bool Running = false;
    std::string Version{};
  } Daemon{};
  std::string CLIVersion{};
};

class TerminalTreeTestPeer {
 public:
  // The Terminals route on, the write gate open or closed, the daemon's
  // version the same or not.
  static void Open(App& app, bool gate, bool skewed = false) {
    std::lock_guard lock(app.mu_);
    app.state_.Routes.Terminals = true;
    app.gate_ = gate ? qm::WriteGateOf(gateStatus{.Daemon = {.Running = true, .Version = "1.0"},
                                                  .CLIVersion = "1.0"})
                     : qm::WriteGate{};
    app.daemonSkewed_ = skewed;
  }
  static void SetReaders(App& app, const std::function<void(fleetReaders&)>& edit) {
    std::lock_guard lock(app.mu_);
    edit(app.fleetReaders_);
  }
  static void ApplyTree(App& app, const fleetRead& read) {
    std::lock_guard lock(app.mu_);
    app.applyTreeLocked(read);
  }
  // A whole fleet read's terminal half, applied and settled.
  static bool ApplyTerminalHalf(App& app, fleetRead& read) {
    std::uint64_t gen = 0;
    {
      std::lock_guard lock(app.mu_);
      gen = ++app.fleetReadGen_;
    }
    return app.applyTerminalRead(gen, read);
  }
  static App::treeWant Wanted(App& app) { return app.treeWanted(); }
  static void RouteShown(App& app, const std::string& id) { app.routeShown(id); }
  static void RefreshFleetTree(App& app) { app.refreshFleetTree(); }
  static void ReadSharedAfter(App& app, const fleetRead& read) { app.readSharedAfter(read); }
  static App::sharedPlan Plan(App& app) { return app.sharedReadPlan(); }
  static bool LocalWanted(App& app, const fleetRead& read) {
    return app.localTerminalsWanted(read);
  }
  static terminalTreeState Tree(App& app) {
    std::lock_guard lock(app.mu_);
    return terminalTreeState{.answers = app.tree_.answers,
                             .missing = app.tree_.missing,
                             .readGen = app.tree_.readGen,
                             .appliedGen = app.tree_.appliedGen,
                             .localSessions = app.tree_.localSessions,
                             .projects = app.tree_.projects,
                             .selected = app.tree_.selected,
                             .shown = app.tree_.shown,
                             .onScreen = app.tree_.onScreen};
  }
  static void Edit(App& app, const std::function<void(terminalTreeState&)>& edit) {
    std::lock_guard lock(app.mu_);
    edit(app.tree_);
  }
  static std::string TerminalsError(App& app) {
    std::lock_guard lock(app.mu_);
    return app.state_.TerminalsError;
  }
  static bool Sending(App& app) {
    std::lock_guard lock(app.mu_);
    return app.tree_.actions.sending();
  }
  static std::size_t Moves(App& app) {
    std::lock_guard lock(app.mu_);
    return app.tree_.actions.moves().size();
  }
};

// A read that read section at generation gen and got tree (none: err).
inline fleetRead TreeRead(const std::string& section, std::uint64_t gen,
                          std::optional<api::TerminalTree> tree,
                          std::optional<apiread::RouteError> err = std::nullopt) {
  fleetRead read;
  read.treeRead = true;
  read.treeSection = section;
  read.treeGen = gen;
  read.tree = std::move(tree);
  read.treeErr = std::move(err);
  return read;
}

inline qmtest::Route TreeRoute(std::string_view section) {
  const localapi::Request r = localapi::TerminalTreeSection(section);
  return qmtest::Route::Exact(r.Method, r.Target.substr(0, r.Target.find('?')));
}

inline qmtest::Route TreeActionsRoute() {
  return qmtest::Route::Exact("POST", localapi::internal::wsPath() + "/terminaltree/actions");
}

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINAL_TREE_TEST_UTIL_H_
