// The rules of settling the session list after an action: which list rows a
// newer single-session read (a direct read) may override and for how long,
// which rows stay shown although a list page lacks them, when an action
// counts as visible, in which order sessions get direct reads, when a slow
// direct read yields its slot, how long the settle loop sleeps, and one
// list read in flight at a time (ListFlight).
//
//   auto [rows, held] = sessionsettleread::Overlay(std::move(page.Sessions), directs,
//                                                  fences, gen);
//   if (sessionsettleread::Satisfied(kind, ns, name, uid, pending, 0, 0, rows)) ...
//
// Everything here is free of locks and input/output except the readers of
// Deps and the task ListFlight::Start hands to its spawn function. Functions
// that take maps by reference may change them (each says so); callers hold
// the App lock while they pass App-owned maps. Row lists are taken by value
// so that a caller can move them in: the lists under the App lock can hold
// ten thousand rows.
//
// Thread-safety: the pure functions are reentrant; a ListFlight belongs to
// one owner task.
#ifndef DESKTOP_INTERNAL_BRIDGE_SESSIONSETTLEREAD_SESSIONSETTLEREAD_H_
#define DESKTOP_INTERNAL_BRIDGE_SESSIONSETTLEREAD_SESSIONSETTLEREAD_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "desktop/internal/bridge/fleetwatch/identity.h"
#include "desktop/internal/qm/agent_session.h"
#include "desktop/internal/qm/promptexcerpts/promptexcerpts.h"
#include "desktop/internal/qm/session_project.h"
#include "desktop/internal/qm/result.h"

namespace qm::bridge::sessionsettleread {

using Time = std::chrono::system_clock::time_point;
using Identity = fleetwatch::Identity;
using Rows = std::vector<qm::AgentSession>;

// What a settle waits for.
using Kind = std::uint8_t;
inline constexpr Kind KindNone = 0;
inline constexpr Kind KindDone = 1;
inline constexpr Kind KindStopped = 2;
inline constexpr Kind KindResumed = 3;
inline constexpr Kind KindInput = 4;

// While a fence exists, list pages cannot overwrite its session with older
// news.
struct Fence {
  // The incarnation the direct read was started for.
  std::string UID{};
  // Every incarnation named by the settle requests the read covers.
  std::set<std::string> UIDs{};
  // The incarnation shown when the read began; empty when none was.
  std::string PriorUID{};
  // The session read generation taken when the read began.
  std::uint64_t Gen = 0;
  // The row shown when the read began.
  std::shared_ptr<const qm::AgentSession> Row{};
};

// The answer of a direct read.
struct DirectRow {
  qm::AgentSession Row{};
  // The session read generation at which the answer was recorded.
  std::uint64_t Gen = 0;
  // The read found the session absent; UIDs are the incarnations known gone.
  bool Missing = false;
  std::set<std::string> UIDs{};
};

// One direct read in flight, keyed by namespace "/" name in the loop.
struct Active {
  base::CancelFunc Cancel{};
  Time Started{};
  std::chrono::nanoseconds Grace{0};
  // Cancelled to free its slot and not answered yet.
  bool Canceled = false;
  std::set<std::uint64_t> IDs{};
};

using ListRead = std::function<std::pair<qm::AgentSessionPage, qm::Result>(const base::Context&,
                                                                           const std::string&)>;
using OneRead = std::function<std::pair<qm::AgentSession, qm::Result>(
    const base::Context&, const std::string&, const std::string&)>;
using WaitFunc =
    std::function<bool(const base::Context&, std::chrono::nanoseconds, base::Channel<bool>*)>;

// The clock, the pause and the readers of the settle loop; an empty field
// means the default.
struct Deps {
  std::function<Time()> Now{};
  WaitFunc Wait{};
  ListRead Read{};
  OneRead ReadOne{};
  std::shared_ptr<qm::promptexcerpts::Set> Excerpts{};
  // List only the user's own sessions.
  bool Mine = false;

