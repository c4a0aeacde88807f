// Fuzzes the reading of a user's ssh configuration: the line splitter, the
// directive reader and the block parse. Besides not crashing, the block
// bounds must be ordered and inside the file, and a directive's key holds
// no separator.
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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = qm::sshinclude::splitLines(text);
  const qm::sshinclude::parsed p = qm::sshinclude::parse(lines);
  const int n = static_cast<int>(lines.size());
  Check(p.blockStart < n && p.blockEnd < n && p.firstDirective < n);
  Check((p.blockStart < 0) == (p.blockEnd < 0));
  Check(p.blockStart <= p.blockEnd);
  Check((p.firstDirective < 0) == p.firstDirectiveKey.empty());
  for (const std::string_view line : lines) {
    // A line that begins with "=" has arguments but no key; readers skip
    // keyless lines, so only the key's form is checked.
    auto [key, args] = qm::sshinclude::Directive(line);
    Check(key.find_first_of(" \t=") == std::string::npos);
  }
  return 0;
}
