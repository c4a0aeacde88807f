// The tree rows as drawn: pending moves applied, the session not heard
// from marked, placeholders placed, and every row marked with its action.
#include <map>
#include <set>
#include <string>

#include "desktop/internal/bridge/terminaltree/actions.h"
#include "desktop/internal/bridge/terminaltree/move_order.h"
#include "desktop/internal/bridge/terminaltree/tree_rows.h"
#include "internal/termtree/treeaction/treeaction.h"

namespace qm::terminaltree {
namespace {

// Where a placeholder goes under the row at p: after p's subtree, then up
// past the fixed affordance rows at its level that end that subtree, so the
// "new session" row stays last; never above p's first child place.
std::size_t placeUnder(const std::vector<Row>& rows, std::size_t p, int level) {
  std::size_t at = subtreeEnd(rows, p);
  while (at > p + 1 && rows[at - 1].Fixed && rows[at - 1].Level == level) --at;
  return at;
}

void placeholder(std::vector<Row>& rows, const making& m) {
  Row row;
  row.ID = m.id;
  row.Kind = "session";
  row.Label = m.req.NewName;
  row.Local = m.req.Local;
  if (std::optional<std::size_t> p = m.parent.empty() ? std::nullopt : indexOf(rows, m.parent)) {
    row.Level = rows[*p].Level + 1;
    const std::size_t at = placeUnder(rows, *p, row.Level);
    rows.insert(rows.begin() + static_cast<long>(at), std::move(row));
    return;
  }
  auto at = rows.end();
  if (!rows.empty() && rows.back().Kind == "newProject") --at;
  rows.insert(at, std::move(row));
}

// The daemon's row as drawn: its strip keeps only the other people on the
// session, and its steps are the desktop's own to compute.
void drawnRow(Row& row) {
  if (row.Strip && !row.Strip->Others.empty()) {
    row.Strip = api::TerminalTreeStrip{.Others = std::move(row.Strip->Others),
                                       .OthersTitle = std::move(row.Strip->OthersTitle),
                                       .OthersDetail = std::move(row.Strip->OthersDetail)};
  } else {
    row.Strip.reset();
  }
  row.Project.clear();
  row.Steps.reset();
}

void markMaking(Row& row, const making& m) {
  row.Busy = m.state == waitState::running;
  if (m.state == waitState::refused) {
    row.Marker = "!";
    row.MarkerLabel = "Couldn't create";
    row.MarkerTone = "danger";
  } else {
    row.Marker = "…";
    row.MarkerLabel = "Being made";
    row.MarkerTone = "neutral";
  }
  row.Note = m.sentence;
  row.Retry = m.state == waitState::refused;
  row.Dismiss = m.state == waitState::unsure || m.state == waitState::refused;
}

void markAction(Row& row, const rowAction& a) {
  row.Busy = a.running;
  row.Note = a.sentence;
  row.Dismiss = !a.running;
  if (a.running && a.closes) {
    row.Marker = "…";
    row.MarkerTone = "neutral";
    row.MarkerLabel =
        row.Kind == "session" ? "Closing" : treeaction::MarkerWords(row.Kind, "…").Label;
  }
}

}  // namespace

std::vector<Row> Actions::Draw(const TreeRows& rows, const Sessions& sessions,
                               const TerminalKey* unknown) const {
  // Each row is copied once, straight into its drawn place.
  MovedRows moved = applyMoves(rows, sessionTargets());
  std::vector<Row> out;
  out.reserve(moved.order.size() + making_.size());
  for (std::size_t p = 0; p < moved.order.size(); ++p) drawnRow(out.emplace_back(moved.order[p]));
  for (auto& [at, menu] : moved.menus) out[at].Menu = std::move(menu);
  if (unknown != nullptr && !unknown->Local) {
    treeaction::MutableRowView view;
    view.reserve(out.size());
    for (Row& r : out) view.push_back(&r);
    treeaction::MarkUnknown(view, unknown->Namespace, unknown->Name);
  }
  std::map<std::string, const making*> placeholders;
  for (const std::shared_ptr<making>& m : making_) {
    // A made or lost session the listing shows already is the daemon's row.
    if (m->state != waitState::refused && listed(*m, sessions) != nullptr) continue;
    placeholder(out, *m);
    placeholders.emplace(m->id, m.get());
  }
  std::set<std::string> moving;
  for (const std::shared_ptr<move>& m : moves_) {
    if (m->state != moveState::moveAnswered) moving.insert(m->job->row);
  }

  // Inside the subtree of a row being removed, and that row's level.
  bool closing = false;
  int closingLevel = 0;
  for (Row& row : out) {
    if (closing && row.Level <= closingLevel) closing = false;
    if (closing) {
      row.Busy = true;
      row.Add = false;
      row.Moving = false;
    }
    if (auto m = placeholders.find(row.ID); m != placeholders.end()) {
      markMaking(row, *m->second);
    } else if (auto a = rows_.find(row.ID); a != rows_.end()) {
      markAction(row, a->second);
      if (!closing && a->second.running && a->second.closes) {
        closing = true;
        closingLevel = row.Level;
      }
    }
    if (!row.Busy && moving.contains(row.ID)) {
      row.Busy = true;
      row.Moving = true;
    }
  }
  return out;
}

}  // namespace qm::terminaltree
