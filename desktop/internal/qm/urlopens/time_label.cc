// Time labels of the URL rows, in the zone of the moment they are shown at.
#include <time.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "desktop/internal/qm/urlopens/urlopens.h"

namespace qm::urlopens {

namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

seconds offsetAt(const Now& now, std::chrono::system_clock::time_point t) {
  return now.Offset ? now.Offset(t) : seconds(0);
}

}  // namespace

Now Now::Local(std::chrono::system_clock::time_point now) {
  return Now{now, [](std::chrono::system_clock::time_point t) {
               const time_t secs = std::chrono::system_clock::to_time_t(t);
               struct tm tm {};
               if (localtime_r(&secs, &tm) == nullptr) return seconds(0);
               return seconds(tm.tm_gmtoff);
             }};
}

Now Now::Fixed(std::chrono::system_clock::time_point now, seconds offset) {
  return Now{now, [offset](std::chrono::system_clock::time_point) { return offset; }};
}

std::string urlTimeLabel(base::NanoTime t, const Now& now) {
  if (t == base::NanoTime::min()) return "";
  // In whole seconds first, so that a zone offset cannot overflow a time
  // near the ends of the nanosecond range.
  const sys_seconds at = std::chrono::floor<seconds>(t);
  const auto atPoint = std::chrono::time_point_cast<std::chrono::system_clock::duration>(at);
  const sys_seconds local = at + offsetAt(now, atPoint);
  const sys_seconds today = std::chrono::floor<seconds>(now.Time) + offsetAt(now, now.Time);

  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::hh_mm_ss clock(local - day);
  const std::string hm =
      fmt::format("{:02}:{:02}", clock.hours().count(), clock.minutes().count());
  if (day == std::chrono::floor<std::chrono::days>(today)) return hm;
  const std::chrono::year_month_day date(day);
  return fmt::format("{} {} {}", kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<unsigned>(date.day()), hm);
}

}  // namespace qm::urlopens
