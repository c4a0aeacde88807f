// JSON made safe to stand inside script text that the web view evaluates.
//
//   eval("window.__qmPush(" + scriptSafe(std::move(json)) + ")");
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_SCRIPT_SAFE_H_
#define DESKTOP_INTERNAL_BRIDGE_SCRIPT_SAFE_H_

#include <string>
#include <string_view>

namespace qm::bridge {

// Whether text holds "<", ">", "&", U+2028 or U+2029.
bool needsScriptEscape(std::string_view text);

// json with those characters as \u escapes (base::EscapeForScript); the
// text itself, uncopied, when it holds none, which is the common case for
// a state document of half a megabyte.
// REQUIRES: json is JSON text, or JSON text between a prefix and a suffix
// that hold none of those characters.
std::string scriptSafe(std::string json);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SCRIPT_SAFE_H_
