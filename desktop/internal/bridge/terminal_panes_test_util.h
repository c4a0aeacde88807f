// Test access to the App's terminal panes: listed rows, the shown and
// parked relays, and relays made without a listener.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINAL_PANES_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINAL_PANES_TEST_UTIL_H_

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/terminal_session.h"

namespace qm::bridge {

// Reaches into the App's private state so that tests can list rows, claim relays and report their
// ends without sockets or child processes. Helpers that touch fields directly hold mu_ while they
// do, and those that displace relays collect them under the lock and stop them after its release.
// The other helpers forward to App methods without taking mu_. Rows must be listed before a pane
// is moved or removed, since those steps look panes up in them. SessionRow builds rows whose
// server matches the one Claim gives its relays.
class TerminalPanesTestPeer {
 public:
  // Lists rows as a fleet read does, both lists answered.
  static void List(App& app, std::vector<TerminalSession> rows) {
    App::terminalRelays stale;
    {
      std::lock_guard lock(app.mu_);
      // Both lists count as answered, so a session absent from rows is really absent:
      // endUnkeptParkedLocked ignores a list that has not answered.
      app.terminalsAnswered_ = true;
      app.localTerminalsAnswered_ = true;
      std::set<TerminalKey> fresh;
      for (const auto& r : rows) fresh.insert(r.Key());
      stale = app.settleTerminalRowsLocked(std::move(rows), fresh);
    }
    app.stopTerminalRelays(stale);
  }
  // A relay for key's pane claimed as the shown one, without listener.
  static std::shared_ptr<terminalRelay> Claim(App& app, const TerminalKey& key,
                                              const std::string& pane, bool reconnect,
                                              std::optional<std::int64_t> paneID = 1,
                                              Clock::time_point startingUntil = {}) {
    // No connection or child is set, so terminalParkableLocked is false for this relay: when
    // another takes its place it is stopped, not parked.
    auto r = std::make_shared<terminalRelay>();
    r->key = key;
    r->pane = pane;
    r->target = {.server = "srv", .paneID = paneID};
    r->opts.startingUntil = startingUntil;
    // No work runs behind this relay, so it is marked done before anyone could wait for it.
    r->markDone();
    App::terminalClaim claim;
    {
      std::lock_guard lock(app.mu_);
      claim = app.claimTerminalRelayLocked(r, reconnect);
      // A claim that was turned down, as for a reconnect after a final end, must not overwrite the
      // pane's state with "connected".
      if (!claim.current && !claim.hidden) app.setTerminalPaneLocked(*r, "connected", "", "");
    }
    app.stopTerminalRelays(claim.displaced);
    // Null tells the test that its relay did not become the shown one.
    return claim.current || claim.hidden ? nullptr : r;
  }
  static void Attach(App& app, const std::shared_ptr<terminalRelay>& r, std::string cls,
                     std::string sentence = {}) {
    app.endTerminalAttach(r, TerminalAttachEnd{.Class = std::move(cls),
                                               .Sentence = std::move(sentence)});
  }
  static void PageEnded(App& app, const std::shared_ptr<terminalRelay>& r) {
    app.endTerminalPage(r);
  }
  static void Carried(App& app, const std::shared_ptr<terminalRelay>& r) {
    app.noteTerminalCarried(r);
  }
  static void Event(App& app, std::uint64_t id, const std::string& event, int server,
                    const std::string& reason, std::int64_t paneID) {
    app.terminalPaneEvent(id, event, server, reason, paneID);
  }
  static void SettleStarting(App& app) { app.settleTerminalStarting(); }
  static std::optional<std::int64_t> ShowPane(App& app, std::uint64_t id, const TerminalKey& key,
                                              const std::string& pane) {
    // Empty when the move was turned down.
    return app.showTerminalPane(id, key, pane).paneID;
  }
  static std::vector<std::uint64_t> Parked(App& app) {
    std::lock_guard lock(app.mu_);
    std::vector<std::uint64_t> ids;
    // parkTerminalLocked appends, so the ids come in the order of parking, the longest parked
    // first.
    for (const auto& r : app.parked_) ids.push_back(r->id);
    return ids;
  }
  static bool Closed(App& app, const std::shared_ptr<terminalRelay>& r) {
    std::lock_guard lock(app.mu_);
    return r->closed;
  }
  static std::vector<TerminalSession> Rows(App& app) {
    std::lock_guard lock(app.mu_);
    return app.terminalRows_;
  }
  // The pane as the pushed state carries it; null when none.
  static nlohmann::json Pane(App& app) {
    std::string text;
    {
      std::lock_guard lock(app.mu_);
      // The text is copied under the lock and parsed after it.
      text = app.state_.TerminalPane.Text;
    }
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
  }
};

// A workstation session row on server "srv" with panes (name, server id).
inline TerminalSession SessionRow(std::string ns, std::string name,
                                  std::vector<std::pair<std::string, std::int64_t>> panes) {
  TerminalSession s{.Namespace = std::move(ns), .Name = std::move(name)};
  s.Server = "srv";
  for (auto& [pane, id] : panes) {
    // Each pane gets a server id and can be opened; a pane still waiting for its id has to be
    // added by the test.
    s.Panes.push_back(TerminalPane{.Name = pane, .ServerID = id, .CanOpen = true});
  }
  return s;
}

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINAL_PANES_TEST_UTIL_H_
