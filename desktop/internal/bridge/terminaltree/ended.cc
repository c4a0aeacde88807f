// Recording the daemon's answer to a posted action.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "desktop/internal/bridge/terminaltree/actions.h"

namespace qm::terminaltree {

bool Actions::holds(const making* m) const {
  return std::any_of(making_.begin(), making_.end(),
                     [&](const std::shared_ptr<making>& held) { return held.get() == m; });
}

EndedReply Actions::Ended(const std::shared_ptr<Job>& j, const TreeOutcome& out,
                          std::uint64_t gen) {
  if (j->Queued()) {
    // A move forgotten meanwhile takes no answer, and never one meant for
    // its row's other actions.
    if (std::shared_ptr<move> m = j->move_.lock()) endMove(m, out, gen);
    return {};
  }
  const bool prompt = !out.Result && j->waits && (out.NotSent || promptReason(out.Reason));

  if (j->making_) {
    making& m = *j->making_;
    // A making forgotten meanwhile (its session was on this computer) takes
    // no state back; a waiting call still hears its refusal.
    if (!holds(&m)) {
      if (prompt) return {.err = daemonRefusal(out.Sentence, out.Reason)};
      return {};
    }
    m.ended = gen;
    if (out.Result) {
      m.state = waitState::made;
      m.ns = out.Result->Namespace;
      m.session = out.Result->Session;
      m.pane = out.Result->Pane;
      return {};
    }
    if (!prompt) {
      if (out.Lost) {
        m.state = waitState::unsure;
        m.sentence.clear();
      } else {
        m.state = waitState::refused;
        m.sentence = out.Sentence;
      }
      return {};
    }
    // The number goes back when it was the latest, so a refused form does
    // not leave a gap in the placeholders that follow.
    if (m.id == fmt::format("new/{}", ids_)) --ids_;
    std::erase_if(making_, [&](const std::shared_ptr<making>& held) { return held.get() == &m; });
    return {.err = daemonRefusal(out.Sentence, out.Reason)};
  }

  auto a = rows_.find(j->row);
  if (a == rows_.end()) return {};
  const TerminalKey key{j->Req.Namespace, j->Req.Name, j->Req.Local};
  if (out.Result) {
    rows_.erase(a);
    if (!out.Result->Pane.empty()) {
      if (j->Req.Action == "newPane") {
        added_[key] = {out.Result->Pane, gen};
      } else if (j->Req.Action == "closePane") {
        ShowPane(key, out.Result->Pane);
      }
    }
    return {.notice = fmt::format("{}", fmt::join(out.Result->Records, " "))};
  }
  if (!prompt) {
    a->second.running = false;
    a->second.sentence = out.Sentence;
    return {};
  }
  rows_.erase(a);
  return {.err = daemonRefusal(out.Sentence, out.Reason)};
}

}  // namespace qm::terminaltree
