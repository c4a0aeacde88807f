#include "base/gotext/unicode_print.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace base {
namespace {

struct PrintRange16 {
  uint16_t lo, hi;
};
struct PrintRange32 {
  uint32_t lo, hi;
};

#include "base/gotext/unicode_print_table.inc"

template <class Range>
bool InRanges(std::span<const Range> ranges, uint32_t r) {
  // The first range whose end is at or past r is the only one that can hold it.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), r,
                             [](const Range& range, uint32_t v) { return range.hi < v; });
  return it != ranges.end() && it->lo <= r;
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r < 0x10000) return InRanges<PrintRange16>(kPrint16, r);
  return InRanges<PrintRange32>(kPrint32, r);
}

}  // namespace base
