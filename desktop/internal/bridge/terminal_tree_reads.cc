// The terminal tree's reads applied to the page state: whether a fleet read
// also reads the tree and this computer's sessions, and how their answers
// and the reads of shared sessions land, each under the generation of the
// tree read it came with.
//
// A read plans under the lock, reads without it and applies under it again:
//
//   treeWant w = treeWanted();                 // takes mu_
//   auto tree = readTree(ctx, w.section);      // no lock
//   std::lock_guard lock(mu_);
//   applyTreeLocked(read);                     // dropped when older
#include <algorithm>
#include <utility>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/terminal_tree.h"

namespace qm::bridge {
namespace {

constexpr std::chrono::seconds sharedFreshFor{30};
constexpr std::chrono::seconds sharedReadsWithin{15};

}  // namespace

App::treeWant App::treeWanted() {
  std::lock_guard lock(mu_);
  const std::string moveSection = tree_.actions.MoveSection();
  treeWant w;
  w.section = tree_.section();
  if (!tree_.onScreen && !moveSection.empty()) w.section = moveSection;
  w.gen = ++tree_.readGen;
  w.want = tree_.onScreen || tree_.actions.Running() || tree_.actions.HoldsMoves();
  return w;
}

bool App::localTerminalsWanted(const fleetRead& read) {
  if (read.treeRead && read.treeErr) {
    if (qm::TreeReadFailure(*read.treeErr).missing) return false;
  } else if (read.treeRead) {
    return read.tree && read.tree->LocalSessions;
  }
  std::lock_guard lock(mu_);
  return localSessionsLocked();
}

void App::applyTreeLocked(const fleetRead& read) {
  if (read.treeRead && read.treeGen >= tree_.appliedGen) {
    tree_.appliedGen = read.treeGen;
    if (read.treeErr || !read.tree) {
      if (read.treeErr) {
        const qm::TreeReadFailureWords words = qm::TreeReadFailure(*read.treeErr);
        if (words.missing) {
          tree_.missing = true;
        } else if (state_.TerminalsError.empty()) {
          state_.TerminalsError = words.sentence;
        }
      }
    } else {
      api::TerminalTree& stored = tree_.answers[read.treeSection] = *read.tree;
      tree_.folds.Prune(read.treeSection, &stored, !gate_.Open());
      tree_.missing = false;
      tree_.localSessions = read.tree->LocalSessions;
    }
  }
  // A read that did not read the tree has just set the error from its lists;
  // while the route is still known to be missing, that stays the one named,
  // since every tree action is refused for it.
  if (tree_.missing) state_.TerminalsError = std::string(kTreeMissing);
}

std::pair<std::vector<TerminalSession>, bool> App::applyLocalTerminalsLocked(
    const fleetRead& read, const std::vector<TerminalSession>& last) {
  if (!localSessionsLocked()) {
    const bool changed = !last.empty() || !localTerminalsAnswered_;
    localTerminalsAnswered_ = true;
    tree_.actions.ForgetLocal();
    return {{}, changed};
  }
  if (!read.localRead) return {last, false};
  if (!read.localRes.OK()) {
    if (state_.TerminalsError.empty()) state_.TerminalsError = read.localRes.Reason();
    return {last, false};
  }
  localTerminalsAnswered_ = true;
  return {read.locals, true};
}

App::sharedPlan App::sharedReadPlan() {
  std::lock_guard lock(mu_);
  return sharedReadPlanLocked();
}

App::sharedPlan App::sharedReadPlanLocked() const {
  sharedPlan plan;
  const Clock::time_point at = now();
  for (const TerminalSession& s : terminalRows_) {
    if (!s.Shared) continue;
    const TerminalKey key = s.Key();
    plan.origins[key] = s.Origin;
    auto read = sharedReadAt_.find(key);
    if (read == sharedReadAt_.end() || at - read->second >= sharedFreshFor) continue;
    // The shown pane's session is always read again: its pane may have
    // moved since.
    if (terminalShown_ && terminalShown_->key == key) continue;
    // A pane that could open but lacks its server id is waiting for a read.
    const bool waiting = std::ranges::any_of(
        s.Panes, [](const TerminalPane& p) { return p.CanOpen && !p.ServerID; });
    if (waiting) continue;
    plan.fresh.insert(key);
  }
  return plan;
}

std::vector<sharedTerminal> App::readSharedTerminals(const base::Context& ctx,
                                                     const api::TerminalTree& tree,
                                                     const sharedPlan& plan) const {
  const terminaltree::SharedSessionKeys keys = terminaltree::SharedKeys(&tree);
  std::vector<sharedTerminal> out;
  if (keys.keys.empty()) return out;
  // One deadline for all of them: a slow origin cannot hold up the tree.
  auto [all, cancel] = base::WithTimeout(ctx, sharedReadsWithin);
  for (const TerminalKey& key : keys.keys) {
    std::string origin;
    if (auto o = keys.origins.find(key); o != keys.origins.end()) {
      origin = o->second;
    } else if (auto p = plan.origins.find(key); p != plan.origins.end()) {
      origin = p->second;
    }
    sharedTerminal entry{.key = key};
    auto planned = plan.origins.find(key);
    const bool fresh = plan.fresh.contains(key) && planned != plan.origins.end() &&
                       planned->second == origin;
    if (fresh || all.Done()) {
      out.push_back(std::move(entry));
      continue;
    }
    qm::SharedTerminalRead r =
        fleetReaders_.readSharedTerminal(all, sharedReadsWithin, origin, key.Namespace, key.Name);
    entry.row = std::move(r.row);
    entry.ok = r.r.OK();
    entry.refused = r.refused;
    out.push_back(std::move(entry));
  }
  cancel();
  return out;
}

App::sharedApplied App::applySharedTerminalsLocked(const fleetRead& read,
                                                   const std::vector<TerminalSession>& last) {
  if (!read.sharedRead || read.treeGen != tree_.appliedGen) return {last, {}, false};
  sharedApplied out;
  out.applied = true;
  std::map<TerminalKey, Clock::time_point> times;
  std::set<TerminalKey> covered;
  const Clock::time_point at = now();
  const auto lastRow = [&](const TerminalKey& k) -> const TerminalSession* {
    auto it = std::ranges::find_if(last, [&](const TerminalSession& s) { return s.Key() == k; });
    return it == last.end() ? nullptr : &*it;
  };
  const auto keepTime = [&](const TerminalKey& k) {
    if (auto t = sharedReadAt_.find(k); t != sharedReadAt_.end()) times[k] = t->second;
  };
  for (const sharedTerminal& e : read.shared) {
    covered.insert(e.key);
    if (e.ok) {
      out.rows.push_back(e.row);
      out.fresh.insert(e.key);
      times[e.key] = at;
    } else if (!e.refused) {
      if (const TerminalSession* s = lastRow(e.key)) {
        out.rows.push_back(*s);
        keepTime(e.key);
      }
    }
  }
  // A session of an origin the tree could not read is kept as it was.
  for (const TerminalSession& s : last) {
    if (covered.contains(s.Key()) || s.Origin.empty() || !read.tree) continue;
    const bool unread = std::ranges::any_of(
        read.tree->Unread, [&](const api::TerminalTreeUnread& u) { return u.Origin == s.Origin; });
    if (!unread) continue;
    out.rows.push_back(s);
    keepTime(s.Key());
  }
  sharedReadAt_ = std::move(times);
  return out;
}

App::terminalRelays App::applySharedTreeReadLocked(const fleetRead& read) {
  auto [workstation, local] = terminaltree::SplitLocal(terminalRows_);
  auto [own, shared] = terminaltree::SplitShared(workstation);
  sharedApplied applied = applySharedTerminalsLocked(read, shared);
  if (!applied.applied) return {};
  std::vector<TerminalSession> rows = terminaltree::WithShared(own, applied.rows);
  rows.insert(rows.end(), local.begin(), local.end());
  return settleTerminalRowsLocked(std::move(rows), applied.fresh);
}

void App::readSharedAfter(const fleetRead& read) {
  if (!read.treeRead || read.treeSection != "terminals" || read.treeErr || !read.tree) return;
  if (read.terminalCtx && read.terminalCtx->Done()) return;
  const sharedPlan plan = sharedReadPlan();
  fleetRead shared;
  shared.treeRead = true;
  shared.treeSection = read.treeSection;
  shared.treeGen = read.treeGen;
  shared.tree = read.tree;
  shared.sharedRead = true;
  shared.shared = readSharedTerminals(read.ctx, *read.tree, plan);
  terminalRelays stop;
  bool applied = false;
  {
    std::lock_guard lock(mu_);
    if (state_.Routes.Terminals) {
      stop = applySharedTreeReadLocked(shared);
      keepTerminalTreeLocked(terminalRows_);
      applied = true;
    }
  }
  if (applied) {
    stopTerminalRelays(stop);
    push();
  }
  terminals_->StartWaiting();
}

void App::finishTerminalApply(const terminalRelays& stop) {
  stopTerminalRelays(stop);
  tree_.folds.Save(mu_);
  terminals_->StartWaiting();
}

}  // namespace qm::bridge
