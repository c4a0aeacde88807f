/*
 * Keeps share listings for the namespaces on show, with two sides meeting in one object. Callers
 * of DecorateLocked hold the App lock and replace the set of shown namespaces; Run, on its own
 * thread, plans with dueChecks, starts one task per check and hands what comes back to
 * applyResult. The generation number ties a check to the set of accounts it was planned for. Wake
 * may take the inbox lock while the App lock is held, so the loop must not ask for the App lock
 * while it holds the inbox lock.
 */
#include "desktop/internal/bridge/sessionlist/shares.h"

#include <algorithm>
#include <utility>

#include "base/task_group.h"

namespace qm::sessionlist {

Shares::Shares(std::function<Time()> now) : now_(std::move(now)) {}

void Shares::DecorateLocked(std::vector<qm::AgentSession>& rows,
                            const std::vector<sessionShareAccount>& accounts,
                            std::span<const std::string> users) {
  updateScope(rows, accounts);
  // Runs after updateScope, so that rows are not decorated with listings of a former set of
  // accounts.
  qm::DecorateSessionShares(rows, users, listings_);
}

void Shares::updateScope(const std::vector<qm::AgentSession>& rows,
                         const std::vector<sessionShareAccount>& accounts) {
  if (accounts != accounts_) {
    // Another set of accounts may see other grants: read everything again,
    // and drop whatever reads of the old set still bring back.
    accounts_ = accounts;
    ++generation_;
    listings_.clear();
    nextCheck_.clear();
  }
  namespaces_.clear();
  for (const qm::AgentSession& r : rows) {
    if (!r.Namespace.empty()) namespaces_.insert(r.Namespace);
  }
  for (const std::string& ns : namespaces_) {
    // A failed read also leaves an entry, so its namespace waits for the recheck instead of waking
    // the loop at each decoration.
    if (!listings_.contains(ns)) {
      Wake();
      break;
    }
  }
}

void Shares::Wake() {
  std::lock_guard lock(inboxMu_);
  woken_ = true;
  inboxCv_.notify_all();
}

std::pair<std::vector<shareCheck>, std::optional<Time>> Shares::dueChecks(
    std::mutex& mu, const std::set<std::string>& active, const std::function<bool()>& held) {
  // Also keeps the unsigned subtraction at the end from wrapping. No time is needed, as a finished
  // read wakes the loop.
  if (active.size() >= kMaxShareReads) return {{}, std::nullopt};
  std::lock_guard lock(mu);
  // Without a time the loop sleeps until a result or a Wake, so whoever ends the hold has to call
  // Wake.
  if (held && held()) return {{}, std::nullopt};
  const Time now = now_();
  std::optional<Time> next;
  const auto countNext = [&](Time t) {
    if (!next || t < *next) next = t;
  };
  // Namespaces no longer shown keep their listing until it would be read
  // again, so a quick change of the list back shows it at once.
  for (auto it = nextCheck_.begin(); it != nextCheck_.end();) {
    const auto& [ns, t] = *it;
    if (namespaces_.contains(ns) || active.contains(ns)) {
      ++it;
    } else if (t <= now) {
      listings_.erase(ns);
      it = nextCheck_.erase(it);
    } else {
      // Counted so that the loop also wakes to drop a hidden listing.
      countNext(t);
      ++it;
    }
  }
  std::vector<shareCheck> due;
  for (const std::string& ns : namespaces_) {
    // This also skips a read for former accounts; once its result is dropped, the namespace is
    // planned again.
    if (active.contains(ns)) continue;
    auto t = nextCheck_.find(ns);
    if (t == nextCheck_.end()) {
      due.push_back({.ns = ns, .generation = generation_});
    } else if (t->second <= now) {
      due.push_back({.ns = ns, .generation = generation_, .deadline = t->second});
    } else {
      countNext(t->second);
    }
  }
  // First reads go ahead of rereads, then the earliest deadline, then the name.
  std::sort(due.begin(), due.end(), [](const shareCheck& a, const shareCheck& b) {
    if (a.deadline.has_value() != b.deadline.has_value()) return !a.deadline.has_value();
    if (a.deadline && *a.deadline != *b.deadline) return *a.deadline < *b.deadline;
    return a.ns < b.ns;
  });
  // With 6 reads active and 4 due, 2 are kept. The others need no time in next: all slots are then
  // full, and the loop waits for a result.
  due.resize(std::min(due.size(), kMaxShareReads - active.size()));
  return {std::move(due), next};
}

bool Shares::applyResult(const base::Context& ctx, std::mutex& mu,
                         const std::function<bool()>& held, const shareCheck& check, Time started,
                         std::optional<qm::SessionShares> listing) {
  std::lock_guard lock(mu);
  // A dropped result sets no next check, so a shown namespace stays due.
  if (check.generation != generation_ || ctx.Done() || (held && held())) return false;
  listings_[check.ns] = std::move(listing);
  // Counted from the start of the read: one that took 2 s is due again 298 s after it ended.
  // Failed reads wait as long.
  nextCheck_[check.ns] = started + kShareRecheck;
  return namespaces_.contains(check.ns);
}

void Shares::Run(const base::Context& ctx, const base::Context& ready, std::mutex& mu,
                 const std::function<bool()>& held, const Reader& reader,
                 const std::function<void()>& changed) {
  const auto notify = [this] {
    std::lock_guard lock(inboxMu_);
    inboxCv_.notify_all();
  };
  auto ctxDone = ctx.OnDone(notify);
  {
    // Registered before the lock is taken, since notify locks the same mutex and may run at once.
    auto readyDone = ready.OnDone(notify);
    std::unique_lock lock(inboxMu_);
    inboxCv_.wait(lock, [&] { return ready.Done() || ctx.Done(); });
  }
  if (ctx.Done()) return;

  std::set<std::string> active;
  // Declared after active: its destructor waits for the reads, none of
  // which touches anything but the inbox.
  base::TaskGroup reads;
  while (!ctx.Done()) {
    auto [due, next] = dueChecks(mu, active, held);
    for (shareCheck& check : due) {
      active.insert(check.ns);
      reads.Go([this, &ctx, &reader, check = std::move(check)] {
        const Time started = now_();
        base::Expected<qm::SessionShares> got = reader(ctx, check.ns);
        std::optional<qm::SessionShares> listing;
        // A failed read is still handed over, as an empty listing, or its slot would never be
        // freed.
        if (got) listing = std::move(*got);
        std::lock_guard lock(inboxMu_);
        results_.push_back({check, started, std::move(listing)});
        inboxCv_.notify_all();
      });
    }
    std::vector<shareResult> results;
    {
      std::unique_lock lock(inboxMu_);
      const auto wakes = [&] { return !results_.empty() || woken_ || ctx.Done(); };
      // With all slots full a passed time would make this loop spin, so only the inbox can end the
      // wait.
      if (next && active.size() < kMaxShareReads) {
        const auto delay = std::max(*next - now_(), Time::duration::zero());
        inboxCv_.wait_for(lock, delay, wakes);
      } else {
        inboxCv_.wait(lock, wakes);
      }
      if (ctx.Done()) break;
      // Cleared before the next plan, so a wake that comes during planning ends the next wait.
      woken_ = false;
      results.swap(results_);
    }
    for (shareResult& r : results) {
      active.erase(r.check.ns);
      if (applyResult(ctx, mu, held, r.check, r.started, std::move(r.listing)) && changed)
        changed();
    }
  }
  // The tasks hold references to ctx and reader, so they must end before Run returns.
  reads.Close();
  reads.Wait();
}

}  // namespace qm::sessionlist
