// What one fold leaves for the next, so that a row whose inputs did not
// change is taken over from the previous page instead of folded again.
//
//   FoldMemo memo;
//   Page page = Fold(in, {}, &memo);
//   ...
//   Page next = Fold(in2, Previous{.Bindings = in.Bindings,
//                                  .Workstations = in.Workstations,
//                                  .Folded = &page, .Memo = &memo}, &memo2);
//   bool push = !memo2.unchanged;  // page is now only fit to be freed
//
// The rows taken over are moved out of the previous page, as the page is
// thrown away after a fold; the fold therefore says itself whether the new
// page equals the old one, since the old one can no longer be compared.
//
// A row is handed on only when it is a function of its own workstation, the
// bindings that concern it and the platform word: a row with a dropped
// forward asks the fold's port chooser and looks at other bindings, and a
// forward that wanted a port looks for the binding holding it, so rows
// with either are always folded again.
//
// Thread-safety: plain values; the Previous a fold reads must not change
// while it runs, and its page is the fold's to take rows from.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_FOLD_MEMO_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_FOLD_MEMO_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/internal/qm/bindings/decode.h"
#include "desktop/internal/qm/bindings/page.h"
#include "desktop/internal/qm/bindings/workstation.h"

namespace qm::bindings {

// Where one row's inputs were in its fold's Input, by index.
struct RowInputs {
  static constexpr std::size_t kUnlisted = std::numeric_limits<std::size_t>::max();

  // In Input::Workstations; kUnlisted for a workstation only a binding
  // names (it is then known by its key alone).
  std::size_t workstation = kUnlisted;
  // In Input::Bindings: the row's own bindings, then those selecting it by
  // label or reporting on it, then its host defaults.
  std::vector<std::uint32_t> bindings{};
  std::uint32_t own = 0;
  std::uint32_t labelled = 0;
  // The row's entry of Input::Added, when it had one.
  std::optional<std::vector<std::string>> added{};
};

// One entry per row of the fold's page, in the page's order.
struct FoldMemo {
  std::string machine{};
  std::size_t bindings = 0;
  std::size_t workstations = 0;
  std::vector<RowInputs> rows{};
  // How many of the fold's rows were taken over from the previous page.
  std::size_t copied = 0;
  // Whether the page equals the previous page as it was before the fold
  // took rows from it; false without a previous page.
  bool unchanged = false;
};

// The previous fold as it was: its input's lists, its page and its memo.
// Without a page and a memo every row is folded. Rows taken over are moved
// out of Folded, which is then only fit to be freed.
struct Previous {
  std::span<const Binding> Bindings{};
  std::span<const Workstation> Workstations{};
  Page* Folded = nullptr;
  const FoldMemo* Memo = nullptr;
};

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_FOLD_MEMO_H_
