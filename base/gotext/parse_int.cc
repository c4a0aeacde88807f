#include "base/gotext/parse_int.h"

#include <limits>

namespace base {

Expected<int64_t> ParseInt(std::string_view s) {
  const auto fail = [&](const Error& why) {
    return Fail("strconv.ParseInt: parsing " + Quote(s), why);
  };
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail(ErrSyntax);
  // As in Go, an overflow found while scanning wins over a bad character
  // further on: "99999999999999999999x" is out of range, not bad syntax.
  uint64_t n = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return fail(ErrSyntax);
    if (n > kMax / 10) return fail(ErrRange);
    n *= 10;
    const uint64_t next = n + static_cast<uint64_t>(c - '0');
    if (next < n) return fail(ErrRange);
    n = next;
  }
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if (!neg && n >= kCutoff) return fail(ErrRange);
  if (neg && n > kCutoff) return fail(ErrRange);
  return neg ? static_cast<int64_t>(-n) : static_cast<int64_t>(n);
}

}  // namespace base
