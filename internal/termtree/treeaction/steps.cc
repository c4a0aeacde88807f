#include <utility>

#include "internal/termtree/treeaction/treeaction.h"

namespace qm::treeaction {

namespace {

using Rows = std::vector<api::TerminalTreeRow>;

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
std::optional<api::TerminalTreeStep> latestUnder(const Rows& rows, const std::vector<bool>& hidden,
                                                 const VisitFunc& seq, std::size_t r) {
  std::optional<std::size_t> best;
  std::int64_t best_seq = 0;
  for (std::size_t i = r + 1; i < rows.size() && rows[i].Level > 0; ++i) {
    if (!NamedSessionRow(rows[i]) || hidden[i]) continue;
    const std::int64_t s = seq(rows[i]);
    if (!best || s > best_seq) {
      best = i;
      best_seq = s;
    }
  }
  if (!best) return std::nullopt;
  return stepTo(rows[*best]);
}

}  // namespace

std::vector<bool> Hidden(const Rows& rows, const std::set<std::string>& collapsed) {
  std::vector<bool> hidden(rows.size(), false);
  if (collapsed.empty()) return hidden;
  // (level, hides what lies below it)
  std::vector<std::pair<int, bool>> stack;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int level = rows[i].Level;
    while (!stack.empty() && stack.back().first >= level) stack.pop_back();
    hidden[i] = !stack.empty() && stack.back().second;
    stack.emplace_back(level, hidden[i] || collapsed.contains(rows[i].ID));
  }
  return hidden;
}

api::TerminalTreeSteps StepsAt(const Rows& rows, const VisitFunc& seq, int at,
                               const std::set<std::string>& collapsed) {
  api::TerminalTreeSteps steps;
  if (at < 0 || static_cast<std::size_t>(at) >= rows.size()) return steps;
  const std::size_t shown = static_cast<std::size_t>(at);
  if (!NamedSessionRow(rows[shown])) return steps;
  const std::vector<bool> hidden = Hidden(rows, collapsed);
  auto candidate = [&](std::size_t i) {
    return NamedSessionRow(rows[i]) && !hidden[i] && !sameSession(rows[i], rows[shown]);
  };

  for (std::size_t i = shown + 1; i < rows.size(); ++i) {
    if (candidate(i)) {
      steps.Next = stepTo(rows[i]);
      break;
    }
  }
  for (std::size_t i = shown; i-- > 0;) {
    if (candidate(i)) {
      steps.Prev = stepTo(rows[i]);
      break;
    }
  }

  std::size_t root = 0;
  for (std::size_t i = shown + 1; i-- > 0;) {
    if (rows[i].Level == 0) {
      root = i;
      break;
    }
  }
  auto qualifies = [&](std::size_t r) { return rows[r].Level == 0 && rootKind(rows[r].Kind); };
  for (std::size_t r = root + 1; r < rows.size() && !steps.NextRoot; ++r) {
    if (qualifies(r)) steps.NextRoot = latestUnder(rows, hidden, seq, r);
  }
  for (std::size_t r = root; r-- > 0 && !steps.PrevRoot;) {
    if (qualifies(r)) steps.PrevRoot = latestUnder(rows, hidden, seq, r);
  }
  return steps;
}

void MarkUnknown(Rows& rows, std::string_view ns, std::string_view name) {
  std::size_t at = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const api::TerminalTreeRow& row = rows[i];
    if (row.Kind == "session" && !row.Local && row.Namespace == ns && row.Name == name) {
      at = i;
      break;
    }
  }
  if (at == rows.size()) return;
  auto mark = [](api::TerminalTreeRow& row) {
    Words words = MarkerWords(row.Kind, "?");
    row.Marker = "?";
    row.MarkerLabel = std::move(words.Label);
    row.MarkerTone = std::move(words.Tone);
  };
  mark(rows[at]);
  const int level = rows[at].Level;
  for (std::size_t i = at; i-- > 0;) {
    api::TerminalTreeRow& row = rows[i];
    if (row.Level >= level || row.Kind == "session") continue;
    if (row.Kind == "workstation" && row.Marker.empty()) mark(row);
    return;
  }
}

}  // namespace qm::treeaction
