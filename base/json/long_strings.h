// Long string literals of a JSON text, set aside before parsing.
//
// The parser reads a string one byte at a time; a call that carries a file's
// bytes as base64 spends most of its parse there. Literals that hold only
// printable ASCII with no escape mean exactly their bytes, so they are cut
// out of the text (left as "") and given back by their ordinal among the
// text's strings and keys.
//
//   LongStrings aside = SetAsideLongStrings(text, 4096);
//   if (!aside.pieces.empty()) parse(aside.text) and, for string number n,
//   take aside.pieces[k].bytes where aside.pieces[k].ordinal == n.
//
// A text that is not JSON is cut as far as its literals can be told apart;
// its parse fails where the whole text's would.
#ifndef BASE_JSON_LONG_STRINGS_H_
#define BASE_JSON_LONG_STRINGS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct LongStrings {
  struct Piece {
    std::size_t ordinal;     // among all string literals of the text, from 0
    std::string_view bytes;  // into the text given
  };
  std::string text;  // empty when pieces is
  std::vector<Piece> pieces;
};

LongStrings SetAsideLongStrings(std::string_view text, std::size_t min_length);

}  // namespace base

#endif  // BASE_JSON_LONG_STRINGS_H_
