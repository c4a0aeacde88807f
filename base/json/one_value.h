// Checks on JSON text that came from outside and is passed on as it is (a
// frame of a session stream, a line of a transcript listing): it counts
// only when it is exactly one JSON value, so nothing else rides along into
// a line or a script. The checks stream over the text without building a
// document, so a value of many megabytes costs no more than its own size.
//
//   if (!base::CheckOneJSONValue(line)) continue;          // skip the line
//   base::Expected<std::string> compact = base::CompactJSON(raw);  // no line ends left
//
// Thread-safety: the functions keep no state; call them from any thread.
#ifndef BASE_JSON_ONE_VALUE_H_
#define BASE_JSON_ONE_VALUE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/tokens.h"

namespace base {

// The cause of a text that holds nothing but white space.
inline const Error ErrNoJSONValue{"no JSON value"};
// The cause of a text whose first value is followed by more than white space.
inline const Error ErrMoreThanOneJSONValue{"more than one JSON value"};

// A source that hands out text a buffer at a time. The text must outlive the
// reader that uses the source.
ByteSource SourceOf(std::string_view text);

// Consumes the rest of the value whose first token was first (nothing more
// for a scalar; up to the matching end for an object or array), keeping no
// text.
Expected<> SkipJSONValue(JSONTokens& tokens, const JSONToken& first);

// Nothing when text holds exactly one JSON value with only white space
// around it; else the grammar error, ErrNoJSONValue or
// ErrMoreThanOneJSONValue.
Expected<> CheckOneJSONValue(std::string_view text);

// The one JSON value of text (as CheckOneJSONValue judges it) with every
// white space byte outside its strings removed; strings and numbers are
// kept as written.
Expected<std::string> CompactJSON(std::string_view text);

}  // namespace base

#endif  // BASE_JSON_ONE_VALUE_H_
