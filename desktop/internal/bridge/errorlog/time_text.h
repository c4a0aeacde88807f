// The time texts of the error log: written in UTC on a whole millisecond
// with exactly three fractional digits, read as RFC 3339 with any offset.
//
//   std::string stamp = formatTime(clockNow(now));  // "2026-12-08T09:30:00.250Z"
//   std::optional<base::NanoTime> t = parseTime(entry.LastAt);
//
// Every time the log writes goes through clockNow first, so texts compare
// the same way the instants do and a read and re-written file is unchanged.
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_ERRORLOG_TIME_TEXT_H_
#define DESKTOP_INTERNAL_BRIDGE_ERRORLOG_TIME_TEXT_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/gotext/rfc3339.h"

namespace qm::errorlog {

using Clock = std::function<std::chrono::system_clock::time_point()>;
using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

// The clock's time cut down to the millisecond.
Millis clockNow(const Clock& now);

// t as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string formatTime(Millis t);

// The instant of an RFC 3339 text (optional fraction, any offset); nullopt
// for "" and for anything unreadable.
std::optional<base::NanoTime> parseTime(std::string_view text);

}  // namespace qm::errorlog

#endif  // DESKTOP_INTERNAL_BRIDGE_ERRORLOG_TIME_TEXT_H_
