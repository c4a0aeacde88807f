// Go's strconv.ParseInt for base 10 and 64 bits, with Go's error texts.
//
// Text shared with the Go programs (counts of days, sizes) is read the way
// they read it, so that the same input is refused with the same message:
// `strconv.ParseInt: parsing "1.5": invalid syntax`.
//
//   base::Expected<int64_t> n = base::ParseInt("-42");
//   if (!n && base::Is(n.error(), base::ErrRange)) ...
#ifndef BASE_GOTEXT_PARSE_INT_H_
#define BASE_GOTEXT_PARSE_INT_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/gotext/quote.h"

namespace base {

// Go's strconv.ErrRange.
inline const Error ErrRange{"value out of range"};

// An optionally signed decimal whole number (no spaces, no underscores).
// Errors wrap ErrSyntax or ErrRange.
Expected<int64_t> ParseInt(std::string_view s);

}  // namespace base

#endif  // BASE_GOTEXT_PARSE_INT_H_
