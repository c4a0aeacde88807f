// Feeds raw bytes to the Errors page log's file reader and detail cutter:
// a damaged desktop-errors.json must never crash the app at start, what it
// keeps must write back and read again unchanged, and a cut detail must be
// valid UTF-8 within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/gotext/utf8.h"
#include "desktop/internal/bridge/errorlog/cut_detail.h"
#include "desktop/internal/bridge/errorlog/entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace qm::errorlog;

  if (auto scopes = decodeScopes(text)) {
    for (const auto& [name, s] : *scopes) {
      for (const Entry& e : s.Entries) {
        if (!wellFormed(e)) std::abort();
      }
    }
    auto again = decodeScopes(encodeScopes(*scopes));
    if (!again || *again != *scopes) std::abort();
  }

  const std::string cut = CutDetail(text);
  if (cut.size() > DetailLimitBytes || !base::ValidUTF8(cut)) std::abort();
  return 0;
}
