// Writing a string as a JSON string literal, fast: one pass over the text,
// plain runs copied whole. The bytes are the ones nlohmann's dump writes
// with the replace error handler (ToJSON): '"', '\\' and control characters
// escaped (\b \f \n \r \t, else \u00xx), other text as UTF-8, and each
// broken UTF-8 sequence replaced by one U+FFFD.
//
//   std::string out;
//   base::AppendQuoted("a \"b\"", out);  // out == R"("a \"b\"")"
//
// Thread-safety: pure functions.
#ifndef BASE_JSON_QUOTE_H_
#define BASE_JSON_QUOTE_H_

#include <string>
#include <string_view>

namespace base {

// Appends text as a JSON string literal to out.
void AppendQuoted(std::string_view text, std::string& out);

}  // namespace base

#endif  // BASE_JSON_QUOTE_H_
