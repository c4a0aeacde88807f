#include "desktop/internal/bridge/pagecall/bounded_line.h"

namespace qm::bridge {

std::string boundedLine(std::string_view text) {
  if (text.size() <= kBoundedLineBytes) return std::string(text);
  std::size_t cut = kBoundedLineBytes;
  // Continuation bytes (10xxxxxx) belong to the character before them.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "\u2026";
  return out;
}

}  // namespace qm::bridge
