// The move queue: moves are queued against the order the user sees, posted
// by one sender at a time, and retired once a later read shows them.
#include <algorithm>
#include <string>

#include "desktop/internal/bridge/terminaltree/actions.h"
#include "desktop/internal/bridge/terminaltree/move_order.h"
#include "desktop/internal/bridge/terminaltree/tree_rows.h"

namespace qm::terminaltree {
namespace {

bool inSessions(const Sessions& sessions, const TerminalKey& k) {
  return std::any_of(sessions.begin(), sessions.end(),
                     [&](const TerminalSession& s) { return s.Key() == k; });
}

}  // namespace

// Moves in every state are included, answered ones too, so a row keeps its new place until
// SettleMoves retires the move. Queue order matters, as each target was chosen from the order the
// earlier ones give. Moves without a neighbour have an empty target and are left out.
std::vector<target> Actions::sessionTargets() const {
  std::vector<target> out;
  for (const std::shared_ptr<move>& m : moves_) {
    if (!m->pane && !m->to.to.empty()) out.push_back(m->to);
  }
  return out;
}

std::vector<target> Actions::paneTargets(const TerminalKey& k) const {
  std::vector<target> out;
  for (const std::shared_ptr<move>& m : moves_) {
    if (m->pane && m->key == k && !m->to.to.empty()) out.push_back(m->to);
  }
  return out;
}

// Gives an empty list when k is not listed. queueMove then finds no pane in it and leaves the
// target empty.
std::vector<std::string> Actions::paneOrder(const Sessions& listed, const TerminalKey& k) const {
  for (const TerminalSession& s : listed) {
    if (s.Key() != k) continue;
    std::vector<std::string> names;
    names.reserve(s.Panes.size());
    for (const TerminalPane& p : s.Panes) names.push_back(p.Name);
    return movePanes(std::move(names), sameName, paneTargets(k));
  }
  return {};
}

// Refusals come before anything is changed, so a refused request leaves the queue and the row's
// note as they were. A move without a neighbour is not refused: it is queued with an empty target
// and is posted, but changes nothing drawn.
JobOr Actions::queueMove(const TreeRows& rows, const Sessions& listed, const TerminalKey& k,
                         const api::TerminalTreeActionRequest& req, const std::string& pane,
                         bool forward) {
  const std::string id = RowID(k);
  std::optional<std::size_t> i = indexOf(rows, id);
  if (!i) return base::Fail(refusal(kRowGone));
  // Earlier moves of the same row do not refuse: moves queue behind one
  // another.
  if (busy(rows, *i)) return base::Fail(refusal(kRowBusy));

  auto m = std::make_shared<move>();
  m->key = k;
  m->pane = req.Action == "movePaneForward" || req.Action == "movePaneBack";
  if (m->pane) {
    // The prefix keeps a session's pane moves in a group apart from session moves, so a refusal in
    // one does not drop the other.
    m->group = "panes:" + id;
    std::vector<std::string> order = paneOrder(listed, k);
    auto a = std::find(order.begin(), order.end(), pane);
    if (a != order.end()) {
      // The arithmetic is signed because stepping back from the first pane gives -1, which the
      // range check rejects. In "1", "2", "3", pane "1" going forward gives 1, so the target is
      // "1" after "2".
      const long at = a - order.begin() + (forward ? 1 : -1);
      if (at >= 0 && at < static_cast<long>(order.size())) {
        m->to = {pane, order[static_cast<std::size_t>(at)], forward};
      }
    }
  } else {
    // The target is computed from the tree with the earlier moves applied,
    // so a second press moves on from where the first put the row.
    TreeRows drawn = drawMoves(rows, sessionTargets());
    std::optional<std::size_t> a = indexOf(drawn, id);
    if (a) {
      // Session moves under one parent share its id as their group, which endMove uses to find
      // followers. For a row without a parent the group stays empty.
      if (std::optional<std::size_t> p = parentOf(drawn, *a)) m->group = drawn[*p].ID;
      if (std::optional<std::size_t> b = siblingBeside(drawn, static_cast<long>(*a), forward)) {
        m->to = {id, drawn[*b].ID, forward};
      }
    }
  }
  // A finished note of the row gives way to the new move. An entry still running is kept.
  if (auto note = rows_.find(id); note != rows_.end() && !note->second.running) rows_.erase(note);

  auto job = std::make_shared<Job>();
  job->Req = req;
  job->row = id;
  job->move_ = m;
  job->queued = true;
  // Set before m is moved into the queue, since m is empty afterwards. NextMove, DropMove and
  // endMove all go through this pointer.
  m->job = job;
  moves_.push_back(std::move(m));
  return job;
}

// Grants the claim to one caller until NextMove finds nothing queued. Without a queued move there
// is no claim, so sending_ is not left set with no one to clear it.
bool Actions::ClaimSender() {
  if (sending_) return false;
  if (std::none_of(moves_.begin(), moves_.end(), [](const std::shared_ptr<move>& m) {
        return m->state == moveState::moveQueued;
      })) {
    return false;
  }
  sending_ = true;
  return true;
}

// The sender has to call this until it returns null, because that call releases the claim. A move
// queued while another is being posted is picked up by the next call.
std::shared_ptr<Job> Actions::NextMove() {
  for (const std::shared_ptr<move>& m : moves_) {
    if (m->state != moveState::moveQueued) continue;
    m->state = moveState::moveSent;
    return m->job;
  }
  sending_ = false;
  return nullptr;
}

// Removes the move without a note and leaves the claim alone, so the sender still goes on to
// NextMove.
void Actions::DropMove(const std::shared_ptr<Job>& j) {
  std::erase_if(moves_, [&](const std::shared_ptr<move>& m) { return m->job == j; });
}

void Actions::endMove(const std::shared_ptr<move>& m, const TreeOutcome& out, std::uint64_t gen) {
  // A move dropped while its request was under way is ignored here, or its answer would overwrite
  // whatever the row is doing now.
  if (std::find(moves_.begin(), moves_.end(), m) == moves_.end()) return;
  if (out.Result) {
    // The move stays in the queue and stays drawn. Its generation tells SettleMoves which reads
    // are too early to show it.
    m->state = moveState::moveAnswered;
    m->ended = gen;
    return;
  }
  // The queued followers of the group were aimed from the order this move
  // would have made, so they go with it.
  std::erase_if(moves_, [&](const std::shared_ptr<move>& other) {
    return other == m || (other->group == m->group && other->state == moveState::moveQueued);
  });
  // Uses m after the erase above, so the caller must hold its own pointer and not pass the element
  // inside moves_.
  rows_[m->job->row] = {
      .running = false, .closes = false, .sentence = out.Sentence, .session = m->key};
}

void Actions::SettleMoves(std::uint64_t gen, const std::string& tree, const Sessions& listed,
                          const Sessions& kept) {
  std::erase_if(moves_, [&](const std::shared_ptr<move>& m) {
    // Only a read with a higher generation counts. A move that ended at 5 survives a read at 5 and
    // can be retired at 6.
    if (m->state != moveState::moveAnswered || m->ended >= gen) return false;
    if (m->pane) {
      // A pane move goes once its session is listed. If the session is missing from the read but
      // still in kept, the move waits; if it is in neither, nothing is left to reorder.
      if (inSessions(listed, m->key)) return true;
      return !inSessions(kept, m->key);
    }
    // An empty tree name retires no session move. A job without a Section is retired by a read of
    // any named tree.
    if (tree.empty()) return false;
    return m->job->Section.empty() || m->job->Section == tree;
  });
}

// Takes the first session move in queue order that has a Section. Pane moves are passed over, as
// SettleMoves does not compare theirs.
std::string Actions::MoveSection() const {
  for (const std::shared_ptr<move>& m : moves_) {
    if (!m->pane && !m->job->Section.empty()) return m->job->Section;
  }
  return "";
}

}  // namespace qm::terminaltree
