// The page calls that change the terminal tree: each claims its row under
// the App lock against the tree the user sees, posts one tree action to the
// daemon without the lock, records the outcome under the lock again and
// reads the terminal lists, whose settling replaces what was drawn ahead.
//
// Moves are not posted by their calls: they queue, and one task sends them
// one at a time in the order they were queued, each after the answer of the
// one before was recorded (sendTreeMoves).
#include <utility>

#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/terminal_tree.h"

namespace qm::bridge {
namespace {

using treeResult = std::expected<void, callreply::CallError>;

treeResult treeFailure(const base::Error& err) { return std::unexpected(callreply::CallError(err)); }

}  // namespace

// A call that brings its own admission keeps it, even if the route has changed since. Otherwise it
// gets a context tied to the present state of the Terminals route.
base::Context App::terminalAdmissionLocked(const std::optional<base::Context>& admission) {
  if (admission) return *admission;
  return terminalWrites_.Context(ctx_, state_.Routes.Terminals);
}

// The order of the checks decides which reason the user reads: a hidden route comes first, then a
// missing tree route, then a closed write gate. The plan runs last, so a refused call leaves the
// tree's actions untouched. With no tree read yet it gets an empty row list. The claim takes a
// copy of the gate, so a later change of gate_ does not alter what the post is made under.
base::Expected<App::treeClaim> App::claimTreeLocked(const base::Context& admission,
                                                    const treePlan& plan) {
  if (admission.Done()) return base::Fail(errTerminalsHidden);
  if (tree_.missing) return base::Fail(terminaltree::refusal(kTreeMissing));
  if (!gate_.Open()) return base::Fail(terminaltree::refusal(kTreeNotTaken));
  static const terminaltree::TreeRows none;
  const api::TerminalTree* answer = tree_.answer();
  terminaltree::JobOr job = plan(answer ? answer->Rows : none);
  if (!job) return base::Fail(job.error());
  return treeClaim{.job = std::move(*job), .gate = gate_};
}

// Must be called without mu_, which it takes itself once the daemon has answered. The returned
// error is the one Ended picked for a waiting call; a notice goes to the state instead.
treeResult App::postTreeJob(const base::Context& admission,
                            const std::shared_ptr<terminaltree::Job>& job,
                            const qm::WriteGate& gate) {
  const qm::TreeOutcome out = qm::PostTreeAction(admission, gate, job->Req);
  terminaltree::EndedReply reply;
  {
    std::lock_guard lock(mu_);
    if (out.NoRoute) {
      // From here on claimTreeLocked refuses every claim until the flag is cleared, so a daemon
      // without the route is not asked again by each call.
      tree_.missing = true;
      state_.TerminalsError = std::string(kTreeMissing);
    }
    // The current read generation goes in with the outcome, and settleTerminalTreeLocked later
    // passes the generation of the read it settles.
    reply = tree_.actions.Ended(job, out, fleetReadGen_);
    if (!reply.notice.empty()) writeActionErrorLocked(reply.notice, "terminal:records", "info");
  }
  if (!out.Result || !reply.notice.empty() || reply.err) push();
  // Runs after failures as well, because only a fresh listing shows what the daemon really holds.
  spawnAction("refreshFleet", [this] { refreshTerminalsFirst(); });
  if (reply.err) return std::unexpected(*reply.err);
  return {};
}

// An empty name makes the call wait: the post runs here and its error is the return value. With a
// name the post becomes a task of that name, and the call succeeds as soon as the row is claimed.
// So a rename can answer "That name is taken.", while a close answers at once and a later refusal
// reaches the user only through the state. The plan is run before this returns, so it may capture
// the caller's arguments by reference.
treeResult App::runTreeAction(const std::string& name, bool closes,
                              const base::Context& admission, const treePlan& plan) {
  base::Expected<treeClaim> claim;
  terminalRelays gone;
  base::Context ctx;
  {
    std::lock_guard lock(mu_);
    ctx = terminalAdmissionLocked(admission);
    claim = claimTreeLocked(ctx, plan);
    // The claim has already changed the tree's actions, so relays whose session is now going are
    // ended under the same lock, before the close is posted.
    if (claim && closes) gone = endGoneTerminalLocked();
  }
  if (!claim) return treeFailure(claim.error());
  stopTerminalRelays(gone);
  push();
  if (name.empty()) return postTreeJob(ctx, claim->job, claim->gate);
  // Captures copies, as the call and its locals are gone by the time the task runs.
  spawnAction(name, [this, ctx, job = claim->job, gate = claim->gate] {
    (void)postTreeJob(ctx, job, gate);
  });
  return {};
}

treeResult App::newTerminalSession(const std::string& id, const std::string& place,
                                   const std::string& name, int cols, int rows,
                                   const std::string& path, const std::string& branch,
                                   const std::vector<std::string>& sources,
                                   const std::string& directory, const base::Context& admission) {
  return runTreeAction("", false, admission, [&](const terminaltree::TreeRows& tree) {
    return tree_.actions.NewSession(tree, id, place, name, cols, rows, path, branch, sources,
                                    directory);
  });
}

// Works from the id of the earlier attempt alone and does not look at the tree rows.
treeResult App::retryTerminalSession(const std::string& id, const base::Context& admission) {
  return runTreeAction("retryTerminalSession", false, admission,
                       [&](const terminaltree::TreeRows&) { return tree_.actions.Retry(id); });
}

treeResult App::renameTerminalSession(const TerminalKey& key, const std::string& name,
                                      const base::Context& admission) {
  return runTreeAction("", false, admission, [&](const terminaltree::TreeRows& tree) {
    return tree_.actions.Rename(tree, key, name);
  });
}

treeResult App::setTerminalPaneTitle(const TerminalKey& key, const std::string& pane,
                                     const std::string& title, const base::Context& admission) {
  return runTreeAction("", false, admission, [&](const terminaltree::TreeRows& tree) {
    return tree_.actions.Title(tree, key, pane, title);
  });
}

treeResult App::closeTerminalSession(const TerminalKey& key, const base::Context& admission) {
  return runTreeAction("closeTerminalSession", true, admission,
                       [&](const terminaltree::TreeRows& tree) {
                         return tree_.actions.Close(tree, key);
                       });
}

// The name does double duty: it chooses the action and names the background task. Relays are
// checked for every project action, since the flag does not depend on which one it is.
treeResult App::projectAction(const std::string& name, const std::string& id,
                              const std::string& choice, const base::Context& admission) {
  return runTreeAction(name, true, admission, [&](const terminaltree::TreeRows& tree) {
    return tree_.actions.Project(tree, name, id, choice);
  });
}

// Does not use runTreeAction because some edits are queued. Those are sent later by another task,
// so the job itself has to carry what the sender and the settling need.
treeResult App::editTerminalSession(const std::string& name, const TerminalKey& key,
                                    const std::string& pane, bool forward,
                                    const base::Context& admission) {
  base::Expected<treeClaim> claim;
  base::Context ctx;
  {
    std::lock_guard lock(mu_);
    ctx = terminalAdmissionLocked(admission);
    claim = claimTreeLocked(ctx, [&](const terminaltree::TreeRows& tree) {
      return tree_.actions.Edit(tree, terminalRows_, name, key, pane, tree_.visits.Pane(key),
                                forward);
    });
    if (claim) {
      // sendTreeMoves checks this admission again just before sending, so a move made before the
      // route was hidden is not sent after it.
      claim->job->Admission = ctx;
      claim->job->Section = tree_.section();
    }
  }
  if (!claim) return treeFailure(claim.error());
  push();
  // A queued move leaves the gate copied by the claim unused; the sender takes the current one for
  // each move.
  if (claim->job->Queued()) {
    startMoveSender(name);
  } else {
    spawnAction(name, [this, ctx, job = claim->job, gate = claim->gate] {
      (void)postTreeJob(ctx, job, gate);
    });
  }
  return {};
}

// Posts nothing, so neither the write gate nor a missing tree route stands in its way; only a
// hidden route does.
base::Expected<> App::dismissTerminalSession(const std::string& id,
                                             const base::Context& admission) {
  base::Expected<> done;
  {
    std::lock_guard lock(mu_);
    if (terminalAdmissionLocked(admission).Done()) return base::Fail(errTerminalsHidden);
    done = tree_.actions.Dismiss(id);
  }
  if (done) push();
  return done;
}

// Copies what it needs under the lock and then reads the sources without it, so a slow read does
// not hold up the app.
base::Expected<std::vector<std::string>> App::terminalWorktreeSources(
    const std::string& id, const base::Context& admission) {
  base::Context ctx;
  bool missing = false;
  base::Expected<terminaltree::WorkstationName> ws;
  {
    std::lock_guard lock(mu_);
    ctx = terminalAdmissionLocked(admission);
    missing = tree_.missing;
    static const terminaltree::TreeRows none;
    const api::TerminalTree* answer = tree_.answer();
    ws = terminaltree::WorkstationRow(answer ? answer->Rows : none, id);
  }
  if (ctx.Done()) return base::Fail(errTerminalsHidden);
  if (missing) return base::Fail(terminaltree::refusal(kTreeMissing));
  if (!ws) return base::Fail(ws.error());
  return terminaltree::ReadSources(ctx, ws->Namespace, ws->Name);
}

// A failed spawn has two meanings, told apart by asked. If ClaimSender was consulted and declined,
// a sender is running and will take this move. If it was never consulted, the task was refused and
// the move is not sent. The flag is a local captured by reference, so spawn has to consult the
// callback before it returns.
void App::startMoveSender(const std::string& name) {
  bool asked = false;
  const bool started = spawn([this] { sendTreeMoves(); },
                             [this, &asked] {
                               asked = true;
                               return tree_.actions.ClaimSender();
                             });
  // Declined: a running sender sends this move too.
  if (!started && !asked) {
    base::Logf("bridge {}: work dropped, the app is shutting down", name);
  }
}

// Handles one move per pass and waits in postTreeJob for its answer before taking the next, which
// is what keeps moves in order.
void App::sendTreeMoves() {
  for (;;) {
    std::shared_ptr<terminaltree::Job> job;
    qm::WriteGate gate;
    bool dropped = false;
    {
      std::lock_guard lock(mu_);
      job = tree_.actions.NextMove();
      if (!job) return;
      gate = gate_;
      if (!job->Admission || job->Admission->Done()) {
        // The move was already drawn, so dropping it is followed by a push that shows the tree
        // without it. With two moves queued and the route hidden during the first, the first
        // completes and the second ends here.
        tree_.actions.DropMove(job);
        dropped = true;
      }
    }
    if (dropped) {
      push();
      continue;
    }
    (void)postTreeJob(*job->Admission, job, gate);
  }
}

// Called before and after the listing to bracket it with two status reads. The first is made only
// while actions are pending, the second only if the first was made, the listing succeeded and it
// would settle something, so an ordinary refresh costs no extra request.
void App::readTerminalStatus(fleetRead& read, bool after) {
  bool need = false;
  {
    std::lock_guard lock(mu_);
    need = after ? read.statusBefore && read.terminalRes.OK() &&
                       tree_.actions.Settles(read.terminals)
                 : tree_.actions.Pending();
  }
  if (!need) return;
  qm::AuthStatus status = fleetReaders_.readStatus(read.ctx);
  (after ? read.statusAfter : read.statusBefore) = std::move(status);
}

// Tells the pending actions how far this read can be believed: a missing row proves a session gone
// only where the listing was complete.
void App::settleTerminalTreeLocked(std::uint64_t gen, const fleetRead& read) {
  terminaltree::Complete complete;
  // Local rows also count as complete when there are no local sessions to read.
  complete.Local = read.localRead && read.localRes.OK() ? true : !localSessionsLocked();
  std::vector<TerminalSession> listed = terminalRows_;
  if (!read.terminalRes.OK()) {
    // The workstation listing failed, so only the local rows are offered for settling.
    listed = terminaltree::SplitLocal(terminalRows_).second;
    complete.Workstations = false;
  } else {
    // Both status reads have to agree with the listing; one alone would miss a change on its other
    // side.
    complete.Workstations = read.statusBefore && read.statusAfter &&
                            qm::ListingComplete(read.terminalRes, *read.statusBefore) &&
                            qm::ListingComplete(read.terminalRes, *read.statusAfter);
  }
  tree_.actions.SettleWith(gen, listed, complete);
  std::vector<TerminalSession> fresh;
  if (read.terminalRes.OK()) fresh = read.terminals;
  if (read.localRead && read.localRes.OK()) {
    fresh.insert(fresh.end(), read.locals.begin(), read.locals.end());
  }
  // A tree overtaken by a newer one has another generation than appliedGen. Its section is then
  // passed as empty, so it settles no move as a tree that was applied.
  const bool treeApplied =
      read.treeRead && !read.treeErr && read.tree && read.treeGen == tree_.appliedGen;
  tree_.actions.SettleMoves(gen, treeApplied ? read.treeSection : std::string(), fresh,
                            terminalRows_);
}

}  // namespace qm::bridge
