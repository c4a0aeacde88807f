/*
 * Holds back repeated refusal lines: one mutex guards the table of lines and both counts, and the
 * finished text goes to the log after the lock is released.
 */
#include "desktop/internal/relaywire/refusal_log.h"

#include <fmt/format.h>

#include <utility>

#include "base/gotext/duration.h"
#include "base/log/log.h"

namespace qm::relaywire {

RefusalLog::RefusalLog(std::chrono::seconds interval, NowFunc now)
    : interval_(interval), now_(now ? std::move(now) : NowFunc(std::chrono::steady_clock::now)) {}

// A line with held copies stays, as erasing it would lose a count not yet written.
void RefusalLog::pruneLocked(std::chrono::steady_clock::time_point now) {
  std::erase_if(seen_, [&](const auto& entry) {
    return entry.second.held == 0 && now - entry.second.at >= interval_;
  });
}

void RefusalLog::Write(const std::string& line) {
  std::string out;
  {
    std::lock_guard lock(mu_);
    const auto now = now_();
    auto it = seen_.find(line);
    // Pruning runs only for an unknown line when the table is full; the iterator stays valid
    // because erasing from a std::map leaves end() alone.
    if (it == seen_.end() && seen_.size() >= maxLines) pruneLocked(now);
    if (it == seen_.end() && seen_.size() >= maxLines) {
      ++others_;
      return;
    }
    if (it != seen_.end() && now - it->second.at < interval_) {
      ++it->second.held;
      return;
    }
    out = line;
    if (it != seen_.end() && it->second.held > 0) {
      out += fmt::format(" (and {} more like it in the last {})", it->second.held,
                         base::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(
                             now - it->second.at)));
    }
    if (others_ > 0) {
      out += fmt::format(" (and {} other refusals)", std::exchange(others_, 0));
    }
    seen_[line] = Seen{now, 0};
  }
  base::Log(out);
}

}  // namespace qm::relaywire
