// Rows and panes in the order pending moves give them.
#include "desktop/internal/bridge/terminaltree/move_order.h"

#include <set>
#include <utility>

#include "desktop/internal/bridge/terminaltree/tree_rows.h"

namespace qm::terminaltree {
namespace {

bool movable(const api::TerminalTreeRow& row) { return row.Kind == "session" && !row.Fixed; }

bool isMoveEntry(const std::string& entry) { return entry == "moveUp" || entry == "moveDown"; }

// The parent index of every row, in one pass.
std::vector<std::optional<std::size_t>> parents(const TreeRows& rows) {
  std::vector<std::optional<std::size_t>> out(rows.size());
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    while (!stack.empty() && rows[stack.back()].Level >= rows[i].Level) stack.pop_back();
    if (!stack.empty()) out[i] = stack.back();
    stack.push_back(i);
  }
  return out;
}

}  // namespace

bool siblings(const TreeRows& rows, std::size_t i, std::size_t j) {
  if (!movable(rows[i]) || !movable(rows[j]) || rows[i].Level != rows[j].Level) return false;
  std::optional<std::size_t> pi = parentOf(rows, i);
  std::optional<std::size_t> pj = parentOf(rows, j);
  if (!pi || !pj) return !pi && !pj;
  return rows[*pi].ID == rows[*pj].ID;
}

std::optional<std::size_t> siblingBeside(const TreeRows& rows, long i, bool forward) {
  if (i < 0 || static_cast<std::size_t>(i) >= rows.size()) return std::nullopt;
  const auto at = static_cast<std::size_t>(i);
  if (forward) {
    std::size_t j = subtreeEnd(rows, at);
    if (j < rows.size() && siblings(rows, at, j)) return j;
    return std::nullopt;
  }
  for (std::size_t j = at; j-- > 0;) {
    if (rows[j].Level < rows[at].Level) return std::nullopt;
    if (rows[j].Level > rows[at].Level) continue;
    if (siblings(rows, at, j)) return j;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::size_t> siblingsUnder(const TreeRows& rows, const std::string& group) {
  std::vector<std::optional<std::size_t>> parent = parents(rows);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!movable(rows[i])) continue;
    const std::string& id = parent[i] ? rows[*parent[i]].ID : std::string();
    if (id == group) out.push_back(i);
  }
  return out;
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
      out.insert(out.end(), moves.begin(), moves.end());
      inserted = true;
    }
  }
  if (!inserted) out.insert(out.end(), moves.begin(), moves.end());
  return out;
}

// moveBlock on rows itself, by rotation: rows are large, so they are moved,
// never copied. False when to is missing or inside the block.
bool moveBlockInPlace(TreeRows& rows, std::size_t i, const std::string& to, bool after) {
  if (i >= rows.size()) return false;
  const std::size_t end = subtreeEnd(rows, i);
  auto outside = [&](std::size_t k) { return k < i || k >= end; };
  std::optional<std::size_t> j;
  for (std::size_t k = 0; k < rows.size() && !j; ++k) {
    if (outside(k) && rows[k].ID == to) j = k;
  }
  if (!j) return false;
  // Where the block goes, skipping the block itself as if it were taken out.
  std::size_t at = *j;
  if (after) {
    at = *j + 1;
    while (at < rows.size() && (!outside(at) || rows[at].Level > rows[*j].Level)) ++at;
  }
  auto b = rows.begin();
  if (at < i) {
    std::rotate(b + static_cast<long>(at), b + static_cast<long>(i), b + static_cast<long>(end));
  } else if (at > end) {
    std::rotate(b + static_cast<long>(i), b + static_cast<long>(end), b + static_cast<long>(at));
  }
  return true;
}

TreeRows moveBlock(const TreeRows& rows, std::size_t i, const std::string& to, bool after) {
  TreeRows out = rows;
  moveBlockInPlace(out, i, to, after);
  return out;
}

TreeRows drawMoves(const TreeRows& rows, const std::vector<target>& targets) {
  if (targets.empty()) return rows;
  TreeRows out = rows;
  std::set<std::string> touched;
  for (const target& t : targets) {
    std::optional<std::size_t> i = indexOf(out, t.row);
    std::optional<std::size_t> j = indexOf(out, t.to);
    if (!i || !j || *i == *j || !siblings(out, *i, *j)) continue;
    std::optional<std::size_t> p = parentOf(out, *i);
    touched.insert(p ? out[*p].ID : std::string());
    moveBlockInPlace(out, *i, t.to, t.after);
  }
  // The move entries belong to places among the siblings, not to sessions:
  // the session a move puts first offers what the first place offered.
  for (const std::string& group : touched) {
    std::vector<std::size_t> before = siblingsUnder(rows, group);
    std::vector<std::size_t> now = siblingsUnder(out, group);
    if (before.size() != now.size()) continue;
    for (std::size_t k = 0; k < now.size(); ++k) {
      out[now[k]].Menu = withMoves(out[now[k]].Menu, rows[before[k]].Menu);
    }
  }
  return out;
}

}  // namespace qm::terminaltree
