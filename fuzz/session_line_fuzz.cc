// Feeds raw bytes to ParseSessionLine as one line of a session stream. For
// any bytes it must not crash; a line it accepts names one of the four
// kinds, a hello names its session, and only a hello may carry CanSend.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/internal/qm/session_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto got = qm::ParseSessionLine(line);
  if (!got) return 0;
  const std::string& k = got->Kind;
  if (k != "hello" && k != "frame" && k != "result" && k != "bye") std::abort();
  if (k == "hello" && (got->Namespace.empty() || got->Session.empty() || got->UID.empty())) {
    std::abort();
  }
  if (k != "hello" && got->CanSend) std::abort();
  return 0;
}
