/*
 * Reconciles session rows read one by one with list pages that may be older, and paces the loop
 * doing so. Patch and Remove put the outcome of one read into the polled and held rows; Overlay
 * lays direct rows and fences over a list page by generation, and Unpin lets held rows go. The app
 * runs Unpin before Overlay with the same generation. Row lists are taken by value and returned,
 * while pins, directs and fences are changed in place. Satisfied, Rotation, Delay and
 * PrioritizeFresh only compute decisions from what they are given.
 */
#include "desktop/internal/bridge/sessionsettleread/sessionsettleread.h"

#include "desktop/internal/qm/session_reads.h"

namespace qm::bridge::sessionsettleread {

namespace {

// The UID is left out, so a new incarnation under the same name still matches; callers compare
// UIDs themselves.
bool sameIdentity(const qm::AgentSession& r, const Identity& id) {
  return r.Namespace == id.Namespace && r.Name == id.Name;
}

Identity identityOf(const qm::AgentSession& r) { return {r.Namespace, r.Name}; }

Rows::iterator firstOf(Rows& rows, const Identity& id) {
  return std::find_if(rows.begin(), rows.end(),
                      [&](const qm::AgentSession& r) { return sameIdentity(r, id); });
}

}  // namespace

Time Deps::Clock() const { return Now ? Now() : std::chrono::system_clock::now(); }

// Returns false only when the pause ended because ctx is done. The timer is a child of ctx, so its
// running out leaves ctx alone and gives true; a received wake gives true as well.
bool Deps::Pause(const base::Context& ctx, std::chrono::nanoseconds d,
                 base::Channel<bool>* wake) const {
  if (Wait) return Wait(ctx, d, wake);
  if (wake == nullptr) return ctx.Wait(d);
  auto [timer, stop] = base::WithTimeout(ctx, d);
  const bool woke = wake->Receive(timer).has_value();
  stop();
  return woke || !ctx.Done();
}

std::pair<qm::AgentSessionPage, qm::Result> Deps::List(const base::Context& ctx,
                                                       const std::string& search) const {
  // An injected read sees neither Mine nor Excerpts; they shape the built-in read only.
  if (Read) return Read(ctx, search);
  return qm::ListAgentSessions(ctx, search,
                               {qm::WithOwnSessions(Mine), qm::WithPromptExcerpts(Excerpts)});
}

std::pair<qm::AgentSession, qm::Result> Deps::One(const base::Context& ctx, const std::string& ns,
                                                  const std::string& name) const {
  if (ReadOne) return ReadOne(ctx, ns, name);
  return qm::ReadAgentSession(ctx, ns, name, {qm::WithPromptExcerpts(Excerpts)});
}

// Replaces a polled row of the same UID in place; otherwise the row goes to the end of held. A
// different incarnation gives way only if it is priorUID. With u1 polled and u2 read, priorUID u1
// drops u1 and holds u2, while an empty priorUID returns false and leaves both lists unchanged.
std::tuple<Rows, Rows, bool> Patch(Rows polled, Rows held, const qm::AgentSession& row,
                                   const std::string& priorUID) {
  const Identity id = identityOf(row);
  auto at = firstOf(polled, id);
  if (at != polled.end()) {
    if (at->UID == row.UID) {
      *at = row;
      return {std::move(polled), std::move(held), true};
    }
    if (priorUID.empty() || at->UID != priorUID) return {std::move(polled), std::move(held), false};
  }
  // The prior incarnation leaves the polled rows only when the held rows
  // take the new one; otherwise both lists stay as they came.
  for (const qm::AgentSession& h : held) {
    if (!sameIdentity(h, id)) continue;
    if (h.UID == row.UID || (!priorUID.empty() && h.UID == priorUID)) continue;
    return {std::move(polled), std::move(held), false};
  }
  if (at != polled.end()) polled.erase(at);
  // The loop above let through only held rows with the new or the prior UID, so after this erase
  // the appended row is the only one of its identity in held.
  std::erase_if(held, [&](const qm::AgentSession& h) {
    return sameIdentity(h, id) && (h.UID == row.UID || (!priorUID.empty() && h.UID == priorUID));
  });
  held.push_back(row);
  return {std::move(polled), std::move(held), true};
}

std::tuple<Rows, Rows, bool> Remove(std::map<Identity, std::uint64_t>& pins, Rows polled,
                                    Rows held, const Identity& id, const std::string& uid) {
  if (uid.empty()) return {std::move(polled), std::move(held), false};
  const auto gone = [&](const qm::AgentSession& r) { return sameIdentity(r, id) && r.UID == uid; };
  // Adding the counts runs both erases; a short-circuiting "or" would leave the held copy when the
  // polled one matched.
  const bool removed = std::erase_if(polled, gone) + std::erase_if(held, gone) > 0;
  if (removed) pins.erase(id);
  return {std::move(polled), std::move(held), removed};
}

// Drops held rows pinned before gen; rows without a pin stay. A pin at 4 survives generation 4 and
// goes at 5.
Rows Unpin(std::map<Identity, std::uint64_t>& pins, Rows held, std::uint64_t gen) {
  if (pins.empty()) return held;
  std::erase_if(held, [&](const qm::AgentSession& r) {
    auto pin = pins.find(identityOf(r));
    return pin != pins.end() && pin->second < gen;
  });
  std::set<Identity> kept;
  for (const qm::AgentSession& r : held) kept.insert(identityOf(r));
  // The app pins an identity only when it has no pin yet, so a stale pin would pass its old
  // generation on to a later row.
  std::erase_if(pins, [&](const auto& pin) { return !kept.contains(pin.first); });
  return held;
}

// Gives the displayed version of each row whose exact incarnation is in raw, leaving out fenced
// identities. The views in seen point into raw.
Rows Observed(const Rows& raw, const Rows& displayed, const std::map<Identity, Fence>& fences) {
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> seen;
  for (const qm::AgentSession& r : raw) seen.emplace(r.Namespace, r.Name, r.UID);
  Rows out;
  for (const qm::AgentSession& r : displayed) {
    if (fences.contains(identityOf(r))) continue;
    if (seen.contains({r.Namespace, r.Name, r.UID})) out.push_back(r);
  }
  return out;
}

std::pair<Rows, Rows> Overlay(Rows rows, std::map<Identity, DirectRow>& directs,
                              std::map<Identity, Fence>& fences, std::uint64_t gen) {
  std::map<Identity, qm::AgentSession> held;
  for (auto it = fences.begin(); it != fences.end();) {
    const auto& [id, fence] = *it;
    auto at = firstOf(rows, id);
    if (at == rows.end()) {
      if (fence.Row) held[id] = *fence.Row;
      ++it;
      continue;
    }
    // A fence also outranks an unknown UID while the list is older than it: with Gen 8, a list at
    // 7 is overridden and one at 8 ends the fence.
    const bool holds = at->UID == fence.UID || fence.UIDs.contains(at->UID) ||
                       at->UID == fence.PriorUID || gen < fence.Gen;
    if (holds) {
      if (fence.Row) {
        *at = *fence.Row;
      } else {
        rows.erase(at);
      }
      ++it;
      continue;
    }
    // A list at least as new shows an incarnation the read does not cover.
    directs.erase(id);
    // id refers into this node, so the direct row has to be erased first.
    it = fences.erase(it);
  }
  for (auto it = directs.begin(); it != directs.end();) {
    const auto& [id, direct] = *it;
    // A list begun at or after the direct read replaces it: a direct row of generation 6 overrides
    // list 5, not list 6.
    if (gen >= direct.Gen) {
      it = directs.erase(it);
      continue;
    }
    if (!fences.contains(id)) {
      if (direct.Missing) {
        // Only the incarnations found missing are hidden; a row recreated under the same name with
        // another UID stays.
        std::erase_if(rows, [&](const qm::AgentSession& r) {
          return sameIdentity(r, id) && direct.UIDs.contains(r.UID);
        });
        held.erase(id);
      } else if (auto at = firstOf(rows, id); at != rows.end()) {
        *at = direct.Row;
      } else {
        held[id] = direct.Row;
      }
    }
    ++it;
  }
  Rows heldRows;
  heldRows.reserve(held.size());
  // The map orders by namespace, then name, in byte order.
  for (auto& [id, row] : held) heldRows.push_back(std::move(row));
  return {std::move(rows), std::move(heldRows)};
}

// Needs the exact incarnation in rows; an absent one is never satisfied, not even for KindStopped.
bool Satisfied(Kind kind, std::string_view ns, std::string_view name, std::string_view uid,
               std::int64_t pending, std::int64_t answers, std::uint64_t answersRun,
               const Rows& rows) {
  auto at = std::find_if(rows.begin(), rows.end(), [&](const qm::AgentSession& r) {
    return r.Namespace == ns && r.Name == name && r.UID == uid;
  });
  if (at == rows.end()) return false;
  switch (kind) {
    case KindDone:
      return at->Phase == "Done";
    case KindStopped:
      return at->Phase == "Stopped";
    case KindResumed:
      return !qm::RestingPhase(at->Phase);
    case KindInput:
      if (pending == 0) return false;
      // Refused or incomplete input also settles the request. Accepted input must further clear
      // the pending question: with answers 40 and answersRun 2, PendingID 40 in run 2 still waits,
      // while run 3 or another ID satisfies it.
      if (at->InputRefused >= pending || at->InputIncomplete >= pending) return true;
      if (at->InputAccepted >= pending) {
        if (answers != 0) return at->PendingID != answers || at->PendingRun != answersRun;
        return at->PendingID == 0;
      }
      return false;
    default:
      return false;
  }
}

// Picks the entry whose grace ends first, the lower key on a tie. It returns the key once that end
// is reached or urgent is set, else an empty key and the end: started at 3s with 5s grace, it is
// due at 8s.
std::pair<std::string, std::optional<Time>> Rotation(const std::map<std::string, Active>& active,
                                                     Time now, bool urgent) {
  const Active* pick = nullptr;
  const std::string* pickKey = nullptr;
  for (const auto& [key, a] : active) {
    // A canceled entry still in the map holds back every other pick, even an urgent one.
    if (a.Canceled) return {"", std::nullopt};
  }
  for (const auto& [key, a] : active) {
    if (pick == nullptr || a.Started + a.Grace < pick->Started + pick->Grace) {
      pick = &a;
      pickKey = &key;
    }
  }
  if (pick == nullptr) return {"", std::nullopt};
  const Time end = std::chrono::time_point_cast<Time::duration>(pick->Started + pick->Grace);
  if (urgent || now >= end) return {*pickKey, std::nullopt};
  return {"", end};
}

// The rest of the interval, cut short by the nearest time and never negative. With 10s, begun 4s
// ago, that is 6s; a deadline in 3s makes it 3s, and a next list in 2s makes it 2s unless a list
// is already running.
std::chrono::nanoseconds Delay(Time now, Time began, std::optional<Time> deadline,
                               std::optional<Time> rotation, std::optional<Time> nextList,
                               bool listActive, std::chrono::nanoseconds interval) {
  using std::chrono::nanoseconds;
  const auto nonNegative = [](nanoseconds d) { return std::max(d, nanoseconds::zero()); };
  nanoseconds wait = nonNegative(interval - (now - began));
  for (const std::optional<Time>& t : {deadline, rotation}) {
    if (t && *t - now < wait) wait = nonNegative(*t - now);
  }
  if (!listActive && nextList && *nextList - now < wait) return nonNegative(*nextList - now);
  return wait;
}

void PrioritizeFresh(std::vector<std::uint64_t>& ids,
                     const std::map<std::uint64_t, int>& attempts) {
  const auto fresh = [&](std::uint64_t id) {
    auto a = attempts.find(id);
    return a == attempts.end() || a->second == 0;
  };
  // Stable, so each group keeps its order: 4, 5, 6 with only 4 tried before becomes 5, 6, 4.
  std::stable_partition(ids.begin(), ids.end(), fresh);
}

}  // namespace qm::bridge::sessionsettleread