  Time Clock() const;
  // Sleeps up to d: false when ctx ended first, true when a wake arrived or
  // the time passed.
  bool Pause(const base::Context& ctx, std::chrono::nanoseconds d,
             base::Channel<bool>* wake) const;
  std::pair<qm::AgentSessionPage, qm::Result> List(const base::Context& ctx,
                                                   const std::string& search) const;
  std::pair<qm::AgentSession, qm::Result> One(const base::Context& ctx, const std::string& ns,
                                              const std::string& name) const;
};

// --- Row lists. ---

// Puts a freshly read row in place of its listed incarnation (or of the
// prior one); changed false leaves both lists as they came.
std::tuple<Rows, Rows, bool> Patch(Rows polled, Rows held, const qm::AgentSession& row,
                                   const std::string& priorUID);
// Drops every row of id with uid from both lists; the pin of id goes when
// any did. An empty uid removes nothing.
std::tuple<Rows, Rows, bool> Remove(std::map<Identity, std::uint64_t>& pins, Rows polled,
                                    Rows held, const Identity& id, const std::string& uid);
// Drops held rows pinned below gen, and the pins no kept row has.
Rows Unpin(std::map<Identity, std::uint64_t>& pins, Rows held, std::uint64_t gen);
// The displayed rows, unfenced, whose incarnation the raw list carries.
Rows Observed(const Rows& raw, const Rows& displayed, const std::map<Identity, Fence>& fences);
// Applies direct reads and fences to a list page of generation gen; the
// held rows come back sorted by namespace, then name. Deletes superseded
// entries from directs and fences.
std::pair<Rows, Rows> Overlay(Rows rows, std::map<Identity, DirectRow>& directs,
                              std::map<Identity, Fence>& fences, std::uint64_t gen);
// Whether rows show the effect the settle waits for.
bool Satisfied(Kind kind, std::string_view ns, std::string_view name, std::string_view uid,
               std::int64_t pending, std::int64_t answers, std::uint64_t answersRun,
               const Rows& rows);

// --- Scheduling. ---

// The direct read to cancel so that another may start: its key and no time,
// or no key and the time before which nothing may be cancelled.
std::pair<std::string, std::optional<Time>> Rotation(const std::map<std::string, Active>& active,
                                                     Time now, bool urgent);
// How long the settle loop sleeps; never negative. Unset times are nullopt.
std::chrono::nanoseconds Delay(Time now, Time began, std::optional<Time> deadline,
                               std::optional<Time> rotation, std::optional<Time> nextList,
                               bool listActive, std::chrono::nanoseconds interval);

// Ids with no attempt yet first, the order otherwise kept.
void PrioritizeFresh(std::vector<std::uint64_t>& ids, const std::map<std::uint64_t, int>& attempts);

// Request ids sorted by key, rotated to start after lastKey, fresh ones
// first.
template <class Req>
std::vector<std::uint64_t> Order(const std::map<std::uint64_t, Req>& requests,
                                 const std::map<std::uint64_t, int>& attempts,
                                 const std::string& lastKey,
                                 const std::function<std::string(const Req&)>& key) {
  std::vector<std::pair<std::string, std::uint64_t>> keyed;
  keyed.reserve(requests.size());
  for (const auto& [id, req] : requests) keyed.emplace_back(key(req), id);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (keyed.size() >= 2) {
    auto first = std::upper_bound(keyed.begin(), keyed.end(), lastKey,
                                  [](const std::string& k, const auto& e) { return k < e.first; });
    std::rotate(keyed.begin(), first, keyed.end());
  }
  std::vector<std::uint64_t> ids;
  ids.reserve(keyed.size());
  for (const auto& e : keyed) ids.push_back(e.second);
  PrioritizeFresh(ids, attempts);
  return ids;
}

// A request's incarnation: namespace, name, uid.
using Incarnation = std::tuple<std::string, std::string, std::string>;

// Stamps the incarnations rows carry at gen and retires the satisfied ids
// from pending. Creates stamps when none is given.
template <class Req>
std::map<std::string, std::uint64_t> Mark(
    const std::map<std::uint64_t, Req>& requests, std::map<std::uint64_t, Req>& pending,
    const Rows& rows, std::uint64_t gen, std::optional<std::map<std::string, std::uint64_t>> stamps,
    const std::function<Incarnation(const Req&)>& identity,
    const std::function<std::string(const std::string&, const std::string&, const std::string&)>&
        key,
    const std::function<bool(const Req&, const Rows&)>& satisfied) {
  std::map<std::string, std::uint64_t> out = stamps ? std::move(*stamps)
                                                    : std::map<std::string, std::uint64_t>{};
  for (const auto& [id, req] : requests) {
    if (!pending.contains(id)) continue;
    const auto [ns, name, uid] = identity(req);
    for (const qm::AgentSession& r : rows) {
      if (r.Namespace == ns && r.Name == name && r.UID == uid) {
        out[key(ns, name, uid)] = gen;
        break;
      }
    }
    if (satisfied(req, rows)) pending.erase(id);
  }
  return out;
}

// What Capture gathered.
template <class Req>
struct Captured {
  std::map<std::uint64_t, Req> Requests{};
  std::set<std::uint64_t> IDs{};
  std::set<std::string> UIDs{};
  // The latest deadline among them; the zero time when none.
  Time Latest{};
};

// The requests describe accepts, with their ids, uids and latest deadline.
template <class Req>
Captured<Req> Capture(const std::map<std::uint64_t, Req>& requests,
                      const std::function<std::tuple<std::string, Time, bool>(const Req&)>& describe) {
  Captured<Req> out;
  for (const auto& [id, req] : requests) {
    auto [uid, deadline, ok] = describe(req);
    if (!ok) continue;
    out.Requests.emplace(id, req);
    out.IDs.insert(id);
    out.UIDs.insert(uid);
    if (deadline > out.Latest) out.Latest = deadline;
  }
  return out;
}

// The live requests and their earliest and latest deadlines; expired ids
// leave pending.
template <class Req>
struct LiveSet {
  std::map<std::uint64_t, Req> Requests{};
  std::optional<Time> Earliest{};
  std::optional<Time> Latest{};
};

template <class Req>
LiveSet<Req> Live(std::map<std::uint64_t, Req>& pending, Time now,
                  const std::function<Time(const Req&)>& deadline) {
  LiveSet<Req> out;
  for (auto it = pending.begin(); it != pending.end();) {
    const Time d = deadline(it->second);
    if (d <= now) {
      it = pending.erase(it);
      continue;
    }
    out.Requests.emplace(it->first, it->second);
    if (!out.Earliest || d < *out.Earliest) out.Earliest = d;
    if (!out.Latest || d > *out.Latest) out.Latest = d;
    ++it;
  }
  return out;
}

// --- One list read in flight. ---

template <class Req>
struct ListResult {
  qm::AgentSessionPage Page{};
  qm::Result Result{};
  // The context the read ran under.
  base::Context Context{};
  std::string Search{};
  std::uint64_t Gen = 0;
  // The requests as captured when the read started.
  std::map<std::uint64_t, Req> Requests{};
};

// Runs one settle list read at a time for its owner task. Not for use by
// several tasks: its reading task talks to the owner only through the
// result channel (one send, room for one) and the delayed flag.
template <class Req>
class ListFlight {
 public:
  using Spawn = std::function<bool(std::function<void()>)>;

