// The refresh task, the rule-set reads and the fold into the page record.
#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "base/context.h"
#include "desktop/internal/bridge/pagecall/bounded_line.h"
#include "desktop/internal/bridge/urlrequests/urlrequests.h"

namespace qm::bridge::urlrequests {

namespace {

std::string urlReadFailure(const base::Error& err) { return boundedLine(err.Text()); }

}  // namespace

Service::Service(Deps deps) : deps_(std::move(deps)) {}

// A full slot already holds a wake, so a send that finds no room loses nothing.
void Service::wakeURLOpens() { wake_->TrySend(true); }

void Service::forceHistoryLocked() { forceHistory_ = true; }

std::chrono::nanoseconds Service::urlOpensInterval() {
  std::lock_guard lock(*deps_.mu);
  return queue_.empty() ? kURLIdlePeriod : kURLQueuePeriod;
}

// Refreshes once before the first wait. The period is worked out anew each round, so a queue that
// fills or empties changes the pace from the next wait on.
void Service::urlOpensLoop() {
  for (;;) {
    refreshURLOpens();
    const std::chrono::nanoseconds period = urlOpensInterval();
    // The timer and a wake both land in the one-slot channel, so whichever
    // comes first ends the wait and the other folds into the next one.
    if (timer_) {
      // The callback holds its own copy of wake_ and does not capture this.
      std::function<void()> stopTimer = timer_(period, [wake = wake_] { wake->TrySend(true); });
      wake_->Receive(deps_.stop);
      stopTimer();
    } else {
      wake_->ReceiveUntil(deps_.stop, std::chrono::steady_clock::now() + period);
    }
    if (deps_.stop.Done()) return;
  }
}

// Takes its number and the daemon verdict under the lock, reads without it, then locks again to
// apply.
void Service::refreshURLOpens() {
  if (deps_.managedSignInHeld()) return;
  std::uint64_t gen = 0;
  DaemonVerdict verdict;
  bool historyDue = false;
  {
    std::lock_guard lock(*deps_.mu);
    // If reads 4 and 5 overlap and 5 applies first, read 4 later finds appliedGen_ at 5 and is
    // dropped.
    gen = ++readGen_;
    verdict = deps_.verdictLocked();
    const Clock::time_point at = deps_.now();
    historyDue = historyOpen_ && (forceHistory_ || at - historyAt_ >= kURLHistoryAge);
    // Stamped before the read, so a failed history read also waits out kURLHistoryAge unless one
    // is forced.
    if (historyDue) historyAt_ = at;
  }

  const base::Context& ctx = deps_.ctx;
  std::optional<base::Expected<std::vector<urlopens::Pending>>> queue;
  if (verdict.daemonUp) queue = urlopens::ReadPending(ctx);
  std::optional<base::Expected<std::vector<urlopens::HistoryEntry>>> history;
  if (historyDue) history = urlopens::ReadHistory(ctx);
  if (ctx.Done()) return;

  bool changed = false;
  {
    std::lock_guard lock(*deps_.mu);
    if (appliedGen_ >= gen || deps_.verdictLocked().verdictGen != verdict.verdictGen) return;
    appliedGen_ = gen;
    URLOpens& page = *deps_.page;
    const URLOpens before = page;
    // No queue read was made because the daemon was down, so nothing can be waiting.
    if (!queue) {
      queue_.clear();
      queueErr_.clear();
    } else if (!*queue) {
      // A failed read keeps the last good queue and only adds the error.
      queueErr_ = urlReadFailure(queue->error());
    } else {
      queue_ = std::move(**queue);
      queueErr_.clear();
    }
    // The page may have been left during the read; storing the history then would undo the
    // clearing in setURLOpensOpen.
    if (history && historyOpen_) {
      forceHistory_ = false;
      if (!*history) {
        histErr_ = urlReadFailure(history->error());
      } else {
        history_ = std::move(**history);
        histErr_.clear();
        page.Loaded = true;
      }
    }
    foldURLOpensLocked();
    changed = page != before;
  }
  if (changed) deps_.push();
}

// The caller holds the lock. Raising appliedGen_ to readGen_ makes every read already started too
// old to apply.
void Service::urlVerdictMovedLocked(bool running) {
  appliedGen_ = readGen_;
  if (!running) {
    queue_.clear();
    queueErr_.clear();
    foldURLOpensLocked();
  }
}

// Rebuilds the queue, history and error keys from the service's own fields; the caller holds the
// lock and pushes.
void Service::foldURLOpensLocked() {
  URLOpens& u = *deps_.page;
  const urlopens::Now at = urlopens::Now::Local(deps_.now());
  u.Open = historyOpen_;
  // While the history is hidden the record holds none, so every queued row
  // is made from its request alone.
  u.Queue = urlopens::FoldQueue(queue_, history_, at);
  if (historyOpen_) {
    std::set<std::string> queued;
    for (const urlopens::Pending& p : queue_) queued.insert(p.ID);
    u.History = urlopens::FoldHistory(history_, queued, at);
  } else {
    u.History.clear();
    u.Loaded = false;
  }
  u.ErrorTitle.clear();
  u.Error.clear();
  // Only one error is shown, and a history error hides a queue error while the history is open.
  if (historyOpen_ && !histErr_.empty()) {
    u.ErrorTitle = "Couldn't read the URL history";
    u.Error = histErr_;
  } else if (!queueErr_.empty()) {
    u.ErrorTitle = "Couldn't read the URLs waiting for you";
    u.Error = queueErr_;
  }
}

void Service::setURLOpensOpen(bool open) {
  {
    std::lock_guard lock(*deps_.mu);
    historyOpen_ = open;
    if (open) {
      // Set even if the last history read is recent, and cleared only when a history read is
      // applied.
      forceHistory_ = true;
    } else {
      history_.clear();
      histErr_.clear();
    }
    foldURLOpensLocked();
  }
  // Pushed before the wake, so the page changes at once and the fresh history follows.
  deps_.push();
  if (open) wakeURLOpens();
}

void Service::refreshURLRuleSets() {
  if (deps_.managedSignInHeld()) return;
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(*deps_.mu);
    // Rule sets have their own numbers, so a queue refresh never makes a rule read stale.
    gen = ++ruleGen_;
  }
  base::Expected<std::vector<api::Object>> sets = urlopens::ReadRuleSets(deps_.ctx);
  if (deps_.ctx.Done()) return;
  bool changed = false;
  {
    std::lock_guard lock(*deps_.mu);
    if (ruleApplied_ >= gen) return;
    ruleApplied_ = gen;
    URLOpens& u = *deps_.page;
    const URLOpens before = u;
    if (!sets) {
      // Rows, default and RuleSetsLoaded from an earlier good read stay in place beside the error.
      u.RuleSetsError = urlReadFailure(sets.error());
    } else {
      auto [rows, def] = urlopens::FoldRuleSets(*sets);
      u.RuleSets = std::move(rows);
      u.Default = std::move(def);
      u.RuleSetsLoaded = true;
      u.RuleSetsError.clear();
    }
    changed = u != before;
  }
  if (changed) deps_.push();
}

}  // namespace qm::bridge::urlrequests
