// Feeds raw bytes to the decoder of a session page as the daemon writes it,
// and checks that whatever decodes is written back to a page that decodes to
// the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/internal/bridge/fleetwatch/session_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qm::fleetwatch::DecodeSessionPage;
  using qm::fleetwatch::EncodeSessionPage;
  auto page = DecodeSessionPage(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!page) return 0;
  auto again = DecodeSessionPage(EncodeSessionPage(*page));
  if (!again || EncodeSessionPage(*again) != EncodeSessionPage(*page)) std::abort();
  return 0;
}
