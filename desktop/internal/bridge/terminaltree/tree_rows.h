// Small lookups over a list of tree rows shared by the package's files.
//
//   std::optional<std::size_t> i = terminaltree::indexOf(rows, id);
//   std::optional<std::size_t> p = terminaltree::parentOf(rows, *i);
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_TREE_ROWS_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_TREE_ROWS_H_

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "pkg/api/terminal_tree.h"

namespace qm::terminaltree {

// The index of the first row with id; none when absent.
template <class R>
std::optional<std::size_t> indexOf(const std::vector<R>& rows, std::string_view id) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ID == id) return i;
  }
  return std::nullopt;
}

// The nearest row above rows[i] whose level is lower; none at top level.
// Rows: a vector of rows, or any list of them with size() and [].
template <class Rows>
std::optional<std::size_t> parentOf(const Rows& rows, std::size_t i) {
  for (std::size_t j = i; j-- > 0;) {
    if (rows[j].Level < rows[i].Level) return j;
  }
  return std::nullopt;
}

// One past the last row of rows[i]'s subtree: the first following row whose
// level is not deeper than rows[i]'s.
template <class Rows>
std::size_t subtreeEnd(const Rows& rows, std::size_t i) {
  std::size_t j = i + 1;
  while (j < rows.size() && rows[j].Level > rows[i].Level) ++j;
  return j;
}

}  // namespace qm::terminaltree

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_TREE_ROWS_H_
