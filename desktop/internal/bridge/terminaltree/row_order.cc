// Moving blocks of rows by permuting their positions.
#include "desktop/internal/bridge/terminaltree/row_order.h"

#include <algorithm>
#include <numeric>

#include "desktop/internal/bridge/terminaltree/tree_rows.h"

namespace qm::terminaltree {

namespace {
// Keeps a list of rows in a changing order through two index arrays that are inverses of each
// other: order_ maps a position to a row index and pos_ maps it back. MoveBlock looks up its
// target through the id chains, rotates one slice of order_ and repairs pos_ for that slice, so
// later lookups see the new positions. Rows copies the result out.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
}  // namespace

RowOrder::RowOrder(const TreeRows& rows)
    : rows_(rows), order_(rows.size()), pos_(rows.size()), nextOf_(rows.size(), kNone) {
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  std::iota(pos_.begin(), pos_.end(), std::size_t{0});
  firstOf_.reserve(rows.size());
  std::unordered_map<std::string_view, std::size_t> lastOf;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The keys are views into the rows' own ids, so those strings must stay unchanged. For ids a,
    // b, a, a the chain from index 0 runs 0, 2, 3.
    auto [it, fresh] = firstOf_.try_emplace(rows[i].ID, i);
    if (fresh) continue;
    // A repeated id: chain it behind the previous one.
    auto [last, seen] = lastOf.try_emplace(rows[i].ID, it->second);
    nextOf_[last->second] = i;
    last->second = i;
  }
}

std::optional<std::size_t> RowOrder::Find(std::string_view id, std::size_t skipFrom,
                                          std::size_t skipTo) const {
  auto it = firstOf_.find(id);
  if (it == firstOf_.end()) return std::nullopt;
  std::optional<std::size_t> best;
  // The chain follows the original indices, which moves may have put in another order, so the
  // whole chain is searched for the lowest position.
  for (std::size_t index = it->second; index != kNone; index = nextOf_[index]) {
    const std::size_t p = pos_[index];
    if (p >= skipFrom && p < skipTo) continue;
    if (!best || p < *best) best = p;
  }
  return best;
}

bool RowOrder::MoveBlock(std::size_t i, std::string_view to, bool after) {
  if (i >= size()) return false;
  const std::size_t end = subtreeEnd(*this, i);
  std::optional<std::size_t> j = Find(to, i, end);
  if (!j) return false;
  // Where the block goes, skipping the block itself as if it were taken out.
  std::size_t at = *j;
  if (after) {
    const int level = (*this)[*j].Level;
    at = *j + 1;
    while (at < size() && ((at >= i && at < end) || (*this)[at].Level > level)) ++at;
  }
  auto b = order_.begin();
  std::size_t from = 0;
  std::size_t until = 0;
  // When at equals end the block already stands in place: the range stays empty and the call still
  // returns true.
  if (at < i) {
    std::rotate(b + static_cast<long>(at), b + static_cast<long>(i), b + static_cast<long>(end));
    from = at;
    until = end;
  } else if (at > end) {
    std::rotate(b + static_cast<long>(i), b + static_cast<long>(end), b + static_cast<long>(at));
    from = i;
    until = at;
  }
  for (std::size_t p = from; p < until; ++p) pos_[order_[p]] = p;
  return true;
}

TreeRows RowOrder::Rows() const {
  TreeRows out;
  out.reserve(order_.size());
  for (std::size_t index : order_) out.push_back(rows_[index]);
  return out;
}

}  // namespace qm::terminaltree
