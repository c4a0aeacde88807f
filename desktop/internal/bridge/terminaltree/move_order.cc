// Rows and panes in the order pending moves give them.
#include "desktop/internal/bridge/terminaltree/move_order.h"

#include <map>
#include <utility>

#include "desktop/internal/bridge/terminaltree/row_order.h"
#include "desktop/internal/bridge/terminaltree/tree_rows.h"

namespace qm::terminaltree {
namespace {

// A row of kind "session" that is Fixed neither moves nor counts as a neighbour. The "new session"
// row at the end of a workstation is such a row, so the last real session has nothing after it.
bool movable(const api::TerminalTreeRow& row) { return row.Kind == "session" && !row.Fixed; }

bool isMoveEntry(const std::string& entry) { return entry == "moveUp" || entry == "moveDown"; }

// A template so that the same rules run on plain TreeRows and on the RowOrder that applyMoves is
// still changing.
template <class Rows>
bool siblingsIn(const Rows& rows, std::size_t i, std::size_t j) {
  if (!movable(rows[i]) || !movable(rows[j]) || rows[i].Level != rows[j].Level) return false;
  std::optional<std::size_t> pi = parentOf(rows, i);
  std::optional<std::size_t> pj = parentOf(rows, j);
  // Two rows without a parent are siblings of each other. A row with a parent and one without are
  // not, even at equal levels.
  if (!pi || !pj) return !pi && !pj;
  return rows[*pi].ID == rows[*pj].ID;
}

template <class Rows>
std::optional<std::size_t> siblingBesideIn(const Rows& rows, long i, bool forward) {
  if (i < 0 || static_cast<std::size_t>(i) >= rows.size()) return std::nullopt;
  const auto at = static_cast<std::size_t>(i);
  if (forward) {
    // subtreeEnd skips the children of the row. With s1 at 1 and its child at 2, j is 3, the next
    // row at the same level or above. That row may still be fixed or under another parent, which
    // siblingsIn rules out.
    std::size_t j = subtreeEnd(rows, at);
    if (j < rows.size() && siblingsIn(rows, at, j)) return j;
    return std::nullopt;
  }
  // Walking back, deeper rows belong to an earlier sibling's subtree and are passed over, while a
  // shallower row is the parent and ends the search. From s2 at 3, row 2 is deeper and row 1 is
  // the answer. The j-- > 0 form stops at zero without wrapping the unsigned index.
  for (std::size_t j = at; j-- > 0;) {
    if (rows[j].Level < rows[at].Level) return std::nullopt;
    if (rows[j].Level > rows[at].Level) continue;
    if (siblingsIn(rows, at, j)) return j;
    return std::nullopt;
  }
  return std::nullopt;
}

// The movable rows under each of groups (parent ids, "" for top level), in
// one pass.
template <class Rows>
std::map<std::string, std::vector<std::size_t>> siblingsUnderEach(
    const Rows& rows, const std::set<std::string>& groups) {
  std::map<std::string, std::vector<std::size_t>> out;
  // Creates an empty list for each wanted group, so the find below can tell wanted parents from
  // others and a group without movable rows still has an entry.
  for (const std::string& g : groups) out[g];
  std::vector<std::size_t> stack;  // the chain of rows above, by level
  // Popping rows at the same or a deeper level leaves the parent on top. At s2 the chain ws1, s1,
  // c1 shrinks to ws1.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    while (!stack.empty() && rows[stack.back()].Level >= rows[i].Level) stack.pop_back();
    if (movable(rows[i])) {
      auto it = out.find(stack.empty() ? std::string() : rows[stack.back()].ID);
      if (it != out.end()) it->second.push_back(i);
    }
    // Rows that cannot move are pushed too, since a workstation row is the parent of its sessions.
    stack.push_back(i);
  }
  return out;
}

}  // namespace

bool siblings(const TreeRows& rows, std::size_t i, std::size_t j) { return siblingsIn(rows, i, j); }

std::optional<std::size_t> siblingBeside(const TreeRows& rows, long i, bool forward) {
  return siblingBesideIn(rows, i, forward);
}

std::vector<std::size_t> siblingsUnder(const TreeRows& rows, const std::string& group) {
  return std::move(siblingsUnderEach(rows, {group})[group]);
}

std::vector<std::string> withMoves(const std::vector<std::string>& menu,
                                   const std::vector<std::string>& place) {
  std::vector<std::string> out;
  std::vector<std::string> moves;
  for (const std::string& entry : place) {
    if (isMoveEntry(entry)) moves.push_back(entry);
  }
  bool inserted = false;
  for (const std::string& entry : menu) {
    if (!isMoveEntry(entry)) {
      out.push_back(entry);
    } else if (!inserted) {
      // All of place's move entries go in where menu had its first one. Later move entries of menu
      // are dropped, so none appears twice.
      out.insert(out.end(), moves.begin(), moves.end());
      inserted = true;
    }
  }
  if (!inserted) out.insert(out.end(), moves.begin(), moves.end());
  return out;
}

TreeRows moveBlock(const TreeRows& rows, std::size_t i, const std::string& to, bool after) {
  RowOrder order(rows);
  if (!order.MoveBlock(i, to, after)) return rows;
  return order.Rows();
}

MovedRows applyMoves(const TreeRows& rows, const std::vector<target>& targets) {
  MovedRows moved{RowOrder(rows), {}};
  RowOrder& order = moved.order;
  std::set<std::string> touched;
  for (const target& t : targets) {
    // Positions are looked up again for each target, because the moves before it may have shifted
    // both rows.
    std::optional<std::size_t> i = order.Find(t.row);
    std::optional<std::size_t> j = order.Find(t.to);
    // Checked against the order so far. A target whose rows are gone or no longer siblings is
    // skipped, and the later ones still apply.
    if (!i || !j || *i == *j || !siblingsIn(order, *i, *j)) continue;
    std::optional<std::size_t> p = parentOf(order, *i);
    // The parent is taken before the block moves, while index i is still valid. A move among
    // siblings does not change the parent.
    touched.insert(p ? order[*p].ID : std::string());
    order.MoveBlock(*i, t.to, t.after);
  }
  if (touched.empty()) return moved;
  // The move entries belong to places among the siblings, not to sessions:
  // the session a move puts first offers what the first place offered.
  auto before = siblingsUnderEach(rows, touched);
  auto now = siblingsUnderEach(order, touched);
  for (const std::string& group : touched) {
    const std::vector<std::size_t>& old = before[group];
    const std::vector<std::size_t>& at = now[group];
    // Guards the indexing of old below: without equal counts, places before and after cannot be
    // paired.
    if (old.size() != at.size()) continue;
    for (std::size_t k = 0; k < at.size(); ++k) {
      // With s2 moved before s1, old is 1, 3, 4 and at is 1, 2, 4. So s2, now at 1, gets the move
      // entries s1 had there and keeps its own other entries.
      moved.menus.emplace_back(at[k], withMoves(order[at[k]].Menu, rows[old[k]].Menu));
    }
  }
  return moved;
}

TreeRows drawMoves(const TreeRows& rows, const std::vector<target>& targets) {
  if (targets.empty()) return rows;
  MovedRows moved = applyMoves(rows, targets);
  TreeRows out = moved.order.Rows();
  // The menu positions refer to the moved order, so they fit out and not the original rows.
  for (auto& [at, menu] : moved.menus) out[at].Menu = std::move(menu);
  return out;
}

}  // namespace qm::terminaltree
