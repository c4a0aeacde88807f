/*
 * Folds text for comparison with ASCII words, taking a quick path for ASCII bytes and decoding a
 * rune for the rest. lowerForMatch builds a new string, while equalFoldASCII walks both texts
 * together and allocates nothing.
 */
#include "internal/wsstatus/text_fold.h"

#include <string>
#include <string_view>

#include "base/gotext/utf8.h"

namespace qm::wsstatus {
namespace {

constexpr char32_t kDottedCapitalI = 0x0130;
constexpr char32_t kKelvinSign = 0x212A;
constexpr char32_t kLongS = 0x017F;

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string lowerForMatch(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view rest = text; !rest.empty();) {
    const unsigned char c = static_cast<unsigned char>(rest.front());
    if (c < 0x80) {
      out += lowerASCII(rest.front());
      rest.remove_prefix(1);
      continue;
    }
    const base::DecodedRune r = base::DecodeRune(rest);
    // Long s is not mapped here because it is already lower case; only equalFoldASCII matches it
    // with "s".
    if (r.rune == kDottedCapitalI) {
      out += 'i';
    } else if (r.rune == kKelvinSign) {
      out += 'k';
    } else {
      // Other runes are copied byte for byte, so accented capitals keep their case.
      out += rest.substr(0, r.width);
    }
    rest.remove_prefix(r.width);
  }
  return out;
}

bool equalFoldASCII(std::string_view text, std::string_view word) {
  std::string_view rest = text;
  for (char w : word) {
    if (rest.empty()) return false;
    const char want = lowerASCII(w);
    const unsigned char c = static_cast<unsigned char>(rest.front());
    if (c < 0x80) {
      if (lowerASCII(rest.front()) != want) return false;
      rest.remove_prefix(1);
      continue;
    }
    const base::DecodedRune r = base::DecodeRune(rest);
    // U+0130 is left out, as it has no simple fold to "i".
    const bool folds = (r.rune == kKelvinSign && want == 'k') || (r.rune == kLongS && want == 's');
    if (!folds) return false;
    rest.remove_prefix(r.width);
  }
  // Text left over means text is longer than word: "Runningg" fails here.
  return rest.empty();
}

}  // namespace qm::wsstatus
