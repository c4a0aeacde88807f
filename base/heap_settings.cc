#include "base/heap_settings.h"

#include <malloc.h>

#include <string>

namespace base {

std::expected<void, Error> KeepFreedMemoryForReuse() {
  struct Setting {
    int param;
    std::size_t value;
    const char* name;
  };
  // The top pad grows the heap in steps large enough that a wave does not
  // move its end page by page.
  const Setting settings[] = {
      {M_MMAP_THRESHOLD, kKeptFreeBytes, "the direct-mapping threshold"},
      {M_TRIM_THRESHOLD, kKeptFreeBytes, "the trim threshold"},
      {M_TOP_PAD, kKeptFreeBytes / 8, "the top pad"},
  };
  for (const Setting& s : settings) {
    if (mallopt(s.param, static_cast<int>(s.value)) != 1) {
      return std::unexpected(Error(std::string("set the allocator's ") + s.name));
    }
  }
  return {};
}

}  // namespace base
