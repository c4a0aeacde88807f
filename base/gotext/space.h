// Go's white space: unicode.IsSpace and strings.TrimSpace.
//
// Text typed by people and shared with the Go programs is trimmed the way
// they trim it, so " 3d\u00a0" means the same on both sides: ASCII white
// space, U+0085, U+00A0 and the other Unicode spaces count; broken UTF-8
// does not.
//
//   std::string_view text = base::TrimSpace(input);
#ifndef BASE_GOTEXT_SPACE_H_
#define BASE_GOTEXT_SPACE_H_

#include <string_view>

namespace base {

// True for the runes Go's unicode.IsSpace accepts.
bool IsSpace(char32_t r);

// s without leading and trailing white space; a view into s.
std::string_view TrimSpace(std::string_view s);

}  // namespace base

#endif  // BASE_GOTEXT_SPACE_H_
