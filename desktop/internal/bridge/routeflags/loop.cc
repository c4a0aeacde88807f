/*
 * Keeps the routes current by reading each origin's flag document, evaluating the documents and
 * publishing the merged routes when they change. One thread runs pass after pass: a pass compares
 * origins and clocks, decides, starts due reads, arms timers, then sleeps until it takes in one
 * event. Reads and timers run elsewhere and hand their outcome over through a mutex-guarded inbox.
 * At most one read is in flight, and a generation number marks results that were overtaken.
 */
#include "desktop/internal/bridge/routeflags/loop.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "desktop/internal/bridge/routeflags/documents.h"
#include "internal/cli/localapi/objects.h"

namespace qm::routeflags {

// Calls made before there is a listener collapse into one flag, which Listen uses up. The listener
// is copied and called after mu_ is released, so it can take other locks or use this signal
// without deadlock.
void WakeSignal::Notify() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mu_);
    if (!listener_) {
      pending_ = true;
      return;
    }
    listener = listener_;
  }
  listener();
}

void WakeSignal::Listen(std::function<void()> fn) {
  bool pending = false;
  {
    std::lock_guard lock(mu_);
    listener_ = fn;
    if (fn) pending = std::exchange(pending_, false);
  }
  if (pending) fn();
}

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kReadTimeout = 5s;
constexpr std::chrono::nanoseconds kMaxClockDrift = 1s;

struct ReadResult {
  DocumentTable docs;
  std::uint64_t generation = 0;
  base::NanoTime finished;
};

enum TimerKind : std::size_t { kChange, kRefresh, kRetry, kTimerKinds };

// What the loop waits for, filled by timers, the wake, the read task and the
// end of the context.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::array<std::uint64_t, kTimerKinds> armed{};  // id of the live timer, 0 when none
  std::array<bool, kTimerKinds> fired{};
  bool wake = false;
  std::optional<ReadResult> result;

  void Notify() {
    // The contexts end without holding mu, so taking it here keeps the signal from falling between
    // a waiter's test of its condition and its sleep, where it would be lost.
    std::lock_guard lock(mu);
    cv.notify_all();
  }
};

// One read of the origins, in order, on the read task.
ReadResult ReadOrigins(const base::Context& ctx, const apiread::Exchange& exchange,
                       const std::function<base::NanoTime()>& now,
                       const std::vector<std::string>& names, std::uint64_t generation) {
  ReadResult result;
  result.generation = generation;
  for (const std::string& name : names) {
    if (ctx.Done()) break;
    auto [readCtx, cancel] = base::WithTimeout(ctx, kReadTimeout);
    const base::NanoTime before = now();
    auto answer = exchange(readCtx, localapi::FlagDocument(name), {});
    const base::NanoTime after = now();
    cancel();
    if (!answer) continue;
    // This 404 is a real answer: the zero document replaces whatever was stored. Other failures
    // leave the name out of the result, so its stored document stays.
    if (answer->Status == 404 && answer->Reason() == "FlagDocumentAbsent") {
      result.docs[name] = Document{};
    } else if (answer->Status == 200) {
      auto [doc, ok] = readDocument(*answer, before, after);
      if (ok) result.docs[name] = std::move(doc);
    }
  }
  result.finished = now();
  return result;
}

class RouteFlagLoop {
 public:
  explicit RouteFlagLoop(Config config) : cfg_(std::move(config)) {
    cfg_.Clock = WithDefaults(std::move(cfg_.Clock));
    if (cfg_.Refresh < 1ns) cfg_.Refresh = 30s;
    if (cfg_.Retry <= 0ns) cfg_.Retry = 1s;
    if (cfg_.RetryFor <= 0ns) cfg_.RetryFor = 60s;
  }

  void Run() {
    auto startWake = cfg_.Start.OnDone([this] { inbox_->Notify(); });
    auto endWake = cfg_.Context.OnDone([this] { inbox_->Notify(); });
    {
      std::unique_lock lock(inbox_->mu);
      inbox_->cv.wait(lock, [&] { return cfg_.Start.Done() || cfg_.Context.Done(); });
    }
    if (cfg_.Context.Done()) return;
    if (cfg_.Wake) {
      // Owns a share of the inbox, because Notify may still be running a copy of this listener
      // after Listen(nullptr) has returned.
      cfg_.Wake->Listen([inbox = inbox_] {
        std::lock_guard lock(inbox->mu);
        inbox->wake = true;
        inbox->cv.notify_all();
      });
    }

    const base::NanoTime now = cfg_.Clock.Now();
    active_ = activeSet();
    for (const auto& [name, identity] : active_) retryUntil_[name] = now + cfg_.RetryFor;
    startFullRead();
    arm(kRefresh, cfg_.Refresh);

    while (pass()) {
    }
    for (std::size_t kind = 0; kind < kTimerKinds; ++kind) stop(static_cast<TimerKind>(kind));
    if (cfg_.Wake) cfg_.Wake->Listen(nullptr);
  }

 private:
  using ActiveSet = std::map<std::string, std::string>;

