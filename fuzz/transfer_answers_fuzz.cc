// Feeds raw bytes to the readers of a workstation's answers to transfers:
// Upload-Offset, Content-Range, the unsatisfied range, the commit answer,
// the upload id of a Location and the check of page paths. The first byte
// picks the reader. For any bytes they must not crash, and what they accept
// must keep its promise: offsets within their bound, ids of the allowed
// characters, paths without "." or ".." elements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/internal/files/engine.h"

namespace {

bool idChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '~' || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto n = qm::files::parseOffset(bytes, 1 << 20); n && (*n < 0 || *n > (1 << 20))) {
        std::abort();
      }
      break;
    case 1:
      if (auto r = qm::files::parseContentRange(bytes); r && (r->first < 0 || r->second < 0)) {
        std::abort();
      }
      break;
    case 2:
      if (auto t = qm::files::parseUnsatisfiedRange(bytes); t && *t < 0) std::abort();
      break;
    case 3:
      (void)qm::files::parseCommit(bytes);
      break;
    case 4:
      if (auto id = qm::files::uploadIDFrom(bytes)) {
        if (id->empty() || (*id)[0] == '.' || (*id)[0] == '-' || (*id)[0] == '_' ||
            (*id)[0] == '~') {
          std::abort();
        }
        for (char c : *id) {
          if (!idChar(c)) std::abort();
        }
      }
      break;
    case 5:
      for (bool escaped : {false, true}) {
        if (!qm::files::pagePathAllowed(bytes, escaped)) continue;
        for (std::string_view bad : {"/../", "/./"}) {
          if (("/" + std::string(bytes) + "/").find(bad) != std::string::npos) std::abort();
        }
      }
      break;
  }
  return 0;
}
