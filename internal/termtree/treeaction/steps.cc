/*
 * Works on the flattened tree, where a row's Level gives its depth and its descendants follow it
 * directly. It computes which rows are hidden by collapsed ones, which sessions can be stepped to
 * from a given row, and which rows get the unknown marker. The algorithms are templates over
 * rowAt, so one body serves both owned rows and views of pointers, and the public overloads only
 * choose the row type.
 */
#include <utility>

#include "internal/termtree/treeaction/treeaction.h"

namespace qm::treeaction {

namespace {

using Rows = std::vector<api::TerminalTreeRow>;

// The rules run over a list of rows or over a view of rows held elsewhere.
const api::TerminalTreeRow& rowAt(const Rows& rows, std::size_t i) { return rows[i]; }
// View elements are dereferenced unchecked, so a view must not hold null pointers.
const api::TerminalTreeRow& rowAt(const RowView& rows, std::size_t i) { return *rows[i]; }
api::TerminalTreeRow& rowAt(Rows& rows, std::size_t i) { return rows[i]; }
api::TerminalTreeRow& rowAt(const MutableRowView& rows, std::size_t i) { return *rows[i]; }

// Compares the session and not the row, so two rows with different IDs can stand for the same
// session.
bool sameSession(const api::TerminalTreeRow& a, const api::TerminalTreeRow& b) {
  return a.Local == b.Local && a.Namespace == b.Namespace && a.Name == b.Name;
}

api::TerminalTreeStep stepTo(const api::TerminalTreeRow& row) {
  return {.ID = row.ID, .Namespace = row.Namespace, .Name = row.Name, .Local = row.Local};
}

bool rootKind(const std::string& kind) {
  return kind == "workstation" || kind == "project" || kind == "computer";
}

// The most recently visited visible session below the root row at r, the
// first of them on a tie.
template <class R>
std::optional<api::TerminalTreeStep> latestUnder(const R& rows, const std::vector<bool>& hidden,
                                                 const VisitFunc& seq, std::size_t r) {
  std::optional<std::size_t> best;
  std::int64_t best_seq = 0;
  // The subtree of the root ends at the next row of level 0.
  for (std::size_t i = r + 1; i < rows.size() && rowAt(rows, i).Level > 0; ++i) {
    if (!NamedSessionRow(rowAt(rows, i)) || hidden[i]) continue;
    const std::int64_t s = seq(rowAt(rows, i));
    // The first candidate is taken whatever its number, and the strict comparison keeps the
    // earlier row on a tie: 0, 5, 5 selects the second row.
    if (!best || s > best_seq) {
      best = i;
      best_seq = s;
    }
  }
  if (!best) return std::nullopt;
  return stepTo(rowAt(rows, *best));
}

// The stack holds the ancestors of the current row. With levels 0, 1, 2, 1 and the second row
// collapsed, the third is hidden; the fourth pops both entries of level 1 and deeper and is
// visible again. A collapsed row itself stays visible unless an ancestor hides it.
template <class R>
std::vector<bool> hiddenIn(const R& rows, const std::set<std::string>& collapsed) {
  std::vector<bool> hidden(rows.size(), false);
  if (collapsed.empty()) return hidden;
  // (level, hides what lies below it)
  std::vector<std::pair<int, bool>> stack;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int level = rowAt(rows, i).Level;
    while (!stack.empty() && stack.back().first >= level) stack.pop_back();
    hidden[i] = !stack.empty() && stack.back().second;
    // Carrying hidden[i] along hides deeper descendants as well, even when their direct parent is
    // not collapsed.
    stack.emplace_back(level, hidden[i] || collapsed.contains(rowAt(rows, i).ID));
  }
  return hidden;
}

template <class R>
api::TerminalTreeSteps stepsAt(const R& rows, const VisitFunc& seq, int at,
                               const std::set<std::string>& collapsed) {
  api::TerminalTreeSteps steps;
  // An index outside the rows, or a row that is not a named session, gives no steps at all.
  if (at < 0 || static_cast<std::size_t>(at) >= rows.size()) return steps;
  const std::size_t shown = static_cast<std::size_t>(at);
  if (!NamedSessionRow(rowAt(rows, shown))) return steps;
  const std::vector<bool> hidden = hiddenIn(rows, collapsed);
  // Further rows of the shown session are passed over, so Next and Prev lead to a different
  // session.
  auto candidate = [&](std::size_t i) {
    return NamedSessionRow(rowAt(rows, i)) && !hidden[i] &&
           !sameSession(rowAt(rows, i), rowAt(rows, shown));
  };

  for (std::size_t i = shown + 1; i < rows.size(); ++i) {
    if (candidate(i)) {
      steps.Next = stepTo(rowAt(rows, i));
      break;
    }
  }
  // The index is unsigned, so the test comes before the decrement; the first row examined is the
  // one just above the shown row.
  for (std::size_t i = shown; i-- > 0;) {
    if (candidate(i)) {
      steps.Prev = stepTo(rowAt(rows, i));
      break;
    }
  }

  std::size_t root = 0;
  // Starts at the shown row itself, so a row of level 0 is its own root. Without any such row,
  // root stays 0.
  for (std::size_t i = shown + 1; i-- > 0;) {
    if (rowAt(rows, i).Level == 0) {
      root = i;
      break;
    }
  }
  auto qualifies = [&](std::size_t r) {
    return rowAt(rows, r).Level == 0 && rootKind(rowAt(rows, r).Kind);
  };
  // A root without a visible named session yields nothing, and the search goes on to the next one
  // until a step is found.
  for (std::size_t r = root + 1; r < rows.size() && !steps.NextRoot; ++r) {
    if (qualifies(r)) steps.NextRoot = latestUnder(rows, hidden, seq, r);
  }
  for (std::size_t r = root; r-- > 0 && !steps.PrevRoot;) {
    if (qualifies(r)) steps.PrevRoot = latestUnder(rows, hidden, seq, r);
  }
  return steps;
}

template <class R>
void markUnknown(R& rows, std::string_view ns, std::string_view name) {
  std::size_t at = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const api::TerminalTreeRow& row = rowAt(rows, i);
    // Only the first matching row that is not local is marked; a local session with the same
    // namespace and name is left alone.
    if (row.Kind == "session" && !row.Local && row.Namespace == ns && row.Name == name) {
      at = i;
      break;
    }
  }
  if (at == rows.size()) return;
  auto mark = [](api::TerminalTreeRow& row) {
    Words words = MarkerWords(row.Kind, "?");
    row.Marker.assign(1, '?');  // = "?" trips a false -Wrestrict in GCC 12 here
    row.MarkerLabel = std::move(words.Label);
    row.MarkerTone = std::move(words.Tone);
  };
  mark(rowAt(rows, at));
  const int level = rowAt(rows, at).Level;
  for (std::size_t i = at; i-- > 0;) {
    api::TerminalTreeRow& row = rowAt(rows, i);
    // Climbs past deeper rows, siblings and parent sessions to the nearest shallower row that is
    // not a session.
    if (row.Level >= level || row.Kind == "session") continue;
    // An existing marker on the workstation is kept. The walk ends here in either case, so a
    // project row reached first stops it and no workstation above is marked.
    if (row.Kind == "workstation" && row.Marker.empty()) mark(row);
    return;
  }
}

}  // namespace

std::vector<bool> Hidden(const Rows& rows, const std::set<std::string>& collapsed) {
  return hiddenIn(rows, collapsed);
}
std::vector<bool> Hidden(const RowView& rows, const std::set<std::string>& collapsed) {
  return hiddenIn(rows, collapsed);
}

api::TerminalTreeSteps StepsAt(const Rows& rows, const VisitFunc& seq, int at,
                               const std::set<std::string>& collapsed) {
  return stepsAt(rows, seq, at, collapsed);
}
api::TerminalTreeSteps StepsAt(const RowView& rows, const VisitFunc& seq, int at,
                               const std::set<std::string>& collapsed) {
  return stepsAt(rows, seq, at, collapsed);
}

void MarkUnknown(Rows& rows, std::string_view ns, std::string_view name) {
  markUnknown(rows, ns, name);
}
// The view is const but its rows are not: the rowAt overload for MutableRowView returns a writable
// row, so the marks land in the rows held elsewhere.
void MarkUnknown(const MutableRowView& rows, std::string_view ns, std::string_view name) {
  markUnknown(rows, ns, name);
}

}  // namespace qm::treeaction