  ActiveSet activeSet() const {
    std::vector<std::string> names = cfg_.Origins ? cfg_.Origins() : std::vector<std::string>{};
    if (names.empty()) names.emplace_back();
    ActiveSet set;
    for (const std::string& name : names) {
      set.try_emplace(name, cfg_.Identity ? cfg_.Identity(name) : std::string());
    }
    return set;
  }

  std::vector<std::string> activeNames() const {
    std::vector<std::string> names;
    for (const auto& [name, identity] : active_) names.push_back(name);
    return names;
  }

  void arm(TimerKind kind, std::chrono::nanoseconds after) {
    stop(kind);
    std::uint64_t id = 0;
    {
      std::lock_guard lock(inbox_->mu);
      id = ++timerSeq_;
      inbox_->armed[kind] = id;
    }
    // A callback that had already begun when its timer was stopped finds another id, or 0, in
    // armed and does nothing.
    stops_[kind] = cfg_.Clock.After(std::max(after, 0ns), [inbox = inbox_, kind, id] {
      std::lock_guard lock(inbox->mu);
      if (inbox->armed[kind] != id) return;
      inbox->fired[kind] = true;
      inbox->cv.notify_all();
    });
  }

  void stop(TimerKind kind) {
    if (stops_[kind]) std::exchange(stops_[kind], nullptr)();
    std::lock_guard lock(inbox_->mu);
    inbox_->armed[kind] = 0;
    inbox_->fired[kind] = false;
  }

  void startRead(std::vector<std::string> names) {
    stop(kRetry);
    readCoversAll_ = names.size() == active_.size();
    if (readCoversAll_) refreshDue_ = false;
    const std::uint64_t generation = generation_;
    // What the task needs is captured by copy, since Run can return while the read is still going.
    inFlight_ = cfg_.Spawn([ctx = cfg_.Context, exchange = cfg_.Exchange, now = cfg_.Clock.Now,
                            names = std::move(names), generation, inbox = inbox_] {
      ReadResult result = ReadOrigins(ctx, exchange, now, names, generation);
      std::lock_guard lock(inbox->mu);
      inbox->result = std::move(result);
      inbox->cv.notify_all();
    });
  }

  void startFullRead() { startRead(activeNames()); }

  // One pass; false once the context has ended.
  bool pass() {
    const base::NanoTime t = cfg_.Clock.Now();
    const auto mono = cfg_.Clock.Monotonic();

    // Origins.
    ActiveSet next = activeSet();
    if (next != active_) {
      // Results of a read begun for the old set no longer match this number, so apply throws them
      // away and reads again.
      ++generation_;
      for (const auto& [name, identity] : active_) {
        auto it = next.find(name);
        if (it != next.end() && it->second == identity) continue;
        docs_.erase(name);
        decisions_.erase(name);
        suspect_.erase(name);
        retryUntil_.erase(name);
      }
      for (const auto& [name, identity] : next) {
        // Insertion succeeds for names that are new or were just erased for a changed identity;
        // these start from the zero document with a fresh retry window.
        if (retryUntil_.try_emplace(name, t + cfg_.RetryFor).second) docs_[name] = Document{};
      }
      active_ = std::move(next);
      if (!inFlight_) startFullRead();
      ready_ = true;
    }

    // Documents for change scheduling.
    std::vector<Document> scheduled;
    for (const auto& [name, doc] : docs_) {
      // Suspect documents carry an offset measured before the clock jumped, so their change times
      // cannot be converted.
      if (!suspect_.contains(name)) scheduled.push_back(doc);
    }

    // Clock check.
    bool jumped = false;
    if (!anchored_) {
      anchored_ = true;
      wallAnchor_ = t;
      monoAnchor_ = mono;
    } else {
      // If the wall clock gained 35 s while the steady clock gained 30 s, drift is 5 s and counts
      // as a jump. The anchors move only on a jump, so small steps add up until they pass 1 s.
      const auto drift = (t - wallAnchor_) - std::chrono::nanoseconds(mono - monoAnchor_);
      if (drift > kMaxClockDrift || drift < -kMaxClockDrift) {
        jumped = true;
        ++generation_;
        // Suspect documents are no longer evaluated, but their last decisions stay in the merge
        // until a new answer arrives.
        for (const auto& [name, doc] : docs_) suspect_.insert(name);
        if (!inFlight_) startFullRead();
        wallAnchor_ = t;
        monoAnchor_ = mono;
      }
    }

    // Decide and publish.
    if (ready_) {
      for (const auto& [name, doc] : docs_) {
        if (!suspect_.contains(name)) {
          decisions_[name] = evaluate(std::span<const Document>(&doc, 1), cfg_.Facts, t);
        }
      }
      const Routes routes = mergeDecisions(decisions_, cfg_.Settings);
      // published_ lets the first result through even when it equals the default Routes.
      if (!published_ || routes != publishedRoutes_) {
        published_ = true;
        publishedRoutes_ = routes;
        if (cfg_.Publish) cfg_.Publish(routes);
      }
    }

    // Refresh.
    if (refreshDue_ && !inFlight_) startFullRead();

    // Retries.
    if (!inFlight_ && (wakeArrived_ || retryFired_ || appliedFinish_)) retry(t);
    wakeArrived_ = retryFired_ = false;
    appliedFinish_.reset();

    // Change timer.
    stop(kChange);
    // On a jump, scheduled was filled before the documents became suspect, so arming from it would
    // use outdated offsets.
    if (!jumped) {
      if (auto [at, ok] = NextChange(scheduled, t); ok) arm(kChange, at - t);
    }

    return waitForEvent();
  }

