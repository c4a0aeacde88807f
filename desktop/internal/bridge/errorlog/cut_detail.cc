#include "desktop/internal/bridge/errorlog/cut_detail.h"

#include "base/gotext/utf8.h"

namespace qm::errorlog {
namespace {

// text with each run of invalid bytes as one U+FFFD, so a binary blob in a
// reason does not grow threefold.
std::string validUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inInvalidRun = false;
  while (!text.empty()) {
    auto [rune, width] = base::DecodeRune(text);
    if (rune == base::kRuneError && width == 1) {
      if (!inInvalidRun) base::AppendRune(out, base::kRuneError);
      inInvalidRun = true;
    } else {
      out.append(text.substr(0, width));
      inInvalidRun = false;
    }
    text.remove_prefix(width);
  }
  return out;
}

}  // namespace

std::string CutDetail(std::string_view detail) {
  std::string valid = validUTF8(detail);
  if (valid.size() <= DetailLimitBytes) return valid;
  std::size_t end = DetailLimitBytes - cutMarker.size();
  // The text is valid UTF-8 now, so stepping back over continuation bytes
  // lands on the start of the character that the limit would split.
  while (end > 0 && (static_cast<unsigned char>(valid[end]) & 0xC0) == 0x80) --end;
  valid.resize(end);
  valid += cutMarker;
  return valid;
}

}  // namespace qm::errorlog
