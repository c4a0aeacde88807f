/*
 * Cuts clock readings to milliseconds, writes them as UTC text and reads RFC 3339 text back into
 * instants.
 */
#include "desktop/internal/bridge/errorlog/time_text.h"

#include <fmt/format.h>

namespace qm::errorlog {

Millis clockNow(const Clock& now) { return std::chrono::floor<std::chrono::milliseconds>(now()); }

std::string formatTime(Millis t) {
  using namespace std::chrono;
  // Rounding down, not towards zero, keeps the time of day non-negative before 1970: -999 ms gives
  // day -1 and 23:59:59.001.
  const sys_days day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(t - day);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

std::optional<base::NanoTime> parseTime(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto parsed = base::ParseRFC3339(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace qm::errorlog
