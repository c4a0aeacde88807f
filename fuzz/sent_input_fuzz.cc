// Feeds raw bytes to parseSentInput as the output of the tool's send
// command for session team/s1. For any bytes it must not crash; it answers
// ok exactly when it found an input id above 0, and never a negative id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/internal/qm/session_send.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view output(reinterpret_cast<const char*>(data), size);
  auto [rec, ok] = qm::parseSentInput(output, "team", "s1");
  if (ok != (rec.Input > 0)) std::abort();
  if (rec.Input < 0 || rec.Joined < 0) std::abort();
  return 0;
}
