/*
 * Walks the text from quote to quote in one pass, copying what lies between the cut literals. The
 * pieces are views, so the caller's text must outlive the result.
 */
#include "base/json/long_strings.h"

namespace base {

LongStrings SetAsideLongStrings(std::string_view text, std::size_t min_length) {
  LongStrings out;
  std::size_t ordinal = 0;
  std::size_t copied = 0;  // text before this is in out.text or set aside
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find('"', at);
    if (open == std::string_view::npos) break;
    std::size_t end = open + 1;
    bool plain = true;
    while (end < text.size() && text[end] != '"') {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c == '\\') {
        plain = false;
        // Skips the escaped byte, so \" does not end the literal. This may step past the end of
        // the text, which the check after the loop catches.
        end += 2;
        continue;
      }
      if (c < 0x20 || c > 0x7E) plain = false;
      ++end;
    }
    if (end >= text.size()) break;  // unterminated: the parser says so
    const std::size_t length = end - open - 1;
    if (plain && length >= min_length) {
      out.text.append(text.substr(copied, open + 1 - copied));
      out.text += '"';
      out.pieces.push_back({ordinal, text.substr(open + 1, length)});
      copied = end + 1;
    }
    // Literals left in place count too, which keeps later ordinals right.
    ++ordinal;
    at = end + 1;
  }
  if (!out.pieces.empty()) out.text.append(text.substr(copied));
  return out;
}

}  // namespace base
