// The pool's view of the terminals: which attaches it keeps, opening
// clients on them, starting neighbours ahead, and ending what nothing needs.
#include <algorithm>
#include <utility>

#include "base/gotext/duration.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/routeflags/clocks.h"
#include "desktop/internal/bridge/terminalpool/attachment.h"

namespace qm::terminalpool {
namespace {

// Decides which attaches live, with the lists and roles guarded by the pool's mu. Keep records
// what is shown and nearby and gives each attach a role; StartNeighbors and open start children
// outside mu, then check again and register them under it. Ending is indirect: endLocked only
// unlists an attach and pokes its writer, which learns from windowOf that it is over and closes
// the child. Leave and Stop also wait for the tasks, which must happen without mu, as the reader
// needs mu to finish.
bool zero(const TerminalKey& k) { return k == TerminalKey{}; }

Deps withDefaults(Deps deps) {
  if (!deps.Now) deps.Now = [] { return Clock::now(); };
  if (!deps.After) deps.After = routeflags::SystemClocks().After;
  if (!deps.StartFenced) {
    deps.StartFenced = [](const base::Context& ctx, const TerminalKey& key,
                          const TerminalFence& fence) {
      return StartTerminalStreamsFenced(ctx, key, fence);
    };
  }
  return deps;
}

}  // namespace

std::string sessionWords(const TerminalKey& key) {
  if (key.Local) return "this computer's session " + key.Name;
  return "session " + key.Namespace + "/" + key.Name;
}

// A listed session with no pane that can open is not offered, nor is one with no panes, as any_of
// is false on an empty range.
bool Offered(std::span<const TerminalSession> rows, const TerminalKey& key) {
  return std::any_of(rows.begin(), rows.end(), [&](const TerminalSession& s) {
    return s.Key() == key && std::any_of(s.Panes.begin(), s.Panes.end(),
                                         [](const TerminalPane& p) { return p.CanOpen; });
  });
}

std::unique_ptr<Pool> New(base::Context ctx, Start start, Spawn spawn,
                          std::chrono::nanoseconds warmFor, std::chrono::nanoseconds viewedFor,
                          Deps deps) {
  return std::make_unique<Pool>(std::move(ctx), std::move(start), std::move(spawn), warmFor,
                                viewedFor, std::move(deps));
}

// A window of zero or less means the default: given 0 for both, the tests see 1 minute unused and
// 2 hours after viewing.
Pool::Pool(base::Context ctx, Start start, Spawn spawn, std::chrono::nanoseconds warmFor,
           std::chrono::nanoseconds viewedFor, Deps deps)
    : ctx(std::move(ctx)),
      start(start ? std::move(start)
                  : Start([](const base::Context& c, const TerminalKey& key) {
                      return StartTerminalStreamsFenced(c, key, TerminalFence{});
                    })),
      spawn(std::move(spawn)),
      warmFor(warmFor.count() > 0 ? warmFor : std::chrono::nanoseconds(WarmFor)),
      viewedFor(viewedFor.count() > 0 ? viewedFor : std::chrono::nanoseconds(ViewedFor)),
      deps(withDefaults(std::move(deps))) {}

// A null fence accepts an attach with any fence. A given one must be equal, so an empty fence
// finds only attaches started without one. REQUIRES: mu held.
std::shared_ptr<attachment> Pool::keptLocked(const TerminalKey& key,
                                             const TerminalFence* fence) const {
  for (const auto& a : atts) {
    if (a->closed || a->key != key) continue;
    if (fence && a->fence != *fence) continue;
    return a;
  }
  return nullptr;
}

// The order settles a key that fits several roles: shown beats neighbor, and neighbor beats
// before, which also covers parked keys.
int Pool::roleLocked(const TerminalKey& key) const {
  if (key == shown) return roleShown;
  for (const neighbor& n : neighbors) {
    if (static_cast<const TerminalKey&>(n.n) == key) return roleNeighbor;
  }
  if (key == before || std::find(parked.begin(), parked.end(), key) != parked.end()) {
    return roleBefore;
  }
  return roleNone;
}

// May be called again on a closed attach. It erases from atts, so callers that loop must walk a
// copy. Once unlisted, the attach takes no new client and the next open starts another child.
void Pool::endLocked(const std::shared_ptr<attachment>& a) {
  if (!a->closed) {
    a->closed = true;
    std::erase(atts, a);
  }
  a->poke();
}

std::vector<std::shared_ptr<attachment>> Pool::settleLocked() {
  const auto copy = atts;
  const Clock::time_point now = deps.Now();
  std::vector<std::shared_ptr<attachment>> ended;
  for (const auto& a : copy) {
    const int r = roleLocked(a->key);
    // A change of role restarts the warm window. A neighbor has no deadline, so once parked it
    // gets the full window from this moment, not from when it was started.
    if (r != a->role && a->shown == 0) a->idleAt = now;
    a->role = r;
    // A viewed attach is not ended here even without a role; windowOf grants it the viewed window
    // first.
    if (r == roleNone && a->clients == 0 && !a->viewed) {
      endLocked(a);
      ended.push_back(a);
    }
  }
  for (const auto& a : copy) a->poke();
  return ended;
}

void Pool::forgetLocked() {
  shown = last = before = TerminalKey{};
  neighbors.clear();
  parked.clear();
}

bool Pool::Keep(const TerminalKey& shownKey, std::span<const Neighbor> given) {
  std::lock_guard lock(mu);
  std::vector<neighbor> old = std::move(neighbors);
  neighbors.clear();
  if (zero(shownKey)) {
    // Only the step from something shown to nothing fills parked; a repeated call with an empty
    // key leaves the list as it is.
    if (!zero(shown)) {
      parked = {shown};
      for (const neighbor& n : old) parked.push_back(n.n);
    }
    given = {};
  } else {
    // last outlives a spell with nothing shown: s1, then nothing, then s2 makes before s1. Showing
    // s2 again leaves before unchanged.
    if (!zero(last) && last != shownKey) before = last;
    last = shownKey;
    parked.clear();
  }
  shown = shownKey;
  for (const Neighbor& n : given) {
    const TerminalKey& key = n;
    if (zero(key) || key == shownKey) continue;
    if (std::any_of(neighbors.begin(), neighbors.end(),
                    [&](const neighbor& m) { return static_cast<const TerminalKey&>(m.n) == key; })) {
      continue;
    }
    const neighbor* prev = nullptr;
    for (const neighbor& m : old) {
      if (static_cast<const TerminalKey&>(m.n) == key) prev = &m;
    }
    // A start is asked for once per stay in the list. After {n1, true} is claimed, the same call
    // finds prev->n.Start true and prev->wanted false, so n1 is not wanted again, even if its
    // start failed. Leaving the list and coming back asks anew.
    const bool wanted = n.Start && !keptLocked(key, nullptr) &&
                        (!prev || !prev->n.Start || prev->wanted);
    neighbors.push_back({n, wanted});
  }
  // What settling ends is not reaped here: each writer closes its child.
  settleLocked();
  return std::any_of(neighbors.begin(), neighbors.end(), [](const neighbor& n) { return n.wanted; });
}

bool Pool::Waiting() {
  std::lock_guard lock(mu);
  return std::any_of(neighbors.begin(), neighbors.end(), [](const neighbor& n) { return n.wanted; });
}

void Pool::StartWaiting() {
  if (Waiting()) spawn([this] { StartNeighbors(); }, {});
}

TerminalKey Pool::Shown() {
  std::lock_guard lock(mu);
  return shown;
}

void Pool::StartNeighbors() {
  for (;;) {
    TerminalKey key;
    Clock::time_point at;
    {
      std::lock_guard lock(mu);
      auto it = std::find_if(neighbors.begin(), neighbors.end(),
                             [](const neighbor& n) { return n.wanted; });
      if (it == neighbors.end()) return;
      // Claimed under mu before the slow start, so a second run of this loop does not take the
      // same entry.
      it->wanted = false;
      key = it->n;
      if (keptLocked(key, nullptr)) continue;
      // Counts the starts under way for a key, as a neighbor that left and came back can be
      // claimed twice. Opens wait while the entry exists, and at keeps the time of the first
      // claim.
      neighborStart& s = starting[key];
      if (s.n == 0) s.at = deps.Now();
      ++s.n;
      at = s.at;
    }
    startNeighbor(key, at);
    std::lock_guard lock(mu);
    if (auto it = starting.find(key); it != starting.end() && --it->second.n <= 0) {
      starting.erase(it);
    }
    // Sent after a failed start too: a waiting open then finds neither an attach nor a start under
    // way and starts its own.
    settled.notify_all();
  }
}

void Pool::startWriter(const std::shared_ptr<attachment>& a) {
  if (!spawn([this, a] { keep(a); }, {})) a->abandon();
}

void Pool::startNeighbor(const TerminalKey& key, Clock::time_point at) {
  base::Expected<std::shared_ptr<Process>> proc = start(ctx, key);
  if (!proc) {
    base::Logf("terminal attach: couldn't start the attach of neighbor {}: {}", sessionWords(key),
               proc.error().Text());
    return;
  }
  auto a = std::make_shared<attachment>(this, key, TerminalFence{}, *proc, at);
  const bool started = spawn([this, a] { read(a); }, [this, a] {
    std::lock_guard lock(mu);
    // Checked again because the start ran without mu: meanwhile the key may have lost its role or
    // another attach may have been registered. The new child is then closed and reaped below.
    const int r = roleLocked(a->key);
    if (r == roleNone || keptLocked(a->key, nullptr)) return false;
    a->role = r;
    a->idleAt = deps.Now();
    atts.push_back(a);
    return true;
  });
  if (!started) {
    a->proc->Close();
    a->proc->Wait();
    return;
  }
  startWriter(a);
  base::Log("terminal attach: started a neighbor's attach with no pane open");
}

base::Expected<std::shared_ptr<Client>> Pool::Open(const TerminalKey& key) {
  return open(key, TerminalFence{}, false);
}

base::Expected<std::shared_ptr<Client>> Pool::OpenFenced(const TerminalKey& key,
                                                         const TerminalFence& fence) {
  return open(key, fence, true);
}

std::shared_ptr<Client> Pool::openClientLocked(const std::shared_ptr<attachment>& a) {
  ++a->clients;
  ++a->shown;
  a->idleAt = {};
  // Not reset once set, so from its first pane on the attach is judged by the viewed window as
  // well.
  a->viewed = true;
  std::shared_ptr<Client> c(new Client(a, ++a->nextID));
  std::lock_guard lock(a->mu);
  // The reader sets ended before it takes the pool's mu to unlist the attach, so an open in
  // between can land here. Its client starts out ended, with the child's result.
  if (a->ended) {
    c->ended = true;
    c->res = a->res;
  } else {
    // A plain pointer: Client::Close removes it, and the destructor calls Close, so the map does
    // not outlive the client.
    a->clientsByID[c->id] = c.get();
    a->out.push_back({.Kind = attachrecord::Open, .Client = c->id, .Payload = {}});
  }
  return c;
}

base::Expected<std::shared_ptr<Client>> Pool::open(const TerminalKey& key,
                                                   const TerminalFence& fence, bool fenced) {
  for (;;) {
    {
      std::unique_lock lock(mu);
      if (!fenced) {
        // Join a neighbour's attach under way rather than start a second.
        settled.wait(lock, [&] { return keptLocked(key, &fence) || !starting.contains(key); });
      }
      if (auto a = keptLocked(key, &fence)) {
        std::shared_ptr<Client> c = openClientLocked(a);
        lock.unlock();
        a->poke();
        return c;
      }
    }
    const Clock::time_point at = deps.Now();
    base::Expected<std::shared_ptr<Process>> proc =
        fenced ? deps.StartFenced(ctx, key, fence) : start(ctx, key);
    if (!proc) return base::Fail(proc.error());
    auto a = std::make_shared<attachment>(this, key, fence, *proc, at);
    bool race = false;
    std::shared_ptr<Client> c;
    // The attach is listed together with its first client in one hold of mu. Listed without one
    // and with no role, it would look unneeded and be ended by windowOf or settleLocked.
    const bool started = spawn([this, a] { read(a); }, [&] {
      std::lock_guard lock(mu);
      if (keptLocked(key, &fence)) {
        race = true;
        return false;
      }
      atts.push_back(a);
      a->role = roleLocked(key);
      c = openClientLocked(a);
      return true;
    });
    if (started) {
      startWriter(a);
      base::Log("terminal attach: started an attach for a session");
      a->poke();
      return c;
    }
    a->proc->Close();
    a->proc->Wait();
    // After a lost race the loop goes round and joins the attach that won; otherwise spawn itself
    // refused the task.
    if (!race) return base::Fail(errShuttingDown);
  }
}

Pool::window Pool::windowOf(const std::shared_ptr<attachment>& a) {
  std::lock_guard lock(mu);
  if (a->closed) return {.due = std::nullopt, .left = {}, .over = true};
  if (a->shown > 0 || a->role == roleNeighbor) return {};
  if (a->role == roleNone && !a->viewed) {
    endLocked(a);
    return {.due = std::nullopt, .left = {}, .over = true};
  }
  // The deadline is a moment, not a span: reading it again later gives the
  // same answer until a role or a pane changes it.
  std::optional<Clock::time_point> due;
  // Takes the later of the two windows that apply. With 1 minute and 2 hours, a pane that left at
  // 10:00 and a role that changed at 10:30 give 10:31 and 12:00, so 12:00 holds. One of the two is
  // set here, as an attach with no role and no view returned above.
  if (a->role != roleNone) {
    due = a->idleAt + std::chrono::duration_cast<Clock::duration>(warmFor);
  }
  if (a->viewed) {
    const Clock::time_point viewedDue =
        a->leftAt + std::chrono::duration_cast<Clock::duration>(viewedFor);
    due = due ? std::max(*due, viewedDue) : viewedDue;
  }
  const Clock::time_point now = deps.Now();
  if (*due > now) {
    return {.due = due,
            .left = std::chrono::duration_cast<std::chrono::nanoseconds>(*due - now),
            .over = false};
  }
  if (a->viewed) {
    base::Logf(
        "terminal attach: ended a viewed session's attach whose last pane closed over {} ago",
        base::FormatDuration(viewedFor));
  } else {
    base::Logf("terminal attach: ended a session's attach unused for {}",
               base::FormatDuration(warmFor));
  }
  // Ended in the same hold of mu that judged the deadline, so no open can join in between.
  endLocked(a);
  return {.due = std::nullopt, .left = {}, .over = true};
}

void Pool::EndUnoffered(std::span<const TerminalSession> rows) {
  std::lock_guard lock(mu);
  const auto copy = atts;
  for (const auto& a : copy) {
    // Parked clients do not count as shown, so they lose their attach here and end with the
    // child's result.
    if (a->shown == 0 && !Offered(rows, a->key)) endLocked(a);
  }
}

// Ends the attaches that were not viewed and have no client; the others run out their windows. The
// waiting is left to the returned function, so the caller can run it after releasing its own
// locks.
std::function<void()> Pool::Leave() {
  std::vector<std::shared_ptr<attachment>> ended;
  {
    std::lock_guard lock(mu);
    forgetLocked();
    ended = settleLocked();
  }
  return [ended = std::move(ended)] { reap(ended); };
}

void Pool::Stop() {
  std::vector<std::shared_ptr<attachment>> all;
  {
    std::lock_guard lock(mu);
    forgetLocked();
    all = atts;
    for (const auto& a : all) endLocked(a);
  }
  reap(all);
}

// Halting comes first, as a reader stuck on a full client would not notice the closed child.
// Waiting is a second pass, so the children end side by side.
void Pool::reap(const std::vector<std::shared_ptr<attachment>>& list) {
  for (const auto& a : list) {
    a->halt();
    a->proc->Close();
  }
  for (const auto& a : list) a->waitDone();
}

std::optional<Clock::time_point> Pool::StartedUnused(const TerminalKey& key) {
  std::lock_guard lock(mu);
  if (auto a = keptLocked(key, nullptr)) {
    if (a->viewed) return std::nullopt;
    return a->startedAt;
  }
  // For a start still under way this gives the time of its claim, the same moment the attach later
  // carries as startedAt.
  if (auto it = starting.find(key); it != starting.end()) return it->second.at;
  return std::nullopt;
}

}  // namespace qm::terminalpool
