// URL escaping as Go's net/url does it.
//
// Request paths and queries to the daemon are spelled exactly as its Go
// clients spell them, so that logs, signatures and tests compare equal.
// A path segment keeps letters, digits, "-_.~" and "$&+:=@"; a query
// component keeps only letters, digits and "-_.~" and writes a space as "+".
// Everything else becomes "%" and two upper-case hex digits.
//
//   "/v1/ns/" + base::PathEscape(name)       // "a b/c" -> "a%20b%2Fc"
//   base::EncodeQuery({{"limit", "500"}, {"continue", token}})
//                                            // "continue=...&limit=500"
#ifndef BASE_GOTEXT_URL_ESCAPE_H_
#define BASE_GOTEXT_URL_ESCAPE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base {

// s escaped to sit in one path segment (Go's url.PathEscape).
std::string PathEscape(std::string_view s);

// s escaped to sit in a query name or value (Go's url.QueryEscape).
std::string QueryEscape(std::string_view s);

// The inverse of PathEscape: "%XX" decoded (either case), "+" kept (Go's
// url.PathUnescape). A "%" not followed by two hex digits fails with Go's
// `invalid URL escape "%zz"`.
Expected<std::string> PathUnescape(std::string_view s);

// As PathUnescape, but "+" decodes to a space (Go's url.QueryUnescape).
Expected<std::string> QueryUnescape(std::string_view s);

// Name and value pairs in the order they were added.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs in Go's url.Values.Encode form: "name=value" joined with "&",
// names sorted in byte order, the values of one name in the order given,
// both escaped with QueryEscape. No pairs give the empty text.
std::string EncodeQuery(const QueryPairs& pairs);

}  // namespace base

#endif  // BASE_GOTEXT_URL_ESCAPE_H_
