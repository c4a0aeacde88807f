// The order the user sees while moves wait for the daemon: sessions moved
// among their siblings in the tree and panes moved within a strip.
//
//   // Session row "session/a/s2" drawn after its sibling "session/a/s3":
//   TreeRows drawn = terminaltree::drawMoves(rows, {{"session/a/s2", "session/a/s3", true}});
//   // Pane "1" put before pane "3":
//   auto names = terminaltree::movePanes(std::vector<std::string>{"1", "2", "3"},
//                                        terminaltree::sameName, {{"1", "3", false}});
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_MOVE_ORDER_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_MOVE_ORDER_H_

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/terminaltree/actions.h"
#include "desktop/internal/bridge/terminaltree/row_order.h"

namespace qm::terminaltree {

// The name of a pane given by its name.
inline const std::string& sameName(const std::string& name) { return name; }

// panes with each target applied in order: the element named t.row is put
// before the element named t.to, or just after it when t.after. Targets
// naming a missing element, or one element twice, are skipped.
template <class T, class NameOf>
std::vector<T> movePanes(std::vector<T> panes, const NameOf& nameOf,
                         const std::vector<target>& targets) {
  auto named = [&](const std::string& name) {
    return std::find_if(panes.begin(), panes.end(), [&](const T& p) { return nameOf(p) == name; });
  };
  for (const target& t : targets) {
    auto i = named(t.row);
    auto j = named(t.to);
    if (i == panes.end() || j == panes.end() || i == j) continue;
    T element = std::move(*i);
    panes.erase(i);
    auto at = named(t.to);
    if (t.after) ++at;
    panes.insert(at, std::move(element));
  }
  return panes;
}

// The order pending session moves give rows, and the menus that change
// with it, by position in that order.
struct MovedRows {
  RowOrder order;
  std::vector<std::pair<std::size_t, std::vector<std::string>>> menus;
};
MovedRows applyMoves(const TreeRows& rows, const std::vector<target>& targets);

// rows with each session target applied in order, moving whole subtrees;
// the "moveUp"/"moveDown" menu entries stay with the sibling positions.
TreeRows drawMoves(const TreeRows& rows, const std::vector<target>& targets);

// rows with the block of rows[i] (the row and its subtree) put before row
// to, or after to's subtree when after. rows unchanged when to is missing
// or inside the block.
TreeRows moveBlock(const TreeRows& rows, std::size_t i, const std::string& to, bool after);

// Two movable session rows at one level under one parent.
bool siblings(const TreeRows& rows, std::size_t i, std::size_t j);

// The sibling just after (forward) or before rows[i]; none when i is
// negative or there is none.
std::optional<std::size_t> siblingBeside(const TreeRows& rows, long i, bool forward);

// The indexes of the movable session rows whose parent's id is group (empty
// for rows without a parent), in order.
std::vector<std::size_t> siblingsUnder(const TreeRows& rows, const std::string& group);

// menu with its "moveUp"/"moveDown" entries replaced by those of place.
std::vector<std::string> withMoves(const std::vector<std::string>& menu,
                                   const std::vector<std::string>& place);

}  // namespace qm::terminaltree

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_MOVE_ORDER_H_