  void retry(base::NanoTime t) {
    std::vector<std::string> toRead;
    std::optional<base::NanoTime> last;
    for (const auto& [name, until] : retryUntil_) {
      auto doc = docs_.find(name);
      // Schema 0 marks a zero document, so an origin that answered with the absent 404 is retried
      // like one that has not answered yet.
      if (doc != docs_.end() && doc->second.Value.Schema != 0) continue;
      if (!last || until > *last) last = until;
      // A wake reads these names even after their window has closed; the retry timer does so only
      // within it.
      if (wakeArrived_ || (retryFired_ && until > t)) toRead.push_back(name);
    }
    if (!toRead.empty()) {
      startRead(std::move(toRead));
      return;
    }
    if (appliedFinish_ && last) {
      const base::NanoTime at = *appliedFinish_ + cfg_.Retry;
      // With a window ending at 60 s and Retry at 1 s, a read finished at 58.5 s is retried at
      // 59.5 s; one finished at 59.5 s is not, as 60.5 s lies past the end.
      if (at < *last && t < *last) arm(kRetry, at - t);
    }
  }

  // Waits for one event and takes it in; false once the context has ended.
  bool waitForEvent() {
    std::optional<ReadResult> result;
    {
      std::unique_lock lock(inbox_->mu);
      Inbox& in = *inbox_;
      in.cv.wait(lock, [&] {
        return cfg_.Context.Done() || in.result || in.wake ||
               std::ranges::any_of(in.fired, [](bool f) { return f; });
      });
      if (cfg_.Context.Done()) return false;
      // One event is taken per pass, a read result first; others stay in the inbox for a later
      // wait unless a stop clears them.
      if (in.result) {
        result = std::exchange(in.result, std::nullopt);
      } else if (in.fired[kChange]) {
        in.fired[kChange] = false;
      } else if (in.fired[kRefresh]) {
        in.fired[kRefresh] = false;
        in.armed[kRefresh] = 0;
        // A full read already in flight serves as this refresh; a partial one does not, so the
        // refresh waits for it to finish.
        if (!(inFlight_ && readCoversAll_)) refreshDue_ = true;
      } else if (in.fired[kRetry]) {
        in.fired[kRetry] = false;
        in.armed[kRetry] = 0;
        retryFired_ = true;
      } else {
        in.wake = false;
        wakeArrived_ = true;
      }
    }
    // Runs after the lock is released, because apply can start a read, which locks the same mutex
    // in stop.
    if (result) apply(std::move(*result));
    // The refresh timer keeps its period: it is started again once it fired.
    if (!inboxArmed(kRefresh)) arm(kRefresh, cfg_.Refresh);
    return true;
  }

  bool inboxArmed(TimerKind kind) {
    std::lock_guard lock(inbox_->mu);
    return inbox_->armed[kind] != 0;
  }

  void apply(ReadResult result) {
    inFlight_ = false;
    if (result.generation != generation_) {
      startFullRead();
      return;
    }
    updateDocuments(docs_, activeNames(), result.docs);
    std::erase_if(decisions_, [&](const auto& e) { return !docs_.contains(e.first); });
    std::erase_if(suspect_, [&](const std::string& name) { return !docs_.contains(name); });
    for (const auto& [name, doc] : result.docs) suspect_.erase(name);
    appliedFinish_ = result.finished;
    ready_ = true;
  }

  Config cfg_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::array<std::function<void()>, kTimerKinds> stops_;
  std::uint64_t timerSeq_ = 0;

  ActiveSet active_;
  DocumentTable docs_;
  std::unordered_map<std::string, Routes> decisions_;
  std::set<std::string> suspect_;
  std::map<std::string, base::NanoTime> retryUntil_;
  std::uint64_t generation_ = 0;
  bool inFlight_ = false;
  bool readCoversAll_ = false;
  bool refreshDue_ = false;
  // Set by the first applied read or a change of origins; nothing is published before.
  bool ready_ = false;
  bool published_ = false;
  Routes publishedRoutes_;
  bool anchored_ = false;
  base::NanoTime wallAnchor_;
  std::chrono::steady_clock::time_point monoAnchor_;
  bool wakeArrived_ = false;
  bool retryFired_ = false;
  std::optional<base::NanoTime> appliedFinish_;
};

}  // namespace

void Loop(Config config) { RouteFlagLoop(std::move(config)).Run(); }

}  // namespace qm::routeflags
