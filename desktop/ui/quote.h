// Values written into the assembled page's inline scripts go through quote,
// which makes any text a double-quoted script string that cannot end the
// string or the script element around it:
//
//   "window.__qmPlatform=" + qm::ui::quote(platform) + ";"
//
// Thread-safety: a pure function.
#ifndef DESKTOP_UI_QUOTE_H_
#define DESKTOP_UI_QUOTE_H_

#include <string>
#include <string_view>

namespace qm::ui {

// s as a double-quoted script string literal. Backslash, double quote and
// line feed are escaped as \\, \" and \n; "<" becomes \x3c so that no
// "</script>" can appear; carriage return, the other control characters and
// the line separators U+2028 and U+2029 are escaped too, since a raw one
// ends or breaks a string literal in older engines.
std::string quote(std::string_view s);

}  // namespace qm::ui

#endif  // DESKTOP_UI_QUOTE_H_
