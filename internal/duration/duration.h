// Durations as people type them, also in whole days.
//
// Settings and flags shared with the product's Go tools take Go's duration
// syntax ("90m", "1h30m", "2.5s") and, on top of it, a whole number of days
// ("3d", "-2d"). Days are the only addition: "1d2h" and "1.5d" are refused,
// so a text never mixes the two syntaxes.
//
//   base::Expected<std::chrono::nanoseconds> d = qm::duration::Parse(" 3d ");
//   // 72h; Parse("") is zero, and errors read
//   // `parse duration "1.5d": strconv.ParseInt: parsing "1.5": invalid syntax`.
//
// Thread-safety: the functions keep no state.
#ifndef INTERNAL_DURATION_DURATION_H_
#define INTERNAL_DURATION_DURATION_H_

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace qm::duration {

// The largest number of whole days a signed 64-bit count of nanoseconds
// holds.
inline constexpr int64_t MaxDays = 106751;

// s with white space trimmed: empty is zero; text ending in "d" is a signed
// decimal count of days of at most MaxDays either way; anything else is Go's
// duration syntax (base::ParseDuration).
base::Expected<std::chrono::nanoseconds> Parse(std::string_view s);

}  // namespace qm::duration

#endif  // INTERNAL_DURATION_DURATION_H_
