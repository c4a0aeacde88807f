// URL opens: the refresh task that keeps the queue of requests (and, while
// the page shows it, the history) fresh, the rule-set reads, the writes
// that answer requests or change the default action, and their page calls.
//
// The App builds one Service and hands it what it needs of the rest
// through Deps; the Service never sees the App:
//
//   urlrequests::Service urls({.mu = &mu_, .page = &state_.URLOpens, ...});
//   urls.registerCalls(table);             // while the call table is built
//   spawn([&] { urls.urlOpensLoop(); });   // once, with the other loops
//   urls.wakeURLOpens();                   // the status read saw the daemon move
//
// Reads run without the lock and apply only while still the newest: a
// queue read also only while the daemon verdict it was started under
// stands, so a read that raced a daemon stop cannot bring the queue back.
// A write's end marks every earlier read as applied, so an answer read
// before the write cannot resurrect an answered request.
//
// Thread-safety: every method may be called from any thread. The App lock
// (Deps::mu, the one lock of the App) guards the page record (Deps::page),
// the busy marks and every field of the read record below but its wake
// channel, which is safe alone and never blocks a sender. Methods whose
// names end in Locked expect that lock held; the others take it briefly
// and never hold it across a tool run, a push or another Deps function
// but those marked Locked. No lock of this package's own: the lock order
// is the App's.
#ifndef DESKTOP_INTERNAL_BRIDGE_URLREQUESTS_URLREQUESTS_H_
#define DESKTOP_INTERNAL_BRIDGE_URLREQUESTS_URLREQUESTS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/bridge/pagecall/marks.h"
#include "desktop/internal/bridge/urlrequests/page.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/urlopens/urlopens.h"

namespace qm::bridge {
class URLOpensTestPeer;
}  // namespace qm::bridge

namespace qm::bridge::urlrequests {

using Clock = std::chrono::system_clock;

// The refresh period while requests wait, and otherwise.
inline constexpr std::chrono::seconds kURLQueuePeriod{2};
inline constexpr std::chrono::seconds kURLIdlePeriod{8};
// A shown history is read again once this old.
inline constexpr std::chrono::seconds kURLHistoryAge{8};

// The daemon-running verdict of the status read, which the queue reads
// follow.
struct DaemonVerdict {
  bool daemonUp = false;
  // Moves with every change of daemonUp.
  std::uint64_t verdictGen = 0;
};

// What the Service needs of the rest of the App. Every member is set.
struct Deps {
  // The App lock and the record it guards.
  std::mutex* mu = nullptr;
  URLOpens* page = nullptr;
  // Ends when the App closes; stop ends when the App stops its loops.
  base::Context ctx;
  base::Context stop;
  // The App's clock; only reads a time, safe under mu.
  std::function<Clock::time_point()> now;
  // Writes the state to the page. REQUIRES: mu not held.
  std::function<void()> push;
  // A managed sign-in holds every read. REQUIRES: mu not held.
  std::function<bool()> managedSignInHeld;
  // The status read's verdict now. REQUIRES: mu held.
  std::function<DaemonVerdict()> verdictLocked;
  // The page's busy marks and action error; the lock they speak of is mu.
  ActionMarks marks;
  // An information line for a row in the action error. REQUIRES: mu held.
  std::function<void(std::string msg, std::string row)> noticeLocked;
};

class Service {
 public:
  explicit Service(Deps deps);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // "showURLOpens", "leaveURLOpens", "approveURLOpen", "denyURLOpen",
  // "openURLsFromWorkstation", "setURLOpenDefault" and "readURLOpenRules";
  // none is held back by a route switch.
  void registerCalls(CallTable& table);

  // The refresh task: refreshURLOpens, then a wait of urlOpensInterval
  // (cut short by a wake) until stop ends. Runs in the calling task.
  void urlOpensLoop();
  // Wakes the refresh task without blocking; wakes asked while one waits
  // fold into it.
  void wakeURLOpens();
  // Reads the rule sets once and applies them unless a newer read was.
  void refreshURLRuleSets();
  // Shows or hides the URL history.
  void setURLOpensOpen(bool open);
  // The next refresh reads the history whatever its age. REQUIRES: mu held.
  void forceHistoryLocked();
  // Follows a change of the daemon's running state: every read started so
  // far dropped, and the queue emptied when the daemon stopped.
  // REQUIRES: mu held.
  void urlVerdictMovedLocked(bool running);

 private:
  friend class ::qm::bridge::URLOpensTestPeer;

  // The queue read and, when due, the history read, applied and pushed.
  void refreshURLOpens();
  std::chrono::nanoseconds urlOpensInterval();
  // Rebuilds the stored keys of the page record from the reads.
  // REQUIRES: mu held.
  void foldURLOpensLocked();
  // The bracket around every URL write. startURLWrite sets the busy key
  // (after test, when given, found a queued row it may answer, which it
  // passes back: "this URL is not waiting for an answer" when none does); a
  // busy key answers "this URL is already being answered". endURLWrite
  // clears the key, drops every read started before it and the answered
  // requests, and asks for the history again.
  base::Expected<urlopens::Row> startURLWrite(
      const std::string& key, const std::function<bool(const urlopens::Row&)>& test);
  void endURLWrite(const std::string& key, const std::vector<std::string>& answered);
  // The page calls' writes; each answers true or a rejection.
  CallResult answerURL(const std::string& id, bool approve);
  CallResult openURLsFromWorkstation(const std::string& label);
  CallResult setURLOpenDefault(const std::string& action);

  const Deps deps_;

  // The reads: the last queue and history, their failures, and the
  // generations that keep a late read from undoing a newer one or a write.
  // Guarded by *deps_.mu.
  std::vector<urlopens::Pending> queue_{};
  // The bounded reason of the last failed queue read; empty after a good one.
  std::string queueErr_{};
  // Dropped while the history is hidden.
  std::vector<urlopens::HistoryEntry> history_{};
  std::string histErr_{};
  bool historyOpen_ = false;
  bool forceHistory_ = false;
  Clock::time_point historyAt_{};
  // Queue and history reads started, and the newest applied.
  std::uint64_t readGen_ = 0;
  std::uint64_t appliedGen_ = 0;
  // Rule-set reads started, and the newest applied.
  std::uint64_t ruleGen_ = 0;
  std::uint64_t ruleApplied_ = 0;
  // One slot: wakes sent while one waits fold into it. Safe alone.
  const std::shared_ptr<base::Channel<bool>> wake_ = std::make_shared<base::Channel<bool>>(1);
  // The refresh task's timer: runs fire once after the period, answers the
  // function that stops it. Empty: the system's clock. Set before the task
  // starts, never after.
  std::function<std::function<void()>(std::chrono::nanoseconds, std::function<void()>)> timer_;
};

}  // namespace qm::bridge::urlrequests

#endif  // DESKTOP_INTERNAL_BRIDGE_URLREQUESTS_URLREQUESTS_H_
