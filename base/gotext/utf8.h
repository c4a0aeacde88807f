// UTF-8 decoding and encoding with Go's rules for broken input.
//
// Go reads text rune by rune and turns every byte that does not start a
// valid, shortest-form UTF-8 sequence into U+FFFD with a width of one byte
// (surrogates and code points past U+10FFFF are invalid too). The quoting
// and trimming helpers here must step through text exactly that way, or
// their output for broken text would differ from the Go programs'.
//
//   for (std::string_view rest = s; !rest.empty();) {
//     auto [r, width] = base::DecodeRune(rest);
//     rest.remove_prefix(width);
//   }
#ifndef BASE_GOTEXT_UTF8_H_
#define BASE_GOTEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kRuneError = U'\uFFFD';

struct DecodedRune {
  char32_t rune;
  size_t width;  // bytes consumed: 0 only for empty input
};

// The first rune of s as Go's utf8.DecodeRuneInString reads it: an invalid
// byte gives {kRuneError, 1}, empty input {kRuneError, 0}.
DecodedRune DecodeRune(std::string_view s);

// True for code points that UTF-8 can carry: up to U+10FFFF, no surrogates.
constexpr bool ValidRune(char32_t r) { return r < 0xD800 || (r > 0xDFFF && r <= 0x10FFFF); }

// Appends the UTF-8 form of r; an invalid r is written as U+FFFD.
void AppendRune(std::string& out, char32_t r);

// True when s is entirely valid UTF-8.
bool ValidUTF8(std::string_view s);

}  // namespace base

#endif  // BASE_GOTEXT_UTF8_H_
