// The quoting Go's time package uses in its own error messages.
//
// Go's time package cannot use strconv, so ParseDuration and the time
// parser quote with a simpler rule: printable ASCII (and DEL) as is, with
// \" and \\ escaped; every byte of a control character, a non-ASCII rune or
// broken UTF-8 as \xNN. `time: unknown unit "µs!"` is therefore written
// `time: unknown unit "\xc2\xb5s!"`. Used only by duration.cc and rfc3339.cc.
//
//   "time: invalid duration " + base::gotext_internal::TimeQuote(text)
#ifndef BASE_GOTEXT_TIME_QUOTE_H_
#define BASE_GOTEXT_TIME_QUOTE_H_

#include <string>
#include <string_view>

namespace base::gotext_internal {

std::string TimeQuote(std::string_view s);

}  // namespace base::gotext_internal

#endif  // BASE_GOTEXT_TIME_QUOTE_H_
