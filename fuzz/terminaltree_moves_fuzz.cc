// Drives the pending-move orderings of the terminal tree with rows and
// targets built from raw bytes, and checks what the drawing relies on:
// every result is a permutation of its input, a moved block keeps its
// subtree together and in order, and the "moveUp"/"moveDown" entries stay
// with the sibling positions, not with the sessions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/bridge/terminaltree/move_order.h"
#include "desktop/internal/bridge/terminaltree/tree_rows.h"

namespace {

using qm::api::TerminalTreeRow;
using qm::terminaltree::target;
using qm::terminaltree::TreeRows;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> moveEntries(const std::vector<std::string>& menu) {
  std::vector<std::string> out;
  for (const std::string& e : menu) {
    if (e == "moveUp" || e == "moveDown") out.push_back(e);
  }
  return out;
}

std::vector<std::string> ids(const TreeRows& rows) {
  std::vector<std::string> out;
  for (const TerminalTreeRow& r : rows) out.push_back(r.ID);
  return out;
}

// The same rows in another order, menus aside.
void checkPermutation(const TreeRows& in, const TreeRows& out) {
  check(in.size() == out.size());
  std::vector<std::string> a = ids(in), b = ids(out);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  check(a == b);
  std::map<std::string, const TerminalTreeRow*> byID;
  for (const TerminalTreeRow& r : in) byID[r.ID] = &r;
  for (const TerminalTreeRow& r : out) {
    const TerminalTreeRow& was = *byID[r.ID];
    check(r.Level == was.Level && r.Kind == was.Kind && r.Fixed == was.Fixed);
  }
}

// Each parent's movable children offer, position by position, the move
// entries its children offered before.
void checkMoveEntries(const TreeRows& in, const TreeRows& out) {
  std::vector<std::string> groups = {""};
  for (const TerminalTreeRow& r : in) groups.push_back(r.ID);
  for (const std::string& g : groups) {
    std::vector<std::size_t> before = qm::terminaltree::siblingsUnder(in, g);
    std::vector<std::size_t> after = qm::terminaltree::siblingsUnder(out, g);
    check(before.size() == after.size());
    for (std::size_t k = 0; k < before.size(); ++k) {
      check(moveEntries(in[before[k]].Menu) == moveEntries(out[after[k]].Menu));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  static const char* const kKinds[] = {"session", "session", "session", "workstation", "other"};
  static const char* const kEntries[] = {"moveUp", "moveDown", "close"};
  TreeRows rows;
  const std::size_t n = in.next() % 48;
  int level = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = in.next();
    // A child is at most one deeper than the row above it.
    level = std::min(level + 1, static_cast<int>(b % 4));
    TerminalTreeRow row{
        .ID = "r" + std::to_string(i), .Kind = kKinds[(b >> 2) % 5], .Level = level};
    row.Fixed = (b & 0x80) != 0 && (b & 0x40) != 0;
    const std::uint8_t menu = in.next();
    for (int e = 0; e < 3; ++e) {
      if (menu & (1 << e)) row.Menu.push_back(kEntries[(e + menu / 8) % 3]);
    }
    rows.push_back(std::move(row));
  }
  auto pick = [&]() -> std::string {
    if (rows.empty()) return "none";
    const std::uint8_t b = in.next();
    return b == 0xff ? "none" : rows[b % rows.size()].ID;
  };
  std::vector<target> targets;
  const std::size_t t = in.next() % 24;
  for (std::size_t k = 0; k < t && !in.empty(); ++k) {
    std::string row = pick();
    std::string to = pick();
    targets.push_back({row, to, (in.next() & 1) != 0});
  }

  TreeRows drawn = qm::terminaltree::drawMoves(rows, targets);
  checkPermutation(rows, drawn);
  checkMoveEntries(rows, drawn);

  for (const target& tg : targets) {
    std::optional<std::size_t> i = qm::terminaltree::indexOf(rows, tg.row);
    if (!i) continue;
    TreeRows moved = qm::terminaltree::moveBlock(rows, *i, tg.to, tg.after);
    checkPermutation(rows, moved);
    // The block comes out whole and in order.
    const std::size_t end = qm::terminaltree::subtreeEnd(rows, *i);
    std::optional<std::size_t> at = qm::terminaltree::indexOf(moved, tg.row);
    check(at.has_value() && *at + (end - *i) <= moved.size());
    for (std::size_t k = 0; k < end - *i; ++k) check(moved[*at + k].ID == rows[*i + k].ID);
  }

  std::vector<std::string> panes;
  for (std::size_t k = 0; k < rows.size() % 9; ++k) panes.push_back("r" + std::to_string(k));
  std::vector<std::string> order = panes;
  for (const target& tg : targets) {
    std::vector<std::string> next =
        qm::terminaltree::movePanes(order, qm::terminaltree::sameName, {tg});
    std::vector<std::string> a = next, b = order;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    check(a == b);
    auto row = std::find(next.begin(), next.end(), tg.row);
    auto to = std::find(next.begin(), next.end(), tg.to);
    if (row != next.end() && to != next.end() && row != to) {
      // The moved pane stands right beside the one it passed.
      check(tg.after ? row == to + 1 : row + 1 == to);
    }
    order = std::move(next);
  }
  return 0;
}
