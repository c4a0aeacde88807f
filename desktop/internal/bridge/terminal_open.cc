// Opening a terminal pane: which pane and where it lives, the claim by
// which a new relay becomes the shown one, and when a session is gone.
#include <algorithm>
#include <utility>

#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/terminalpool/terminalpool.h"
#include "internal/termtree/treeaction/treeaction.h"

namespace qm::bridge {
namespace {

// A client of the attach pool as the relay's child; it parks with the pane.
class poolChild final : public terminalChild, public terminalParker {
 public:
  // Shares ownership, so the client lives at least as long as this child does.
  explicit poolChild(std::shared_ptr<terminalpool::Client> c) : c_(std::move(c)) {}
  void Close() override { c_->Close(); }
  base::Expected<std::size_t> Read(std::span<char> p) override { return c_->Read(p); }
  Result Wait() override { return c_->Wait(); }
  base::Expected<std::size_t> Write(std::string_view p) override { return c_->Write(p); }
  void Park() override { c_->Park(); }
  void Show() override { c_->Show(); }

 private:
  const std::shared_ptr<terminalpool::Client> c_;
};

// The pointer leads into rows and is null when no row has the key. For terminalRows_ it holds only
// while mu_ is held, as a refresh may replace the rows.
const TerminalSession* rowOf(const std::vector<TerminalSession>& rows, const TerminalKey& key) {
  auto it = std::ranges::find_if(rows, [&](const TerminalSession& s) { return s.Key() == key; });
  return it == rows.end() ? nullptr : &*it;
}

}  // namespace

// The plain open: an empty fence and a zero starting time switch both features off. The array
// lives until the call returns, which is as long as the span needs it.
base::Expected<terminalOpen> App::openTerminalPane(const TerminalKey& key, std::string pane,
                                                   bool reconnect,
                                                   const base::Context& admission) {
  const base::Context given[] = {admission};
  return openTerminalPaneWithFence(key, std::move(pane), reconnect, TerminalFence{},
                                   Clock::time_point{}, given);
}

// Settles the admission, picks and selects the pane, and then tries a parked attach before it
// starts a new relay. A fence with a UID skips the parked one and opens through OpenFenced.
// Failures after the selection still push, because the page has to see the changed selection.
base::Expected<terminalOpen> App::openTerminalPaneWithFence(
    const TerminalKey& key, std::string pane, bool reconnect, const TerminalFence& fence,
    Clock::time_point startingUntil, std::span<const base::Context> admission) {
  base::Context admitted;
  bool shared = false;
  {
    std::lock_guard lock(mu_);
    // One admission is used from here to the claim, which checks it again, so terminals hidden in
    // between still stop the open.
    admitted = admission.empty() ? terminalWrites_.Context(ctx_, state_.Routes.Terminals)
                                 : admission.front();
    if (admitted.Err()) return base::Fail(errTerminalsHidden);
    // A pane is picked here only when none was named and this is no reconnect. A reconnect without
    // a pane name therefore fails further down, and it leaves the user's selection alone.
    const bool chose = pane.empty() && !reconnect;
    if (chose) {
      pane = terminaltree::PaneToOpen(terminalRows_, key, tree_.visits.Pane(key));
    }
    selectTerminalSessionLocked(key, chose);
    shared = sharedTerminalRowLocked(key);
  }
  // Selecting may unfold rows.
  tree_.folds.Save(mu_);

  // From here on the selection changed: every way out pushes.
  struct pushOnFailure {
    // The guard is declared after the locked block, so its push runs with mu_ released.
    App* app;
    bool armed = true;
    ~pushOnFailure() {
      if (armed) app->push();
    }
  } pushes{this};

  if (pane.empty()) {
    return base::Fail(shared ? "This shared session couldn't be read yet. Try again in a moment."
                             : "This terminal session has no pane to open.");
  }
  const bool fenced = !fence.UID.empty();
  // A parked attach would get round the fence, and a reconnect wants a new relay, so both go on to
  // start one.
  if (!reconnect && !fenced) {
    if (std::optional<terminalOpen> shown = showParkedTerminal(key, pane, admitted)) {
      pushes.armed = false;
      return *shown;
    }
  }
  std::expected<terminalTarget, terminalPaneRefusal> target = terminalPaneTarget(key, pane);
  if (!target) {
    // A refusal that may pass later becomes a held target for a reconnect or a fenced open, so a
    // relay starts and can report the wait. A pane that is no longer listed has later set to false
    // and fails even then.
    if (!((reconnect || fenced) && target.error().later)) return base::Fail(target.error().why);
    target = terminalTarget{.held = target.error().why};
  }

  terminalRelayOptions opts{.admission = admitted,
                            .lifetime = terminalTicketLifetime,
                            .origins = host_.TerminalOrigins,
                            .start = {},
                            .startingUntil = startingUntil};
  // Copies the key and the fence, since the relay keeps this function in its options after the
  // method's arguments are gone.
  opts.start = [this, key, fence,
                fenced](const base::Context&) -> base::Expected<std::shared_ptr<terminalChild>> {
    base::Expected<std::shared_ptr<terminalpool::Client>> c =
        fenced ? terminals_->OpenFenced(key, fence) : terminals_->Open(key);
    if (!c) return base::Fail(c.error());
    return std::make_shared<poolChild>(std::move(*c));
  };
  // Copied now because target is moved into the relay below, while the ahead panes still need the
  // server.
  const std::string server = target->server;
  base::Expected<terminalOpen> open =
      startTerminalRelay(key, pane, reconnect, std::move(*target), std::move(opts));
  // Disarmed before the result is checked, so a failure pushes once, by the explicit call below.
  pushes.armed = false;
  if (!open) {
    push();
    return open;
  }
  open->pane = pane;
  // Ahead panes are worked out when there is both an address for the page and a known pane. The
  // pool is asked before mu_ is taken.
  if (!open->url.empty() && open->paneID) {
    const std::optional<Clock::time_point> started = terminals_->StartedUnused(key);
    std::lock_guard lock(mu_);
    open->aheadPaneIDs = terminalAheadPanesLocked(key, server, open->paneID, started);
  }
  return open;
}

std::expected<terminalTarget, terminalPaneRefusal> App::terminalPaneTarget(
    const TerminalKey& key, const std::string& pane) {
  std::lock_guard lock(mu_);
  return terminalPaneTargetLocked(key, pane);
}

std::expected<terminalTarget, terminalPaneRefusal> App::terminalPaneTargetLocked(
    const TerminalKey& key, const std::string& pane) const {
  const TerminalSession* row = rowOf(terminalRows_, key);
  // A local row counts only while local sessions are on; otherwise its panes are refused as not
  // listed, with no later try.
  if (row && (!row->Local || localSessionsLocked())) {
    for (const TerminalPane& p : row->Panes) {
      if (p.Name != pane) continue;
      if (!p.CanOpen) return std::unexpected(terminalPaneRefusal{p.OpenWhy, p.OpenLater});
      return terminalTarget{.server = row->Server, .paneID = p.ServerID};
    }
  }
  return std::unexpected(terminalPaneRefusal{"This pane is no longer listed.", false});
}

// Collects the other panes of the same session and server that can be opened, without duplicates,
// negative IDs or the shown pane. With a start time, a pane qualifies if its seen time is earlier:
// for a start at 12:00:05, one seen at 12:00:03 is listed and one seen at 12:00:05 is not.
std::vector<std::int64_t> App::terminalAheadPanesLocked(const TerminalKey& key,
                                                        const std::string& server,
                                                        std::optional<std::int64_t> shown,
                                                        std::optional<Clock::time_point> started) {
  std::vector<std::int64_t> ahead;
  for (const TerminalSession& row : terminalRows_) {
    if (row.Key() != key || row.Server != server) continue;
    for (const TerminalPane& p : row.Panes) {
      if (!p.CanOpen || !p.ServerID || *p.ServerID < 0 || p.ServerID == shown) continue;
      if (std::ranges::find(ahead, *p.ServerID) != ahead.end()) continue;
      if (started) {
        // A freshly started attach has drawn only the panes it knew of.
        auto seen = terminalPaneSeen_.find({key, server, *p.ServerID});
        if (seen == terminalPaneSeen_.end() || seen->second >= *started) continue;
      }
      ahead.push_back(*p.ServerID);
    }
  }
  return ahead;
}

// Makes r the shown relay, or reports why not: terminals are hidden, or a finished pane stays. The
// relays it displaces or parks are handed back in the claim, so the caller can deal with them once
// mu_ is released. A claim marked gone has still replaced the shown relay.
App::terminalClaim App::claimTerminalRelayLocked(const std::shared_ptr<terminalRelay>& r,
                                                 bool reconnect) {
  terminalClaim claim;
  if (r->opts.admission.Err() || !state_.Routes.Terminals) {
    claim.hidden = true;
    return claim;
  }
  const std::shared_ptr<terminalRelay>& shown = terminalShown_;
  // For example, a pane that ended as "refused" has no retry time and stays with its id, while one
  // that ended as "lost" with a delay goes on to get a new relay.
  if (reconnect && shown && terminalPane_ && terminalPane_->ID == shown->id && shown->chain &&
      shown->chain->names(r->key, r->pane) && terminalPane_->Phase != "listening" &&
      terminalPane_->Phase != "connected" && terminalPane_->RetryInMs == 0) {
    // The page's automatic reconnect leaves a pane that ended for good.
    claim.current = terminalOpen{.id = shown->id, .pane = shown->pane, .showing = shown->showing};
    return claim;
  }
  // A new number for each claim lets events that carry an older id be told apart and dropped.
  r->id = ++terminalSeq_;
  // A reconnect to the same pane inherits the chain, and with it the failure count and what was
  // last carried. Any other open starts with a fresh chain, so old failures do not delay it.
  if (reconnect && terminalChain_ && terminalChain_->names(r->key, r->pane)) {
    r->chain = terminalChain_;
  } else {
    r->chain = std::make_shared<terminalChain>(terminalChain{.key = r->key, .pane = r->pane});
  }
  terminalChain_ = r->chain;
  auto [stale, parked] = replaceShownTerminalLocked(r);
  claim.displaced = std::move(stale);
  claim.parked = std::move(parked);
  tree_.shown = r->key;
  if (terminalGoneLocked(r->key)) {
    markTerminalGoneLocked(*r);
    claim.gone = true;
    keepTerminalAttachesLocked(TerminalKey{});
  } else {
    noteTerminalVisitLocked(r->key, r->pane);
    keepTerminalAttachesLocked(r->key);
  }
  return claim;
}

// Setting closed makes later ends of this relay return early, so "gone" is not overwritten.
// Clearing removed keeps endGoneTerminalLocked from handling the same relay again.
void App::markTerminalGoneLocked(terminalRelay& r) {
  r.closed = true;
  r.removed = false;
  setTerminalPaneLocked(paneStateLocked(r, "gone"));
}

// A deletion under way counts at once. A missing row counts only after the matching list, local or
// not, has answered; before that an empty list says nothing, and a live session would be shown as
// gone.
bool App::terminalGoneLocked(const TerminalKey& key) const {
  if (tree_.actions.Deleting({}, key)) return true;
  if (const api::TerminalTree* t = tree_.answer(); t && tree_.actions.Deleting(t->Rows, key)) {
    return true;
  }
  const bool answered = key.Local ? localTerminalsAnswered_ : terminalsAnswered_;
  if (!answered) return false;
  return rowOf(terminalRows_, key) == nullptr;
}

// Returns the relays to stop instead of stopping them while mu_ is held. A closed relay is passed
// over unless its pane was removed, in which case its state moves on to "gone".
App::terminalRelays App::endGoneTerminalLocked() {
  terminalRelays stop = endUnkeptParkedLocked();
  const std::shared_ptr<terminalRelay>& r = terminalShown_;
  if (r && (!r->closed || r->removed) && terminalGoneLocked(r->key)) {
    markTerminalGoneLocked(*r);
    keepTerminalAttachesLocked(TerminalKey{});
    stop.push_back(r);
  }
  return stop;
}

void App::stopTerminalRelays(const terminalRelays& relays) {
  for (const auto& r : relays) {
    if (r) stopTerminalRelay(r);
  }
}

// --- The tree helpers the panes call. ---

void App::selectTerminalSessionLocked(const TerminalKey& key, bool select) {
  if (select) {
    const std::string id = key.Local ? treeaction::LocalSessionID(key.Namespace, key.Name)
                                     : treeaction::SessionID(key.Namespace, key.Name);
    tree_.selected[tree_.section()] = id;
    tree_.actions.Chose(id);
    // Gives Reveal an empty list to refer to when no tree has been answered yet; being static, it
    // outlives the call.
    static const std::vector<api::TerminalTreeRow> none;
    const api::TerminalTree* t = tree_.answer();
    tree_.folds.Reveal(tree_.section(), t ? t->Rows : none, key);
  }
  tree_.shown = key;
}

// Looks in the "terminals" answer alone. Before that answer arrives the result is false, so a
// failed open uses the general wording.
bool App::sharedTerminalRowLocked(const TerminalKey& key) const {
  auto it = tree_.answers.find("terminals");
  if (it == tree_.answers.end()) return false;
  const std::string id = key.Local ? treeaction::LocalSessionID(key.Namespace, key.Name)
                                   : treeaction::SessionID(key.Namespace, key.Name);
  return std::ranges::any_of(it->second.Rows, [&](const api::TerminalTreeRow& row) {
    return row.ID == id && row.Shared;
  });
}

void App::keepTerminalTreeLocked(const std::vector<TerminalSession>& rows) {
  tree_.visits.Keep(rows);
}

void App::noteTerminalVisitLocked(const TerminalKey& key, const std::string& pane) {
  tree_.visits.Note(key, pane);
}

}  // namespace qm::bridge
