// Parked and hidden panes: a connected pane left for another session stays
// on its connection for a while; a pane whose process is gone leaves the
// list before the daemon's next listing drops it.
#include <algorithm>
#include <utility>

#include "base/gotext/duration.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"

namespace qm::bridge {
namespace {

// How long a parked relay is kept without being shown again.
constexpr std::chrono::hours terminalParkedFor{2};

}  // namespace

// Moves relays between the shown slot (terminalShown_) and the parked list (parked_), and takes
// exited panes out of the listed rows. Methods named Locked need mu_ held; those that displace
// relays return them, and the caller releases mu_ before stopping them or starting the watch on a
// newly parked one. A relay can be parked only while open, with a connection and a child, and
// shown as connected. Its park field is set exactly while it is in parked_, and a parked relay
// ends when its window runs out, its connection ends or its session is no longer offered.
bool App::terminalParkableLocked(const terminalRelay& r) const {
  return !r.closed && r.conn && r.child && terminalPane_ && terminalPane_->ID == r.id &&
         terminalPane_->Phase == "connected";
}

std::pair<App::terminalRelays, std::shared_ptr<terminalRelay>> App::replaceShownTerminalLocked(
    const std::shared_ptr<terminalRelay>& r) {
  terminalRelays stop;
  std::shared_ptr<terminalRelay> parked;
  // A session never has a parked relay and a shown one at once.
  auto same = std::ranges::find_if(parked_, [&](const auto& p) { return p->key == r->key; });
  if (same != parked_.end()) {
    // Copied because unparking erases the element that the iterator points to.
    std::shared_ptr<terminalRelay> p = *same;
    unparkTerminalLocked(p);
    stop.push_back(p);
  }
  if (std::shared_ptr<terminalRelay> old = terminalShown_; old && old != r) {
    // Only a relay of another session is parked. With a shown and connected, opening b parks a; a
    // new relay for a itself stops the old one.
    if (old->key != r->key && terminalParkableLocked(*old)) {
      parkTerminalLocked(old);
      parked = old;
    } else {
      stop.push_back(old);
    }
  }
  terminalShown_ = r;
  return {std::move(stop), std::move(parked)};
}

std::pair<App::terminalRelays, std::shared_ptr<terminalRelay>> App::leaveShownTerminalLocked(
    bool park) {
  terminalRelays stop;
  std::shared_ptr<terminalRelay> parked;
  if (!terminalShown_) return {};
  // Must be asked before the pane state is cleared below, since a relay is parkable only while
  // that state says it is connected.
  if (park && terminalParkableLocked(*terminalShown_)) {
    parkTerminalLocked(terminalShown_);
    parked = terminalShown_;
  } else {
    stop.push_back(terminalShown_);
  }
  terminalShown_.reset();
  terminalChain_.reset();
  clearTerminalPaneLocked();
  return {std::move(stop), std::move(parked)};
}

void App::parkTerminalLocked(const std::shared_ptr<terminalRelay>& r) {
  // The context is cancelled by unpark and also ends with the App's ctx_, so the watcher's wait is
  // cut short in both cases.
  auto [done, unpark] = base::WithCancel(ctx_);
  r->park = terminalPark{.at = now(), .done = std::move(done), .unpark = std::move(unpark)};
  parked_.push_back(r);
  // A child that does not implement terminalParker simply runs on without being told.
  if (auto* parker = dynamic_cast<terminalParker*>(r->child.get())) parker->Park();
  base::Log("terminal relay: parked the pane shown, which stays connected");
}

// Does nothing for a relay that is not parked. Cancelling wakes the watcher, which then leaves the
// relay alone. The argument must not refer to an element of parked_ itself, because erasing shifts
// those; callers pass a copy.
void App::unparkTerminalLocked(const std::shared_ptr<terminalRelay>& r) {
  if (!r->park) return;
  r->park->unpark();
  r->park.reset();
  std::erase(parked_, r);
}

void App::watchParkedTerminal(const std::shared_ptr<terminalRelay>& r) {
  if (!r) return;
  std::optional<terminalPark> park;
  {
    std::lock_guard lock(mu_);
    // The copy ties the watcher to this one parking. The relay may already have been shown again
    // since mu_ was released, and then there is nothing to watch.
    park = r->park;
  }
  if (!park) return;
  // A positive value from the host replaces the two hours; zero or less keeps them.
  const std::chrono::nanoseconds window =
      host_.TerminalViewedFor > std::chrono::nanoseconds::zero() ? host_.TerminalViewedFor
                                                                 : terminalParkedFor;
  spawn([this, r, park = *park, window] {
    // The App's clock may be moved by tests: wait in short rounds and read
    // it again, so a moved clock ends the window without waiting for it.
    for (;;) {
      // Parked at 0 with a window of 2 h, a clock at 1 h 30 min leaves 30 min and waits 1 s before
      // looking again; a clock at 2 h 1 s leaves -1 s and ends the wait.
      const auto left = park.at + window - now();
      if (left <= std::chrono::nanoseconds::zero()) break;
      park.done.Wait(std::min<std::chrono::nanoseconds>(left, std::chrono::seconds(1)));
      if (park.done.Err() || stop_.Err()) return;
    }
    {
      std::lock_guard lock(mu_);
      // The relay may have been shown, and even parked again, between the last round and this
      // lock. A different park time means a newer parking with its own watcher, so this one must
      // not end it.
      if (!r->park || r->park->at != park.at || r->park->done.Err()) return;
      unparkTerminalLocked(r);
    }
    base::Logf("terminal relay: ended a parked pane last shown {} ago",
               base::FormatDuration(window));
    // Stopped after mu_ is released, and unparked before that, so nobody can pick it up to be
    // shown.
    stopTerminalRelay(r);
    push();
  });
}

std::optional<terminalOpen> App::showParkedTerminal(const TerminalKey& key,
                                                    const std::string& pane,
                                                    const base::Context& admission) {
  terminalRelays stop;
  std::shared_ptr<terminalRelay> parkedNow;
  terminalOpen open;
  {
    std::unique_lock lock(mu_);
    // Checked under the lock, so an admission that ended while waiting for it changes nothing.
    if (admission.Err()) return std::nullopt;
    auto it = std::ranges::find_if(parked_, [&](const auto& p) { return p->key == key; });
    if (it == parked_.end()) return std::nullopt;
    std::shared_ptr<terminalRelay> r = *it;
    // Unparked before replaceShownTerminalLocked runs, which would otherwise find it in parked_ as
    // the same session's relay and return it to be stopped. From here on it must be either shown
    // or stopped.
    unparkTerminalLocked(r);
    auto target = terminalPaneTargetLocked(key, pane);
    // Only the server has to be the same, not the pane id: a relay parked on pane 1 of "srv" can
    // show pane 2 of "srv", but not a pane on another server.
    if (!target || !target->paneID || !r->target.paneID || target->server != r->target.server ||
        r->closed || terminalGoneLocked(key)) {
      lock.unlock();
      base::Log("terminal relay: stopped a parked pane the list no longer shows on its connection");
      stopTerminalRelay(r);
      return std::nullopt;
    }
    std::tie(stop, parkedNow) = replaceShownTerminalLocked(r);
    // A chain belongs to one pane, so another pane or pane id gets a new one. If the connection
    // has already carried output, that is kept, so a later loss is still judged as one after
    // output.
    if (pane != r->pane || target->paneID != r->target.paneID || !r->chain) {
      auto chain = std::make_shared<terminalChain>(terminalChain{.key = key, .pane = pane});
      if (r->chain && r->chain->carried) {
        chain->carried = true;
        chain->server = target->server;
        chain->paneID = target->paneID;
      }
      r->chain = std::move(chain);
    }
    r->pane = pane;
    r->target = *target;
    // Tells this showing from earlier ones of the same relay: after the count goes from 0 to 1, a
    // late close that carries 0 no longer applies.
    ++r->showing;
    terminalChain_ = r->chain;
    if (auto* parker = dynamic_cast<terminalParker*>(r->child.get())) parker->Show();
    tree_.shown = key;
    noteTerminalVisitLocked(key, pane);
    keepTerminalAttachesLocked(key);
    setTerminalPaneLocked(*r, "connected", "", "");
    // The id is the old relay's and no URL is given, so the page goes on with the connection it
    // has.
    open = terminalOpen{.id = r->id,
                        .paneID = r->target.paneID,
                        .pane = pane,
                        .parked = true,
                        .showing = r->showing};
  }
  base::Log("terminal relay: showed a parked pane again on its connection");
  stopTerminalRelays(stop);
  // The relay just displaced starts its own window here; null, when none was parked, is accepted.
  watchParkedTerminal(parkedNow);
  terminals_->StartWaiting();
  push();
  return open;
}

bool App::endParkedLocked(const std::shared_ptr<terminalRelay>& r) {
  // False means the relay was not parked, so its end is still for the caller to handle.
  if (!r->park) return false;
  unparkTerminalLocked(r);
  r->closed = true;
  base::Log("terminal relay: a parked pane's connection ended, so it was dropped");
  return true;
}

App::terminalRelays App::endUnkeptParkedLocked() {
  terminalRelays stop;
  // Loops over a copy, since unparking erases from parked_.
  for (const auto& r : terminalRelays(parked_)) {
    bool ends = terminalGoneLocked(r->key);
    // Missing rows prove nothing until the list for that kind of session, local or not, has
    // answered. A session known to be gone ends without waiting for it.
    if (!ends && (r->key.Local ? localTerminalsAnswered_ : terminalsAnswered_)) {
      ends = std::ranges::none_of(terminalRows_, [&](const TerminalSession& s) {
        return s.Key() == r->key &&
               std::ranges::any_of(s.Panes, [](const TerminalPane& p) { return p.CanOpen; });
      });
    }
    if (!ends) continue;
    unparkTerminalLocked(r);
    base::Log("terminal relay: ended a parked pane whose session the list no longer offers");
    stop.push_back(r);
  }
  return stop;
}

TerminalPaneState App::terminalRemovedLocked(terminalRelay& r) {
  TerminalPaneState st = paneStateLocked(r, "ended");
  st.Label.clear();
  st.End = "removed";
  // Without a server id the pane cannot be named for hiding, so only the end is reported.
  if (!r.target.paneID) return st;
  r.removed = true;
  std::vector<TerminalPane> panes;
  for (const TerminalSession& s : terminalRows_) {
    // Panes are copied and the next one is chosen before the hide below rewrites terminalRows_, so
    // the exited pane still has its place in the list.
    if (s.Key() == r.key) panes = s.Panes;
  }
  std::vector<terminaltree::ExitPane> exits = terminaltree::ExitPanesOf(panes);
  const std::string next = terminaltree::PaneAfterExit(exits, r.pane);
  hideTerminalPaneLocked({.Key = r.key, .Pane = r.pane, .Server = r.target.server,
                          .ID = *r.target.paneID});
  if (next.empty()) {
    st.Sentence = "Every pane's process has exited, so Quarrymint is closing this session.";
    st.Blank = true;
  } else {
    tree_.actions.ShowPane(r.key, next);
  }
  return st;
}

bool App::terminalRemovedElsewhereLocked(const terminalRelay& r, std::int64_t paneID) {
  // With pane 1 shown, an event for pane 2 is handled here, while one for pane 1, or a negative id
  // that names no pane, is left to the caller.
  if (paneID < 0 || r.closed || !r.target.paneID || paneID == *r.target.paneID) return false;
  const std::string name = terminaltree::PaneWithID(terminalRows_, r.key, r.target.server, paneID);
  // A pane no longer listed needs no hiding, but the result is still true, so the shown pane is
  // not ended for it.
  if (!name.empty()) {
    hideTerminalPaneLocked({.Key = r.key, .Pane = name, .Server = r.target.server, .ID = paneID});
  }
  return true;
}

void App::hideTerminalPaneLocked(const terminaltree::HiddenPane& h) {
  terminalHidden_ = terminaltree::Hide(std::move(terminalHidden_), h);
  terminalRows_ = terminaltree::WithoutHidden(terminalRows_, terminalHidden_);
  // Rebuilt from the filtered rows so that the state given to the page never disagrees with
  // terminalRows_.
  state_.Terminals.clear();
  for (const TerminalSession& s : terminalRows_) {
    state_.Terminals.push_back(RawJSON{base::EncodeJSON(s)});
  }
}

std::vector<TerminalSession> App::keepTerminalHidesLocked(std::vector<TerminalSession> rows,
                                                          const std::set<TerminalKey>& fresh) {
  // Hides are settled against the rows as they were read. Filtering first would make each hidden
  // pane look as if the daemon had already dropped it.
  terminalHidden_ = terminaltree::SettleHides(terminalHidden_, rows, fresh);
  return terminaltree::WithoutHidden(rows, terminalHidden_);
}

}  // namespace qm::bridge