  ListFlight() = default;
  ListFlight(const ListFlight&) = delete;
  ListFlight& operator=(const ListFlight&) = delete;

  // Starts the read through spawn; false (cancel called, still idle) when
  // spawn refuses.
  bool Start(const base::Context& ctx, base::CancelFunc cancel, const Deps& deps,
             const std::string& search, std::uint64_t gen, std::map<std::uint64_t, Req> requests,
             const Spawn& spawn, base::Channel<bool>* wake) {
    auto ch = std::make_shared<base::Channel<ListResult<Req>>>(1);
    auto delayed = std::make_shared<std::atomic<bool>>(false);
    bool started = spawn([ch, delayed, ctx, deps, search, gen, wake,
                          requests = std::move(requests)]() mutable {
      auto [page, result] = deps.List(ctx, search);
      ch->TrySend(ListResult<Req>{std::move(page), std::move(result), ctx, search, gen,
                                  std::move(requests)});
      if (delayed->load() && wake != nullptr) wake->TrySend(true);
    });
    if (!started) {
      if (cancel) cancel();
      return false;
    }
    ch_ = std::move(ch);
    cancel_ = std::move(cancel);
    delayed_ = std::move(delayed);
    return true;
  }

  // The result when it arrives within wait (only what is there already for
  // a wait of zero or less). After a wait that runs out, the reading task
  // wakes its owner once it ends.
  std::pair<ListResult<Req>, bool> Poll(std::chrono::nanoseconds wait) {
    if (!ch_) return {ListResult<Req>{}, false};
    std::optional<ListResult<Req>> got;
    if (wait > std::chrono::nanoseconds::zero()) {
      auto [tctx, stop] = base::WithTimeout(base::Context::Background(), wait);
      got = ch_->Receive(tctx);
      stop();
      if (!got) {
        delayed_->store(true);
        got = ch_->TryReceive();
      }
    } else {
      got = ch_->TryReceive();
    }
    if (!got) return {ListResult<Req>{}, false};
    ch_.reset();
    delayed_.reset();
    return {std::move(*got), true};
  }

  // Releases the context of a flight whose result was taken.
  void Finish() {
    if (cancel_) cancel_();
    cancel_ = nullptr;
  }

  // Cancels a running flight, waits for its result and drops it.
  void Stop() {
    if (ch_) {
      if (cancel_) cancel_();
      ch_->Receive(base::Context::Background());
      ch_.reset();
      delayed_.reset();
    }
    Finish();
  }

  bool Active() const { return ch_ != nullptr; }

 private:
  std::shared_ptr<base::Channel<ListResult<Req>>> ch_{};
  base::CancelFunc cancel_{};
  std::shared_ptr<std::atomic<bool>> delayed_{};
};

}  // namespace qm::bridge::sessionsettleread

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSIONSETTLEREAD_SESSIONSETTLEREAD_H_
