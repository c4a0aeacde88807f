/*
 * Splits and compares search text by Unicode characters. Word splitting, case mapping, case-blind
 * comparison and the digit test all walk the text through one UTF-8 loop, which lets invalid bytes
 * through instead of failing. Only the split of a term at its colon works on bytes. Nothing is
 * kept between calls.
 */
#include "internal/tui/termui/fieldterm/fieldterm.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <functional>

namespace qm::fieldterm {
namespace {

// One character of text: its code point, or -1 for a byte that does not
// start valid UTF-8 (such a byte stands for itself).
struct Char {
  UChar32 c;
  std::size_t start;
  std::size_t end;
};

// Calls each with every character of text in order; stops when it returns
// false.
void EachChar(std::string_view text, const std::function<bool(const Char&)>& each) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's macro works with int32_t offsets, so the text must be shorter than 2 GiB.
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    // Moves i past at least one byte even on invalid input, so the loop ends, and sets c negative
    // for such input.
    U8_NEXT(s, i, length, c);
    if (!each({c, static_cast<std::size_t>(start), static_cast<std::size_t>(i)})) return;
  }
}

// Maps one code point to one code point, so a letter whose other case is several letters, such as
// "ß", is not expanded. The result can differ from the input in byte length.
std::string MapCase(std::string_view text, UChar32 (*map)(UChar32)) {
  std::string out;
  out.reserve(text.size());
  EachChar(text, [&](const Char& ch) {
    if (ch.c < 0) {
      // Invalid input is copied unchanged, so mapping does not lose or replace bytes.
      out.append(text.substr(ch.start, ch.end - ch.start));
      return true;
    }
    const UChar32 mapped = map(ch.c);
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, mapped, error);
    if (error) {
      out.append(text.substr(ch.start, ch.end - ch.start));
    } else {
      out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  });
  return out;
}

UChar32 Lower(UChar32 c) { return u_tolower(c); }
UChar32 Upper(UChar32 c) { return u_toupper(c); }

// The folded characters of text; an invalid byte folds to -1 - its value,
// so that it equals only the same byte.
std::vector<UChar32> Folded(std::string_view text) {
  // Simple folding gives one value per character, so "ß" does not equal "ss".
  std::vector<UChar32> out;
  EachChar(text, [&](const Char& ch) {
    out.push_back(ch.c < 0 ? -1 - static_cast<unsigned char>(text[ch.start])
                           : u_foldCase(ch.c, U_FOLD_CASE_DEFAULT));
    return true;
  });
  return out;
}

}  // namespace

FieldValue SplitFieldValue(std::string_view term) {
  // The first colon splits, so "namespace:team:a" gives the field "namespace" and the value
  // "team:a". A colon in front gives no field; an empty value is still ok.
  const std::size_t colon = term.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view field = term.substr(0, colon);
  if (field.find_first_of(" \t") != std::string_view::npos) return {};
  return {std::string(field), std::string(term.substr(colon + 1)), true};
}

bool IsKnownColumn(std::string_view name, const std::vector<std::string>& titles) {
  // "name" is accepted whatever the titles are.
  if (EqualFold(name, "name")) return true;
  for (const std::string& title : titles) {
    if (EqualFold(name, title)) return true;
  }
  return false;
}

// The views point into text, which must outlive them. Invalid bytes count as part of a word.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  // The start of the current word, or npos between words. In "fix login" it is 0, then npos at the
  // space at 3, then 4.
  std::size_t begin = std::string_view::npos;
  EachChar(text, [&](const Char& ch) {
    const bool space = ch.c >= 0 && u_isUWhiteSpace(ch.c);
    if (space && begin != std::string_view::npos) {
      words.push_back(text.substr(begin, ch.start - begin));
      begin = std::string_view::npos;
    } else if (!space && begin == std::string_view::npos) {
      begin = ch.start;
    }
    return true;
  });
  // The last word has no space after it to close it, so it is added here.
  if (begin != std::string_view::npos) words.push_back(text.substr(begin));
  return words;
}

bool EqualFold(std::string_view a, std::string_view b) { return Folded(a) == Folded(b); }

std::string ToLower(std::string_view text) { return MapCase(text, Lower); }
std::string ToUpper(std::string_view text) { return MapCase(text, Upper); }

bool HasDigit(std::string_view text) {
  bool found = false;
  EachChar(text, [&](const Char& ch) {
    // Accepts decimal digits of any script; returning false at the first one ends the walk.
    found = ch.c >= 0 && u_isdigit(ch.c);
    return !found;
  });
  return found;
}

}  // namespace qm::fieldterm
