// The App's record of URL-open reads: the last queue and history read, their
// failures, and the generations that keep a late read from undoing a newer
// one or a write.
//
// The App holds one as urls_ (app.h) under its lock; the refresh task, the
// URL page calls and the status read meet in it. url_opens.cc says how.
//
// Thread-safety: every field but wake is guarded by the App lock; wake is a
// channel of its own, safe from any thread, and never blocks a sender.
#ifndef DESKTOP_INTERNAL_BRIDGE_URL_READS_H_
#define DESKTOP_INTERNAL_BRIDGE_URL_READS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/channel.h"
#include "desktop/internal/bridge/host.h"
#include "desktop/internal/qm/urlopens/urlopens.h"

namespace qm::bridge {

// The refresh period while requests wait, and otherwise.
inline constexpr std::chrono::seconds kURLQueuePeriod{2};
inline constexpr std::chrono::seconds kURLIdlePeriod{8};
// A shown history is read again once this old.
inline constexpr std::chrono::seconds kURLHistoryAge{8};

struct urlReads {
  std::vector<urlopens::Pending> queue{};
  // The bounded reason of the last failed queue read; empty after a good one.
  std::string queueErr{};
  // Dropped while the history is hidden.
  std::vector<urlopens::HistoryEntry> history{};
  std::string histErr{};
  bool historyOpen = false;
  // The next refresh reads the history whatever its age.
  bool forceHistory = false;
  Clock::time_point historyAt{};
  // Queue and history reads started, and the newest applied.
  std::uint64_t readGen = 0;
  std::uint64_t appliedGen = 0;
  // Rule-set reads started, and the newest applied.
  std::uint64_t ruleGen = 0;
  std::uint64_t ruleApplied = 0;
  // One slot: wakes sent while one waits fold into it.
  const std::shared_ptr<base::Channel<bool>> wake = std::make_shared<base::Channel<bool>>(1);
};

// The daemon-running verdict of the status read, which the URL reads follow.
struct daemonVerdict {
  bool daemonUp = false;
  // Moves with every change of daemonUp.
  std::uint64_t verdictGen = 0;
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_URL_READS_H_
