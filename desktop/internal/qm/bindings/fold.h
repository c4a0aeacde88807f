// The fold: bindings and workstations in, the Ports page document out.
//
//   Page page = Fold(Input{.GOOS = "linux", .Bindings = list, .Workstations = ws});
//
// Every workstation a binding serves, and every one of the user's own, gets
// a row; each binding entry that concerns the row's workstation becomes a
// line, worded from what the daemon reports about it. A taken line gets a
// fix proposing a free port (through the fold's port chooser, so no two
// fixes of one fold propose the same port) and, when another binding of this
// computer holds the port and could move, an offer to take it back.
//
// The helpers below the fold are its parts, exposed for their tests.
//
// Thread-safety: pure functions; Fold copies what it sorts and only calls
// the input's Free.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_FOLD_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_FOLD_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/qm/bindings/decode.h"
#include "desktop/internal/qm/bindings/fold_memo.h"
#include "desktop/internal/qm/bindings/page.h"
#include "desktop/internal/qm/bindings/workstation.h"

namespace qm::bindings {

// With more rows than this, only the rows that need a look start open.
inline constexpr std::size_t CollapseAfter = 6;

Page Fold(const Input& in);
// Fold, taking over from prev the rows whose inputs are unchanged; what
// this fold saw, and whether its page equals prev's, is written to memo.
Page Fold(const Input& in, const Previous& prev, FoldMemo* memo);

// Every binding under its Key(), and a host access also under its holder
// key; the bindings live in the fold's sorted copy.
using ByKey = std::map<std::string, const Binding*, std::less<>>;
// The fold's port chooser: a free port above the one given, 0 when none.
using PortChooser = std::function<std::int64_t(std::int64_t)>;

// The lines of b for w, in entry order: static ports, automatic ports,
// sockets, reverse ports, reverse sockets.
std::vector<Line> linesOf(const Binding& b, const Workstation& w, bool readOnly, const ByKey& byKey,
                          std::string_view machine, const PortChooser& next);
// linesOf, appended to out.
void appendLinesOf(const Binding& b, const Workstation& w, bool readOnly, const ByKey& byKey,
                   std::string_view machine, const PortChooser& next, std::vector<Line>& out);
// What holds a taken line's port or path, and what to do about it. A line
// that could move but finds no free port above it is offered no move.
Fix fixFor(const Dropped& d, const Line& l, std::string_view ws, const ByKey& byKey,
           std::string_view here, bool canMove, const PortChooser& next);
// The name of what holds a dropped forward's port or path.
std::string holderName(const Dropped& d);
// An offer to take port from the binding holding it; heldBy and heldWS
// narrow the search when the daemon named the holder.
std::optional<Override> overrideFor(const ByKey& byKey, std::int64_t port, std::string_view heldBy,
                                    std::string_view heldWS, std::string_view self,
                                    std::string_view ws);
// The lines with those named in added moved to the end, in added's order.
std::vector<Line> addedLast(const std::vector<Line>& lines, const std::vector<std::string>& added);

// A list of taken ports; name is the row's workstation, empty for the
// page's own list. Nothing when there are no items.
std::optional<Panel> panel(const std::vector<TakenRow>& items, std::string_view name,
                           std::string_view machine);
// The row's summary tag from its working, all and taken line counts.
void sumFor(Row& row, std::int64_t working, std::int64_t lines, std::int64_t taken);

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_FOLD_H_
