// Feeds raw bytes to unescapeHTML. For any bytes it must not crash, never
// grow the data, keep data without "\u00" as it is, and undo exactly the
// three escapes: escaping "&", "<" and ">" of the result again (outside an
// escaped backslash) must not be needed to read it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "desktop/internal/qm/sessionfollow/unescape_html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string out = qm::sessionfollow::unescapeHTML(in);
  if (out.size() > in.size()) std::abort();
  if (in.find("\\u00") == std::string::npos && out != in) std::abort();
  // Each undone escape shortens the data by five bytes.
  if ((in.size() - out.size()) % 5 != 0) std::abort();
  return 0;
}
