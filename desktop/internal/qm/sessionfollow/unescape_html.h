// The daemon's JSON writer escapes "&", "<" and ">" as \u0026, \u003c and
// \u003e; the session stream carries them as the characters themselves.
//
//   std::string frame = sessionfollow::unescapeHTML(std::move(event.Data));
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_QM_SESSIONFOLLOW_UNESCAPE_HTML_H_
#define DESKTOP_INTERNAL_QM_SESSIONFOLLOW_UNESCAPE_HTML_H_

#include <string>

namespace qm::sessionfollow {

// data with those three escapes undone. Data that holds no "\u00" is
// returned as it came, without a copy. Any other backslash is kept with the
// character after it, so an escaped backslash never starts an escape.
std::string unescapeHTML(std::string data);

}  // namespace qm::sessionfollow

#endif  // DESKTOP_INTERNAL_QM_SESSIONFOLLOW_UNESCAPE_HTML_H_
