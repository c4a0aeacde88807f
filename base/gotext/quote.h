// Go's quoted string forms: strconv.Quote, QuoteRune and Unquote.
//
// Messages shared with the product's Go programs print names with fmt's %q,
// which is strconv.Quote: double quotes; the escapes \a \b \f \n \r \t \v;
// backslash and double quote escaped; printable runes (see unicode_print.h)
// kept as they are, other runes as \u or \U, and bytes that are not UTF-8
// as \x. Writing the same text here keeps both sides' messages equal.
//
//   base::Quote("tab\there")          // "\"tab\\there\""
//   auto name = base::Unquote(R"("a\u00e9")");  // "a\xc3\xa9"
//   if (!name && base::Is(name.error(), base::ErrSyntax)) ...
#ifndef BASE_GOTEXT_QUOTE_H_
#define BASE_GOTEXT_QUOTE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Go's strconv.ErrSyntax: every failure of Unquote.
inline const Error ErrSyntax{"invalid syntax"};

// s as a double-quoted Go string literal, as strconv.Quote writes it.
std::string Quote(std::string_view s);

// Quote of at most the first max bytes of s (never ending inside a UTF-8
// sequence), followed by "…" when s was cut: for text from outside that
// goes into a log line or a message, where a megabyte name must not.
inline constexpr std::size_t kQuoteCutMax = 64;
std::string QuoteCut(std::string_view s, std::size_t max = kQuoteCutMax);

// r as a single-quoted Go character literal, as strconv.QuoteRune writes
// it; a value that is not a valid code point is written as U+FFFD.
std::string QuoteRune(char32_t r);

// The value of a Go string or character literal, as strconv.Unquote reads
// it: "double-quoted" with escapes, `back-quoted` raw text (carriage returns
// dropped, nothing unescaped), or a 'c'haracter. Any other form, an unknown
// escape, a raw newline inside quotes or text after the closing quote gives
// ErrSyntax.
Expected<std::string> Unquote(std::string_view s);

}  // namespace base

#endif  // BASE_GOTEXT_QUOTE_H_
