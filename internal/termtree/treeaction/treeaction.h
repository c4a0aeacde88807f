// The terminal-tree rules shared with the product's other programs: the
// words of a row's state mark and of a session's phase, the identities of
// session rows, whether a changed workstation or terminal session can change
// the tree, a terminal session as the tree's input record, which drawn rows
// a collapsed row hides, the steps from the shown session to its
// neighbours, and the marking of a session that has not been heard from.
//
//   auto [label, tone] = treeaction::MarkerWords("session", "!");   // "Failed", "danger"
//   std::string id = treeaction::SessionID("team", "build");        // "session/team/build"
//   if (!treeaction::SameDeviceInputs("workstations", before, after)) Refresh();
//   api::TerminalTreeSteps steps = treeaction::StepsAt(rows, visits, shown, collapsed);
//
// Thread-safety: pure functions over the caller's values; the word table is
// built once and never changes.
#ifndef INTERNAL_TERMTREE_TREEACTION_TREEACTION_H_
#define INTERNAL_TERMTREE_TREEACTION_TREEACTION_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/termtree/session.h"
#include "pkg/api/object.h"
#include "pkg/api/terminal_tree.h"

namespace qm::treeaction {

// The sentence and tone of a row kind's mark; two empty texts for a pair
// without words.
struct Words {
  std::string Label;
  std::string Tone;
  bool operator==(const Words&) const = default;
};
Words MarkerWords(std::string_view kind, std::string_view mark);

// The phase label and class of a terminal session's status phase and reason.
struct Phase {
  std::string Label;
  std::string Class;
  bool operator==(const Phase&) const = default;
};
Phase PhaseWords(std::string_view phase, std::string_view reason);

// "session/<ns>/<name>" and "localSession/<ns>/<name>".
std::string SessionID(std::string_view ns, std::string_view name);
std::string LocalSessionID(std::string_view ns, std::string_view name);

// A row of kind "session" with a name.
bool NamedSessionRow(const api::TerminalTreeRow& row);

// True when a watch event that turned before into after ("workstations" or
// "terminalsessions") cannot change the terminal tree.
bool SameDeviceInputs(std::string_view resource, const api::Object& before,
                      const api::Object& after);

// The tree's input record of a terminal-session object. Labels and
// annotations are the object's own.
termtree::SessionIn SessionIn(const api::Object& session, bool mine, bool unknown);

// The rows of a list held elsewhere (rows that carry more than the
// document's fields, say), for the rules below without copying them.
using RowView = std::vector<const api::TerminalTreeRow*>;
using MutableRowView = std::vector<api::TerminalTreeRow*>;

// One flag per row: hidden under a collapsed row (ids in collapsed).
std::vector<bool> Hidden(const std::vector<api::TerminalTreeRow>& rows,
                         const std::set<std::string>& collapsed);
std::vector<bool> Hidden(const RowView& rows, const std::set<std::string>& collapsed);

// The last-visit number of a row; higher is more recent.
using VisitFunc = std::function<std::int64_t(const api::TerminalTreeRow&)>;

// The steps from the session shown at rows[at] (at -1 for none) to the next
// and previous visible sessions and to the most recently visited session of
// the next and previous root rows.
api::TerminalTreeSteps StepsAt(const std::vector<api::TerminalTreeRow>& rows, const VisitFunc& seq,
                               int at, const std::set<std::string>& collapsed);
api::TerminalTreeSteps StepsAt(const RowView& rows, const VisitFunc& seq, int at,
                               const std::set<std::string>& collapsed);

// Marks the session ns/name (not one of this computer) and the workstation
// above it as not heard from; a workstation keeps a mark it already has.
void MarkUnknown(std::vector<api::TerminalTreeRow>& rows, std::string_view ns,
                 std::string_view name);
void MarkUnknown(const MutableRowView& rows, std::string_view ns, std::string_view name);

}  // namespace qm::treeaction

#endif  // INTERNAL_TERMTREE_TREEACTION_TREEACTION_H_
