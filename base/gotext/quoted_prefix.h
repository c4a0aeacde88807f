// The extent of a Go quoted string at the start of a text, as Go's
// strconv.QuotedPrefix finds it.
//
// Lines written by the Go programs put a %q-quoted name in front of free
// text ("warning: origin \"lab\": not reachable"); this finds where the
// quoted name ends so that the rest can be read as the message:
//
//   std::string_view line = R"("lab": not reachable)";
//   base::Expected<std::string_view> q = base::QuotedPrefix(line);  // "\"lab\""
//   std::string name = *base::Unquote(*q);                          // "lab"
//   std::string_view rest = line.substr(q->size());                 // ": not reachable"
#ifndef BASE_GOTEXT_QUOTED_PREFIX_H_
#define BASE_GOTEXT_QUOTED_PREFIX_H_

#include <string_view>

#include "base/error.h"

namespace base {

// The quoted literal that s begins with, quotes included, as a view into s:
// a "double-quoted" string with Go's escapes, a `back-quoted` raw string or
// a single 'c'haracter. Whatever follows the closing quote is ignored. Text
// that does not begin with a complete, valid literal gives ErrSyntax (from
// base/gotext/quote.h). Unquote of the answer always succeeds.
Expected<std::string_view> QuotedPrefix(std::string_view s);

}  // namespace base

#endif  // BASE_GOTEXT_QUOTED_PREFIX_H_
