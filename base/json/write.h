// Writing JSON text.
//
// ToJSON writes compact JSON that is always valid UTF-8: bytes of a string
// that are not valid UTF-8 become U+FFFD instead of failing the write, so a
// path or a line of a child's output with stray bytes still reaches the page.
// It also writes numbers kept as text (number.h) as their literal.
//
// EscapeForScript makes JSON text safe to embed in script text that a web
// view evaluates, or in an HTML page: "<", ">" and "&" could close or open a
// tag around the script, and U+2028 and U+2029 end a line in older script
// engines. Each becomes its \u escape, which every JSON reader decodes to the
// same character:
//
//   std::string js = "window.receive(" + base::EscapeForScript(base::ToJSON(state)) + ")";
//
// Thread-safety: the functions keep no state; call them from any thread.
#ifndef BASE_JSON_WRITE_H_
#define BASE_JSON_WRITE_H_

#include <string>
#include <string_view>

#include "base/json/fwd.h"

namespace base {

// Compact JSON of v (no spaces, keys in sorted order). Never throws.
// Non-finite doubles are written as null.
std::string ToJSON(const nlohmann::json& v);

// Rewrites "<", ">", "&", U+2028 and U+2029 in already encoded JSON as
// \u003c, \u003e, \u0026, \u2028 and \u2029; every other byte is kept.
// REQUIRES: json is JSON text (outside strings those characters never occur).
std::string EscapeForScript(std::string_view json);

}  // namespace base

#endif  // BASE_JSON_WRITE_H_
