// The one time form of flag documents.
//
// Scheduled flag changes and the control plane's clock header are written as
// UTC with exactly three digits of milliseconds, 2026-03-01T08:00:00.000Z,
// and a text counts only when it is exactly how that form writes the time it
// denotes: no offsets, no other fraction lengths, no out-of-range fields.
//
//   auto at = featureflag::ParseTime("2026-03-01T08:00:00.000Z");
//   featureflag::FormatTime(*at);  // "2026-03-01T08:00:00.000Z"
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_FEATUREFLAG_PARSE_TIME_H_
#define INTERNAL_FEATUREFLAG_PARSE_TIME_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/gotext/rfc3339.h"

namespace qm::featureflag {

// Errors read "must be UTC with milliseconds".
base::Expected<base::NanoTime> ParseTime(std::string_view text);

// t in that form, cut to the millisecond.
// REQUIRES: t lies within the years 0000 to 9999.
std::string FormatTime(base::NanoTime t);

}  // namespace qm::featureflag

#endif  // INTERNAL_FEATUREFLAG_PARSE_TIME_H_
