// Fuzzes the Host pattern matcher: the first line is the pattern, the rest
// the name. Besides not crashing (and not taking exponential time), a
// pattern always matches its own text when it holds no wildcard or escape,
// and a lone star matches every name without a slash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/sshinclude/parse.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view pattern = input.substr(0, nl);
  const std::string_view name = nl == std::string_view::npos ? "" : input.substr(nl + 1);
  qm::sshinclude::matchHostPattern(pattern, name);
  if (pattern.find_first_of("*?[\\") == std::string_view::npos) {
    Check(qm::sshinclude::matchHostPattern(pattern, pattern));
  }
  if (name.find('/') == std::string_view::npos) {
    Check(qm::sshinclude::matchHostPattern("*", name));
  }
  return 0;
}
