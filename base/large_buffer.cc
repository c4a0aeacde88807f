#include "base/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace base {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

void ReserveLarge(std::string& s, std::size_t n) {
  s.reserve(n);
  if (s.capacity() < kHugePageAdviceFrom) return;
  // Only whole huge pages inside the buffer are advised; the edges keep
  // small pages.
  const auto begin = reinterpret_cast<std::uintptr_t>(s.data());
  const std::uintptr_t from = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = (begin + s.capacity()) & ~(kHugePage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace base
