// Durations written and read as Go's time.Duration does.
//
// Timeouts and ages shown to people, and durations exchanged with the Go
// programs, use Go's form: "1h0m0s", "1m30s", "1.5s", "250ms", "1.5µs",
// "0s". ParseDuration accepts what Go's time.ParseDuration accepts and
// fails with its messages.
//
//   base::FormatDuration(std::chrono::seconds(90));   // "1m30s"
//   base::Expected<std::chrono::nanoseconds> d = base::ParseDuration("2.5s");
#ifndef BASE_GOTEXT_DURATION_H_
#define BASE_GOTEXT_DURATION_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// d as Go's Duration.String writes it. Below one second a single unit is
// used (ns, µs with U+00B5, ms) with trailing fraction zeros dropped; from
// one second on, hours, minutes and seconds ("3m0s"), never days.
std::string FormatDuration(std::chrono::nanoseconds d);

// A possibly signed sequence of decimal numbers, each with an optional
// fraction and a unit: "ns", "us", "µs" (U+00B5 or U+03BC), "ms", "s", "m",
// "h". "0" alone needs no unit. Values beyond the int64 nanosecond range
// fail. The error texts are Go's, e.g. `time: missing unit in duration "1"`.
Expected<std::chrono::nanoseconds> ParseDuration(std::string_view s);

}  // namespace base

#endif  // BASE_GOTEXT_DURATION_H_
