/*
 * Parse trims the text and lets its last character choose the reader: "d" means whole days,
 * anything else goes to base::ParseDuration. Either reader's failure is wrapped in one sentence
 * quoting the trimmed text.
 */
#include "internal/duration/duration.h"

#include <fmt/format.h>

#include <string>

#include "base/gotext/duration.h"
#include "base/gotext/parse_int.h"
#include "base/gotext/quote.h"
#include "base/gotext/space.h"

namespace qm::duration {

base::Expected<std::chrono::nanoseconds> Parse(std::string_view s) {
  s = base::TrimSpace(s);
  if (s.empty()) return std::chrono::nanoseconds(0);
  const std::string sentence = "parse duration " + base::Quote(s);
  if (!s.ends_with('d')) {
    base::Expected<std::chrono::nanoseconds> d = base::ParseDuration(s);
    if (!d) return base::Fail(sentence, std::move(d.error()));
    return d;
  }
  const base::Expected<int64_t> n = base::ParseInt(base::TrimSpace(s.substr(0, s.size() - 1)));
  if (!n) return base::Fail(sentence, n.error());
  // Checked before multiplying: 106751 days are 9,223,286,400 seconds, which fit as nanoseconds,
  // while one day more exceeds the signed 64-bit limit.
  if (*n > MaxDays || *n < -MaxDays) {
    return base::Fail(
        sentence, base::Error(fmt::format("{} days cannot be represented; the limit is {} days", *n,
                                          MaxDays)));
  }
  // Within MaxDays the product cannot overflow.
  return std::chrono::nanoseconds(std::chrono::hours(24) * *n);
}

}  // namespace qm::duration
