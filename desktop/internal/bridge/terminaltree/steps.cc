// Steps to the neighbouring sessions and the attach-ahead rule.
#include "desktop/internal/bridge/terminaltree/steps.h"

#include <algorithm>

#include "internal/termtree/treeaction/treeaction.h"

namespace qm::terminaltree {
namespace {

// Finds the shown session among the drawn rows, asks the shared tree code for its neighbours, and
// works out which of them may be attached ahead. StepsOf stores that verdict beside the next and
// previous steps, and Neighbors turns the two into the pool's list. Sessions are matched by
// namespace, name and local flag together.
TerminalKey keyOf(const api::TerminalTreeRow& row) { return {row.Namespace, row.Name, row.Local}; }

TerminalKey keyOf(const api::TerminalTreeStep& step) {
  return {step.Namespace, step.Name, step.Local};
}

}  // namespace

Steps StepsOf(const std::vector<Row>& drawn, const Sessions& listed,
              std::span<const Workstation> fleet, const Visits* v, const TerminalKey& k,
              const std::set<std::string>& collapsed) {
  treeaction::RowView doc;
  doc.reserve(drawn.size());
  // The view holds pointers into drawn, which must not change until StepsAt returns.
  for (const Row& r : drawn) doc.push_back(&r);
  // Stays -1 when no session is shown or when its row is not drawn.
  int at = -1;
  if (!k.Name.empty()) {
    for (std::size_t i = 0; i < doc.size(); ++i) {
      if (treeaction::NamedSessionRow(*doc[i]) && keyOf(*doc[i]) == k) {
        at = static_cast<int>(i);
        break;
      }
    }
  }
  auto seq = [v](const api::TerminalTreeRow& row) -> std::int64_t {
    // Without visits each row gets 0, the same number as a session never visited.
    return v == nullptr ? 0 : static_cast<std::int64_t>(v->Seq(keyOf(row)));
  };
  api::TerminalTreeSteps found = treeaction::StepsAt(doc, seq, at, collapsed);
  Steps steps{.Next = std::move(found.Next),
              .Prev = std::move(found.Prev),
              .NextRoot = std::move(found.NextRoot),
              .PrevRoot = std::move(found.PrevRoot)};
  // These read the moved-to steps, since found has been emptied by now. The root steps get no such
  // flag.
  steps.nextStart = mayStart(drawn, listed, fleet, steps.Next);
  steps.prevStart = mayStart(drawn, listed, fleet, steps.Prev);
  return steps;
}

// Refuses unless the step's row is drawn and not fixed, its top-level row is not of kind "other",
// and the session is listed, not on another device, and has a pane that can open.
bool mayStart(const std::vector<Row>& drawn, const Sessions& listed,
              std::span<const Workstation> fleet,
              const std::optional<api::TerminalTreeStep>& step) {
  if (!step) return false;
  auto row =
      std::find_if(drawn.begin(), drawn.end(), [&](const Row& r) { return r.ID == step->ID; });
  if (row == drawn.end() || row->Fixed) return false;
  auto top = row;
  while (top != drawn.begin() && top->Level != 0) --top;
  if (top->Kind == "other") return false;
  const TerminalKey key = keyOf(*step);
  auto s = std::find_if(listed.begin(), listed.end(),
                        [&](const TerminalSession& one) { return one.Key() == key; });
  if (s == listed.end() || s->OnAnotherDevice(fleet)) return false;
  return std::any_of(s->Panes.begin(), s->Panes.end(),
                     [](const TerminalPane& p) { return p.CanOpen; });
}

std::vector<terminalpool::Neighbor> Neighbors(const Steps& steps) {
  std::vector<terminalpool::Neighbor> out;
  auto add = [&](const std::optional<api::TerminalTreeStep>& step, bool start) {
    if (!step) return;
    terminalpool::Neighbor n;
    // Assigns just the key part of the neighbour; Start is set separately.
    static_cast<TerminalKey&>(n) = keyOf(*step);
    n.Start = start;
    out.push_back(std::move(n));
  };
  add(steps.Next, steps.nextStart);
  add(steps.Prev, steps.prevStart);
  return out;
}

}  // namespace qm::terminaltree
