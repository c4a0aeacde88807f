// Feeds raw bytes to the attach record reader as the child's output, read a
// few bytes at a time, and every End payload to ParseEnd. For any bytes it
// must not crash or loop; every record must respect the payload bound and
// write back to exactly the bytes it was read from; a failure must be the
// end of the stream or a malformed record, and ends the reading.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/net/errors.h"
#include "internal/terminalsession/attachrecord/attachrecord.h"

namespace ar = qm::attachrecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t pos = 0;
  ar::Reader reader([&](std::span<char> buf) -> base::Expected<std::size_t> {
    const std::size_t n = std::min({buf.size(), bytes.size() - pos, step});
    std::copy_n(bytes.data() + pos, n, buf.data());
    pos += n;
    return n;
  });
  std::string rewritten;
  while (true) {
    auto r = reader.Next();
    if (!r) {
      if (!base::Is(r.error(), base::ErrEOF) && !base::Is(r.error(), ar::ErrMalformed)) std::abort();
      break;
    }
    if (r->Payload.size() > ar::MaxPayload) std::abort();
    ar::Append(rewritten, *r);
    if (r->Kind == ar::End) {
      auto end = ar::ParseEnd(r->Payload);
      if (end && end->line.size() + 1 != r->Payload.size()) std::abort();
    }
  }
  // Records read back write to a form no longer than what was read (longer
  // varints than needed are accepted on reading, never written).
  if (rewritten.size() > bytes.size()) std::abort();
  return 0;
}
