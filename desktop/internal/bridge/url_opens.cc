// URL opens in the App: the refresh task that keeps the queue of requests
// (and, while the page shows it, the history) fresh, the rule-set reads,
// and the fold into state_.URLOpens.
//
// Reads run without the lock and apply only while still the newest: a
// queue read also only while the daemon verdict it was started under
// stands, so a read that raced a daemon stop cannot bring the queue back.
// A write's end (url_writes.cc) marks every earlier read as applied, so an
// answer read before the write cannot resurrect an answered request.
#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "base/context.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/bounded_line.h"

namespace qm::bridge {

namespace {

std::string urlReadFailure(const base::Error& err) { return boundedLine(err.Text()); }

}  // namespace

void App::wakeURLOpens() { urls_.wake->TrySend(true); }

std::chrono::nanoseconds App::urlOpensInterval() {
  std::lock_guard lock(mu_);
  return urls_.queue.empty() ? kURLIdlePeriod : kURLQueuePeriod;
}

void App::urlOpensLoop() {
  for (;;) {
    refreshURLOpens();
    const std::chrono::nanoseconds period = urlOpensInterval();
    // The timer and a wake both land in the one-slot channel, so whichever
    // comes first ends the wait and the other folds into the next one.
    if (urlTimer_) {
      std::function<void()> stopTimer =
          urlTimer_(period, [wake = urls_.wake] { wake->TrySend(true); });
      urls_.wake->Receive(stop_);
      stopTimer();
    } else {
      urls_.wake->ReceiveUntil(stop_, std::chrono::steady_clock::now() + period);
    }
    if (stop_.Done()) return;
  }
}

void App::refreshURLOpens() {
  if (managedSignInHeld()) return;
  std::uint64_t gen = 0;
  std::uint64_t verdictGen = 0;
  bool daemonUp = false;
  bool historyDue = false;
  {
    std::lock_guard lock(mu_);
    gen = ++urls_.readGen;
    daemonUp = models_.daemonUp;
    verdictGen = models_.verdictGen;
    const Clock::time_point at = now();
    historyDue =
        urls_.historyOpen && (urls_.forceHistory || at - urls_.historyAt >= kURLHistoryAge);
    if (historyDue) urls_.historyAt = at;
  }

  std::optional<base::Expected<std::vector<urlopens::Pending>>> queue;
  if (daemonUp) queue = urlopens::ReadPending(ctx_);
  std::optional<base::Expected<std::vector<urlopens::HistoryEntry>>> history;
  if (historyDue) history = urlopens::ReadHistory(ctx_);
  if (ctx_.Done()) return;

  bool changed = false;
  {
    std::lock_guard lock(mu_);
    if (urls_.appliedGen >= gen || models_.verdictGen != verdictGen) return;
    urls_.appliedGen = gen;
    const URLOpens before = state_.URLOpens;
    if (!queue) {
      urls_.queue.clear();
      urls_.queueErr.clear();
    } else if (!*queue) {
      urls_.queueErr = urlReadFailure(queue->error());
    } else {
      urls_.queue = std::move(**queue);
      urls_.queueErr.clear();
    }
    if (history && urls_.historyOpen) {
      urls_.forceHistory = false;
      if (!*history) {
        urls_.histErr = urlReadFailure(history->error());
      } else {
        urls_.history = std::move(**history);
        urls_.histErr.clear();
        state_.URLOpens.Loaded = true;
      }
    }
    foldURLOpensLocked();
    changed = state_.URLOpens != before;
  }
  if (changed) push();
}

bool App::noteDaemonVerdictLocked(bool running) {
  if (running == models_.daemonUp) return false;
  models_.daemonUp = running;
  ++models_.verdictGen;
  urls_.appliedGen = urls_.readGen;
  if (!running) {
    urls_.queue.clear();
    urls_.queueErr.clear();
    foldURLOpensLocked();
  }
  return true;
}

void App::foldURLOpensLocked() {
  URLOpens& u = state_.URLOpens;
  const urlopens::Now at = urlopens::Now::Local(now());
  u.Open = urls_.historyOpen;
  // While the history is hidden the record holds none, so every queued row
  // is made from its request alone.
  u.Queue = urlopens::FoldQueue(urls_.queue, urls_.history, at);
  if (urls_.historyOpen) {
    std::set<std::string> queued;
    for (const urlopens::Pending& p : urls_.queue) queued.insert(p.ID);
    u.History = urlopens::FoldHistory(urls_.history, queued, at);
  } else {
    u.History.clear();
    u.Loaded = false;
  }
  u.ErrorTitle.clear();
  u.Error.clear();
  if (urls_.historyOpen && !urls_.histErr.empty()) {
    u.ErrorTitle = "Couldn't read the URL history";
    u.Error = urls_.histErr;
  } else if (!urls_.queueErr.empty()) {
    u.ErrorTitle = "Couldn't read the URLs waiting for you";
    u.Error = urls_.queueErr;
  }
}

void App::setURLOpensOpen(bool open) {
  {
    std::lock_guard lock(mu_);
    urls_.historyOpen = open;
    if (open) {
      urls_.forceHistory = true;
    } else {
      urls_.history.clear();
      urls_.histErr.clear();
    }
    foldURLOpensLocked();
  }
  push();
  if (open) wakeURLOpens();
}

void App::refreshURLRuleSets() {
  if (managedSignInHeld()) return;
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    gen = ++urls_.ruleGen;
  }
  base::Expected<std::vector<api::Object>> sets = urlopens::ReadRuleSets(ctx_);
  if (ctx_.Done()) return;
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    if (urls_.ruleApplied >= gen) return;
    urls_.ruleApplied = gen;
    const URLOpens before = state_.URLOpens;
    URLOpens& u = state_.URLOpens;
    if (!sets) {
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
  if (changed) push();
}

}  // namespace qm::bridge
