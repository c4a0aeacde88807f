// Tree rows in a changing order without moving the rows themselves: moves
// permute positions, and the rows are copied once, in their final order.
// Rows are large (menus, strips, a dozen texts), so drawing the pending
// moves over a big tree must not shuffle them around.
//
//   RowOrder order(rows);
//   order.MoveBlock(*order.Find(id), to, /*after=*/true);
//   TreeRows drawn = order.Rows();
//
// Thread-safety: a plain value over rows, which must outlive it.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_ROW_ORDER_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_ROW_ORDER_H_

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/internal/bridge/terminaltree/actions.h"

namespace qm::terminaltree {

class RowOrder {
 public:
  explicit RowOrder(const TreeRows& rows);

  std::size_t size() const { return order_.size(); }
  // The row at position p.
  const api::TerminalTreeRow& operator[](std::size_t p) const { return rows_[order_[p]]; }

  // The first position holding id, skipping positions in [skipFrom, skipTo).
  std::optional<std::size_t> Find(std::string_view id, std::size_t skipFrom = 0,
                                  std::size_t skipTo = 0) const;
  // The block at i (the row and its subtree) put before row to, or after
  // to's subtree when after. False, and nothing moved, when to is missing
  // or only inside the block.
  bool MoveBlock(std::size_t i, std::string_view to, bool after);
  // The rows in their current order.
  TreeRows Rows() const;

 private:
  const TreeRows& rows_;
  // Position -> index into rows_, and back.
  std::vector<std::size_t> order_;
  std::vector<std::size_t> pos_;
  // The first index of each id, and the next index with the same id (ids
  // may repeat in a tree the daemon sent).
  std::unordered_map<std::string_view, std::size_t> firstOf_;
  std::vector<std::size_t> nextOf_;
};

}  // namespace qm::terminaltree

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_ROW_ORDER_H_
