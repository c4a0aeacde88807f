// RFC 3339 times written and read as Go's time package does.
//
// Timestamps exchanged with the Go programs and shown to people use Go's
// time.RFC3339 ("2006-01-02T15:04:05Z07:00", whole seconds) and
// time.RFC3339Nano (the fraction with trailing zeros dropped). An offset of
// zero is written "Z".
//
//   using namespace std::chrono_literals;
//   base::FormatRFC3339(t);              // "2024-03-01T10:00:00Z"
//   base::FormatRFC3339Nano(t, 330min);  // "2024-03-01T15:30:00.25+05:30"
//   auto parsed = base::ParseRFC3339("2024-03-01T10:00:00.5-07:00");
#ifndef BASE_GOTEXT_RFC3339_H_
#define BASE_GOTEXT_RFC3339_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

using NanoTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// t in Go's time.RFC3339 layout, on the wall clock of the given offset from
// UTC; the fraction of the second is cut off, as Go does.
// REQUIRES: offset is less than a day either way.
std::string FormatRFC3339(NanoTime t, std::chrono::minutes offset = std::chrono::minutes(0));

// As FormatRFC3339 with the fraction of the second: ".5", ".000000001",
// nothing for whole seconds (Go's time.RFC3339Nano).
// REQUIRES: offset is less than a day either way.
std::string FormatRFC3339Nano(NanoTime t, std::chrono::minutes offset = std::chrono::minutes(0));

// The instant written in s, read as Go's time.Parse(time.RFC3339, s) reads
// it: the date and time, an optional fraction of up to nine digits (more are
// ignored) after "." or ",", then "Z" or ±hh:mm. Go's leniencies are kept
// (a one-digit hour, offsets up to 24:60) and its error texts reproduced,
// e.g. `parsing time "2024-02-30T00:00:00Z": day out of range`. Times
// outside what NanoTime holds (about the years 1678 to 2261) fail with
// `parsing time "...": time out of range`.
Expected<NanoTime> ParseRFC3339(std::string_view s);

}  // namespace base

#endif  // BASE_GOTEXT_RFC3339_H_
