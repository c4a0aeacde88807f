// Feeds raw bytes to the terms' front-matter reader. Checks that a version it
// accepts is one ValidateVersion accepts and ordinal reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/terms/terms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Expected<std::string> v = qm::terms::parseVersion(text);
  if (v) {
    if (!qm::terms::ValidateVersion(*v)) std::abort();
    const std::optional<std::int64_t> n = qm::terms::ordinal(*v);
    if (!n || *n < 1) std::abort();
  }
  (void)qm::terms::ordinal(text);
  return 0;
}
