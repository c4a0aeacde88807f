// The fleet loop: once a second it folds the watch frames that came in,
// starts the list reads that are due, looks up referenced workstations and
// opens the watches that may open. Slow work runs in spawned tasks, at most
// one of each kind at a time; the pass itself only works in memory, under
// the App lock, and pushes only when the page's rows really changed.
//
// List cadence (per kind, by Due of its live rows): 60 s after the last
// list while its watch is open, 2 s while a row is changing, else 8 s. A
// watch opens once a list supplied a cursor; a refused one waits 60 s.
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/fleetwatch/watch.h"
#include "internal/termtree/treeaction/treeaction.h"

namespace qm::bridge {

using fleetwatch::Kind;

namespace {

constexpr std::chrono::seconds fleetTickPeriod{1};
constexpr std::chrono::seconds treePlanEvery{60};
constexpr std::chrono::milliseconds treeDebounce{150};

}  // namespace

void App::runFleet() {
  {
    std::lock_guard lock(mu_);
    fleetLive_.active = true;
  }
  loop([this] { fleetTick(); }, [] { return std::chrono::nanoseconds(fleetTickPeriod); });
}

void App::fleetTick() {
  foldFleetFrames();
  settleTerminalStarting();
  pollFleet();
  lookupFleetReferences();
  for (Kind kind : fleetwatch::Kinds()) openFleetWatch(kind);
}

void App::pollFleet() {
  auto plan = std::make_shared<fleetPlan>();
  const auto prepare = [this, plan] {
    if (state_.ManagedSignIn || fleetLive_.polling) return false;
    const fleetwatch::Time t = now();
    const auto due = [&](Kind kind) {
      return fleetKindReadLocked(kind) && fleetLive_.of(kind).Due(t);
    };
    plan->workstations = due(fleetwatch::Workstations);
    plan->sessions = state_.Routes.Sessions && due(fleetwatch::AgentSessions);
    plan->terminals = state_.Routes.Terminals && due(fleetwatch::TerminalSessions);
    // The tree once a minute while the terminals route is on.
    plan->tree = state_.Routes.Terminals && t >= fleetLive_.treeAt + treePlanEvery;
    if (plan->tree) fleetLive_.treeAt = t;
    fleetLive_.polling = plan->any();
    return fleetLive_.polling;
  };
  spawn(
      [this, plan] {
        refreshFleetPlan(*plan);
        // A due terminal list read the tree itself.
        if (plan->tree && !plan->terminals) refreshFleetTree();
        {
          std::lock_guard lock(mu_);
          fleetLive_.polling = false;
        }
        fleetChanged_.notify_all();
      },
      prepare);
}

namespace {

struct referenceLookup {
  std::vector<fleetwatch::Reference> batch;
  std::string ownNode;
  termtree::Subjects subjects;
  std::uint64_t epoch = 0;
  base::Context ctx;
};

}  // namespace

void App::lookupFleetReferences() {
  auto job = std::make_shared<referenceLookup>();
  const auto prepare = [this, job] {
    if (state_.ManagedSignIn) return false;
    // Sessions, terminal sessions and port bindings name workstations too.
    std::vector<fleetwatch::SessionReference> sessions;
    sessions.reserve(state_.Sessions.size());
    for (const qm::AgentSession& r : state_.Sessions) {
      if (!r.Workstation.empty()) sessions.push_back({r.Namespace, r.Workstation});
    }
    std::vector<fleetwatch::TerminalReference> terminals;
    for (const TerminalSession& t : terminalRows_) {
      if (!t.Workstation.empty()) terminals.push_back({t.Namespace, t.Workstation, t.Shared});
    }
    job->batch = fleetLive_.references.Update(fleetWS_, sessions, terminals, {},
                                              fleetLive_.legacyRuntime, now());
    if (fleetLive_.lookingUp || job->batch.empty()) return false;
    job->ownNode = ownNode_;
    job->subjects = subjects_;
    job->epoch = fleetLive_.referenceEpoch;
    job->ctx = fleetReadContextLocked();
    fleetLive_.lookingUp = true;
    return true;
  };
  spawn(
      [this, job] {
        for (const fleetwatch::Reference& ref : job->batch) {
          if (job->ctx.Done()) break;
          auto [rows, complete] =
              fleetReaders_.readReference(ref, job->ctx, job->ownNode, job->subjects);
          std::lock_guard lock(mu_);
          if (fleetLive_.referenceEpoch != job->epoch) continue;
          fleetLive_.references.Store(ref, std::move(rows), complete, now());
        }
        bool changed = false;
        bindingsFold replaced;
        {
          std::lock_guard lock(mu_);
          // An epoch that moved (a managed sign-in began or ended, the node
          // or the subjects changed) makes these answers someone else's.
          if (fleetLive_.referenceEpoch == job->epoch && fleetLive_.legacyRuntime) {
            const std::optional<Workstation> before = state_.LocalRuntime;
            regroupLocked();
            changed = state_.LocalRuntime != before;
            if (runtimeRowStatus(state_.LocalRuntime) != runtimeRowStatus(before)) {
              wakeRuntimeStatusLocked();
            }
          }
          if (fleetLive_.referenceEpoch == job->epoch) {
            replaced = foldBindingsLocked();
            changed = changed || replaced.changed;
            // Referenced workstations give session rows their workstation
            // facts.
            const std::vector<qm::AgentSession> rows = state_.Sessions;
            decorateSessionsLocked();
            changed = changed || state_.Sessions != rows;
          }
        }
        if (changed) push();
        {
          std::lock_guard lock(mu_);
          fleetLive_.lookingUp = false;
        }
        fleetChanged_.notify_all();
      },
      prepare);
}

namespace {

struct watchStart {
  std::uint64_t attempt = 0;
  apiread::WatchCursor cursor;
  bool mine = true;
  base::Context ctx;
};

}  // namespace

void App::openFleetWatch(Kind kind) {
  auto job = std::make_shared<watchStart>();
  const auto prepare = [this, kind, job] {
    fleetwatch::Resource& res = fleetLive_.of(kind);
    const bool routeOn = kind == fleetwatch::Workstations    ? true
                         : kind == fleetwatch::AgentSessions ? state_.Routes.Sessions
                                                             : state_.Routes.Terminals;
    if (state_.ManagedSignIn || !routeOn || !fleetKindReadLocked(kind)) {
      if (res.Cancel) res.Stop();
      return false;
    }
    if (res.Cancel || res.Result.Cursor.Heads.empty() || now() < res.WatchAfter) return false;
    job->attempt = res.Attempt;
    job->cursor = res.Result.Cursor;
    // A cursor opens one watch: the next needs a newer list's.
    res.Result.Cursor.Heads.clear();
    auto [ctx, cancel] = base::WithCancel(ctx_);
    job->ctx = ctx;
    res.Cancel = cancel;
    // Agent-session watches ask for the user's own sessions only while the
    // session page shows them.
    job->mine = kind == fleetwatch::AgentSessions ? sessionMineLocked() : true;
    return true;
  };
  spawn(
      [this, kind, job] {
        base::Expected<std::unique_ptr<fleetwatch::Stream>> stream =
            fleetReaders_.openWatch(job->ctx, kind.Resource(), job->mine, job->cursor);
        const base::Error end = [&]() -> base::Error {
          if (!stream.has_value()) return stream.error();
          return fleetwatch::Consume(
              **stream, job->cursor.Revision,
              [&] {
                {
                  std::lock_guard lock(mu_);
                  fleetwatch::Resource& res = fleetLive_.of(kind);
                  if (res.Attempt == job->attempt) res.Opened = true;
                }
                fleetChanged_.notify_all();
              },
              [&](const api::WatchEvent& frame) { acceptFleetFrame(kind, job->attempt, frame); });
        }();
        {
          std::lock_guard lock(mu_);
          fleetwatch::Resource& res = fleetLive_.of(kind);
          if (res.Attempt == job->attempt) {
            res.Stop();
            res.WatchAfter = now() + fleetwatch::WatchRetryDelay(end);
          }
          ++fleetLive_.watchesEnded;
        }
        fleetChanged_.notify_all();
      },
      prepare);
}

void App::acceptFleetFrame(Kind kind, std::uint64_t attempt, const api::WatchEvent& frame) {
  bool treeChanged = false;
  {
    std::lock_guard lock(mu_);
    fleetwatch::Resource& res = fleetLive_.of(kind);
    if (attempt != res.Attempt || state_.ManagedSignIn) return;
    treeChanged = res.Accept(kind, frame, treeaction::SameDeviceInputs);
    ++fleetLive_.framesAccepted;
  }
  fleetChanged_.notify_all();
  if (treeChanged) queueFleetTree();
}

void App::queueFleetTree() {
  spawn(
      [this] {
        stop_.Wait(treeDebounce);
        {
          std::lock_guard lock(mu_);
          fleetLive_.treeQueued = false;
        }
        if (!ctx_.Done()) refreshFleetTree();
      },
      [this] {
        if (fleetLive_.treeQueued) return false;
        fleetLive_.treeQueued = true;
        return true;
      });
}

void App::refreshFleetTree() {
  {
    std::lock_guard lock(mu_);
    if (fleetLive_.readingTree) {
      fleetLive_.treePending = true;
      return;
    }
    fleetLive_.readingTree = true;
  }
  for (;;) {
    readFleetTree();
    std::lock_guard lock(mu_);
    if (!fleetLive_.treePending) {
      fleetLive_.readingTree = false;
      break;
    }
    fleetLive_.treePending = false;
  }
  fleetChanged_.notify_all();
}

void App::readFleetTree() {
  if (managedSignInHeld()) return;
  const treeWant w = treeWanted();
  if (!w.want) return;
  fleetRead read;
  base::Context terminalCtx;
  {
    std::lock_guard lock(mu_);
    terminalCtx = terminalWrites_.Context(ctx_, state_.Routes.Terminals);
    read.ctx = fleetReadContextLocked();
  }
  read.terminalCtx = terminalCtx;
  read.treeRead = true;
  read.treeSection = w.section;
  read.treeGen = w.gen;
  auto tree = fleetReaders_.readTree(read.ctx, w.section);
  if (tree) {
    read.tree = std::move(*tree);
  } else {
    read.treeErr = tree.error();
  }
  if (read.tree && w.section == "terminals") {
    const sharedPlan plan = sharedReadPlan();
    read.shared = readSharedTerminals(read.ctx, *read.tree, plan);
    read.sharedRead = true;
  }
  terminalRelays gone;
  bool applied = false;
  {
    std::lock_guard lock(mu_);
    if (!read.ctx.Done() && !terminalCtx.Done() && w.gen >= tree_.appliedGen &&
        !state_.ManagedSignIn) {
      applyTreeLocked(read);
      gone = applySharedTreeReadLocked(read);
      keepTerminalTreeLocked(terminalRows_);
      applied = true;
    }
  }
  if (applied) {
    stopTerminalRelays(gone);
    tree_.folds.Save(mu_);
    push();
  }
  terminals_->StartWaiting();
}

void App::foldFleetFrames() {
  bool changed = false;
  std::vector<bindingsFold> retired;
  terminalRelays stale;
  {
    std::lock_guard lock(mu_);
    if (state_.ManagedSignIn) return;
    // Held session frames first, then the session page projected from
    // the live rows; terminal lists join here with their code.
    if (state_.Routes.Sessions) changed = foldSessionFramesLocked();
    if (state_.Routes.Terminals) {
      fleetwatch::Resource& terms = fleetLive_.of(fleetwatch::TerminalSessions);
      if (terms.Dirty) {
        terms.Dirty = false;
        fleetRead read;
        projectFleetKindLocked(read, fleetwatch::TerminalSessions,
                               terms.Project(fleetwatch::TerminalSessions));
        read.terminalsRead = true;
        terminalRelays gone = applyTerminalReadsLocked(read);
        staleTerminalRelays_.insert(staleTerminalRelays_.end(), gone.begin(), gone.end());
        changed = true;
      }
    }
    fleetwatch::Resource& res = fleetLive_.of(fleetwatch::Workstations);
    if (res.Dirty) {
      res.Dirty = false;
      fleetRead read;
      projectFleetKindLocked(read, fleetwatch::Workstations, res.Project(fleetwatch::Workstations));
      applyFleetLocked(std::move(read.ws), read.res);
      retired.swap(binds_.retired);
      changed = true;
    }
    // Deadline, idle and agent-key words move with the clock: the rows are
    // folded again every pass, and the page hears of it only when a word
    // really changed.
    if (!changed && state_.Loaded) changed = refoldClockWordsLocked();
    // Ended sessions' resume windows close with the clock too.
    if (state_.Routes.Sessions && refreshSessionClocksLocked()) changed = true;
    stale = std::exchange(staleTerminalRelays_, {});
  }
  stopTerminalRelays(stale);
  terminals_->StartWaiting();
  if (changed) push();
}

bool App::foldSessionFramesLocked() {
  fleetwatch::Resource& slot = fleetLive_.of(fleetwatch::AgentSessions);
  bool changed = applyHeldSessionFramesLocked(slot);
  // Live rows without a list under them are no page: they hold only the
  // sessions the watch happened to mention.
  if (slot.Dirty && slot.page()) {
    slot.Dirty = false;
    fleetRead read;
    projectFleetKindLocked(read, fleetwatch::AgentSessions,
                           slot.Project(fleetwatch::AgentSessions));
    // The live rows replace the polled page; a projection that fails to
    // read leaves the rows as they are.
    if (read.sessionRes.OK()) {
      applySessionRowsLocked(std::move(read.sessions), read.sessionRes, sessionsSearch_, false);
      changed = true;
    }
  } else if (changed) {
    decorateSessionsLocked();
  }
  return changed;
}

void App::stopFleetWatchesLocked() {
  if (fleetLive_.cancelReads) {
    fleetLive_.cancelReads();
    fleetLive_.cancelReads = nullptr;
    fleetLive_.readCtx.reset();
  }
  fleetLive_.references.Clear();
  ++fleetLive_.referenceEpoch;
  invalidateSessionQueryLocked();
  for (fleetwatch::Resource& res : fleetLive_.resources) res.ResetScope();
}

}  // namespace qm::bridge
