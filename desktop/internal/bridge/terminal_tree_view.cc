// The terminal tree as the page sees it: the drawn rows, the shown
// session's strip and steps, the neighbours kept attached, and the calls
// that change only the view (the route shown, the selected row, folds,
// leaving and hiding the Terminals route).
#include <algorithm>
#include <utility>

#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/terminaltree/records_json.h"

namespace qm::bridge {
namespace {

constexpr std::size_t maxTreeRowID = 1024;

// Length is counted in bytes: an id of 1024 passes, while an empty one or one of 1025 is refused.
// Nothing here looks the id up among the drawn rows, so a well-formed id may name a row that is
// not there.
bool treeRowID(const std::string& id) { return !id.empty() && id.size() <= maxTreeRowID; }

}  // namespace

// Needs mu_ held, as it reads the tree, the pane and the chain together. The result is empty
// without an answer, and callers cannot tell that from an answer that draws no rows.
std::vector<terminaltree::Row> App::drawTreeLocked() const {
  const api::TerminalTree* answer = tree_.answer();
  if (!answer) return {};
  // A session whose pane lost its connection and is being retried is drawn
  // as not heard from rather than as the listing last saw it.
  const TerminalKey* unknown = nullptr;
  // The pane's phase says something about the lost chain only while that chain is the shown one
  // and the pane still carries the same session id. If one of these differs, no key is passed and
  // Draw gets a null.
  if (terminalChain_ && terminalChain_->lost && terminalShown_ &&
      terminalShown_->chain == terminalChain_ && terminalPane_ &&
      terminalPane_->ID == terminalShown_->id &&
      (terminalPane_->RetryInMs > 0 || terminalPane_->Phase == "listening" ||
       terminalPane_->Phase == "connected")) {
    unknown = &terminalChain_->key;
  }
  std::vector<terminaltree::Row> rows = tree_.actions.Draw(answer->Rows, terminalRows_, unknown);
  // While the gate is closed every row is drawn busy and not moving, whatever Draw decided for it.
  if (!gate_.Open()) {
    for (terminaltree::Row& r : rows) {
      r.Busy = true;
      r.Moving = false;
    }
  }
  return rows;
}

// Works on rows the caller has already drawn, so that the steps match the tree sent with them. The
// fleet is joined afresh on each call.
terminaltree::Steps App::terminalStepsLocked(const std::vector<terminaltree::Row>& drawn,
                                             const TerminalKey& key) const {
  static const std::set<std::string> none;
  const std::vector<qm::Workstation> fleet = fleetLive_.references.Join(fleetWS_);
  // Folds count only outside the projects section. There the static empty set stands in, so no row
  // is taken as collapsed.
  const std::set<std::string>& collapsed = tree_.projects ? none : tree_.folds.For(tree_.section());
  return terminaltree::StepsOf(drawn, terminalRows_, fleet, &tree_.visits, key, collapsed);
}

// Draws the tree again instead of using earlier rows, since the neighbours follow from the present
// rows and folds. An empty key means that no session is shown, and then the pool is told so
// without neighbours.
void App::keepTerminalAttachesLocked(const TerminalKey& key) {
  if (key == TerminalKey{}) {
    terminals_->Keep(key);
    return;
  }
  const terminaltree::Steps steps = terminalStepsLocked(drawTreeLocked(), key);
  const std::vector<terminalpool::Neighbor> neighbors = terminaltree::Neighbors(steps);
  terminals_->Keep(key, neighbors);
}

// Kept apart from terminalTreeLocked so that the encoding can run without the lock. No rows means
// no change to copy, which is enough because terminalTreeLocked has already cleared the list.
void App::writeTerminalTree(State& copy, const std::vector<terminaltree::Row>& drawn) {
  if (drawn.empty()) return;
  copy.TerminalTree.clear();
  copy.TerminalTree.reserve(drawn.size());
  for (const terminaltree::Row& r : drawn)
    copy.TerminalTree.push_back(RawJSON{base::EncodeJSON(r)});
}

// Needs mu_ held. With drawnTree set, the rows are handed over and copy.TerminalTree stays empty
// until the caller passes them to writeTerminalTree; with null they are encoded here, under the
// lock.
void App::terminalTreeLocked(State& copy, std::vector<terminaltree::Row>* drawnTree) {
  std::vector<terminaltree::Row> drawn = drawTreeLocked();
  copy.TerminalTree.clear();
  const std::string section = tree_.section();
  auto selected = tree_.selected.find(section);
  copy.TerminalSelected = selected == tree_.selected.end() ? "" : selected->second;
  copy.TerminalSection = section;
  copy.TerminalCollapsed = tree_.folds.IDs(section);
  const bool answered = tree_.answers.contains(section);
  // This can only turn the flag off, never on. Example: the page has just moved to a section on
  // screen that has no answer, is not missing and has no error, so it is sent as still loading.
  copy.TerminalsLoaded = copy.TerminalsLoaded && (!tree_.onScreen || tree_.missing || answered ||
                                                  !copy.TerminalsError.empty());
  if (const api::TerminalTree* answer = tree_.answer(); tree_.projects) {
    static const std::vector<api::TerminalTreeRow> none;
    copy.ProjectSummary =
        terminaltree::ProjectSummary(answer ? answer->Rows : none, answer != nullptr);
  } else if (answer) {
    copy.TerminalSummary = terminaltree::SessionSummary(answer->Rows);
  }
  // An open whose Seq is 0 counts as none, and the field is then emptied so that an earlier open
  // does not linger in the copy.
  if (std::optional<terminaltree::Open> open = tree_.actions.Opened(); open && open->Seq != 0) {
    copy.TerminalOpen = RawJSON{base::EncodeJSON(*open)};
  } else {
    copy.TerminalOpen = RawJSON{};
  }
  copy.TerminalParked.clear();
  for (const auto& r : parked_) copy.TerminalParked.push_back(r->id);
  if (tree_.shown != TerminalKey{}) {
    if (std::optional<terminaltree::Strip> strip =
            tree_.actions.Strip(drawn, terminalRows_, tree_.shown)) {
      copy.TerminalStrip = RawJSON{base::EncodeJSON(*strip)};
    }
    copy.TerminalSteps = RawJSON{base::EncodeJSON(terminalStepsLocked(drawn, tree_.shown))};
  }
  // This reads drawn, so it must come before the rows are moved out below. It also comes after
  // TerminalsLoaded was settled, so the skew sentence does not count there as an error. An error
  // already set is kept.
  if (!gate_.Open() && daemonSkewed_ && copy.TerminalsError.empty() && !drawn.empty()) {
    copy.TerminalsError = std::string(kTreeVersionSkew);
  }
  // The rows are written into the document by the caller, after the lock.
  if (drawnTree != nullptr) {
    *drawnTree = std::move(drawn);
  } else {
    writeTerminalTree(copy, drawn);
  }
}

void App::routeShown(const std::string& id) {
  bool moved = false;
  bool opened = false;
  {
    std::lock_guard lock(mu_);
    const bool tree = id == "terminals" || id == "projects";
    moved = tree && id != tree_.section();
    if (moved) {
      tree_.projects = id == "projects";
      tree_.actions.Chose("");
    }
    // Must read onScreen before the next line overwrites it. Returning from another route to the
    // section last used gives opened without moved; switching between the two sections gives
    // moved, and opened too if the route is enabled.
    opened = tree && (!tree_.onScreen || moved) && state_.Routes.Terminals;
    tree_.onScreen = tree;
  }
  if (moved || opened) push();
  if (opened) spawnAction("routeShown", [this] { refreshFleet(); });
}

base::Expected<> App::selectTerminalRow(const std::string& id, const base::Context& admission) {
  if (!treeRowID(id)) return base::Fail(errNotATreeRow);
  {
    std::lock_guard lock(mu_);
    if (terminalAdmissionLocked(admission).Done()) return base::Fail(errTerminalsHidden);
    // The selection is stored under the section, so each section finds its own again after a
    // switch.
    tree_.selected[tree_.section()] = id;
    tree_.actions.Chose(id);
  }
  push();
  return {};
}

base::Expected<> App::collapseTerminalRow(const std::string& id, bool collapsed,
                                          const base::Context& admission) {
  if (!treeRowID(id)) return base::Fail(errNotATreeRow);
  // The refusal is held in a flag because returning from inside the block would skip StartWaiting
  // below.
  bool hidden = false;
  {
    std::lock_guard lock(mu_);
    hidden = terminalAdmissionLocked(admission).Done();
    if (!hidden) {
      tree_.folds.Set(id, collapsed);
      // A fold changes which sessions are the shown one's neighbours.
      keepTerminalAttachesLocked(terminals_->Shown());
    }
  }
  if (!hidden) {
    // Save is handed the mutex itself, so it is called only after the guard above has let go of
    // it.
    tree_.folds.Save(mu_);
    push();
  }
  // The pool starts what waits on every way out.
  terminals_->StartWaiting();
  if (hidden) return base::Fail(errTerminalsHidden);
  return {};
}

// Only the state changes here, under the lock. The relays are stopped and the page is told when
// the caller runs the returned function, which holds the relays by shared pointer but App by a
// bare this, so App must outlive it.
std::function<void()> App::leaveTerminalTree() {
  terminalRelays stale;
  std::shared_ptr<terminalRelay> parked;
  std::function<void()> leave;
  {
    std::lock_guard lock(mu_);
    std::tie(stale, parked) = leaveShownTerminalLocked(/*park=*/true);
    tree_.shown = {};
    leave = terminals_->Leave();
  }
  return [this, stale = std::move(stale), parked = std::move(parked), leave = std::move(leave)] {
    stopTerminalRelays(stale);
    watchParkedTerminal(parked);
    if (leave) leave();
    push();
  };
}

std::function<void()> App::hideTerminalTreeLocked() {
  auto [stale, parked] = leaveShownTerminalLocked(/*park=*/false);
  if (parked) stale.push_back(parked);
  // Walks a copy of the list, so that unparking may change parked_ during the loop.
  for (const std::shared_ptr<terminalRelay>& r : terminalRelays(parked_)) {
    unparkTerminalLocked(r);
    stale.push_back(r);
  }
  // Closed at once, so that no page keeps a pane of a hidden route while
  // the stopping waits for the relays' tasks.
  for (const std::shared_ptr<terminalRelay>& r : stale) {
    r->closed = true;
    if (r->cancel) r->cancel();
    if (r->ln) r->ln->Close();
    if (r->conn) r->conn->Close();
  }
  tree_.shown = {};
  std::function<void()> leave = terminals_->Leave();
  // Unlike the function from leaveTerminalTree this one does not push, so telling the page is left
  // to the caller.
  return [this, stale = std::move(stale), leave = std::move(leave)] {
    stopTerminalRelays(stale);
    if (leave) leave();
  };
}

}  // namespace qm::bridge
