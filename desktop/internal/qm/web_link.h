// The check that lets a terminal pane open only plain web addresses.
//
// A link a terminal pane asks to open comes from whatever a program in the
// terminal printed, so it is held to plain http and https addresses with a
// host and no user information; every address the application opens goes
// through the same check (OpenURL):
//
//   base::Expected<> opened = qm::OpenWebLink(link, qm::OpenURL);
//   if (!opened && base::Is(opened.error(), qm::ErrNotAWebLink)) ...
//
// Thread-safety: every function may be called from any thread.
#ifndef DESKTOP_INTERNAL_QM_WEB_LINK_H_
#define DESKTOP_INTERNAL_QM_WEB_LINK_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm {

inline const base::Error ErrNotAWebLink{
    "only an http or https address with a host opens from a terminal pane"};

// u in its normal form (the scheme written in lower case, the rest as
// given, an empty "#" dropped) when it is an absolute http or https address
// with a host name and no user information; else ErrNotAWebLink.
//
// Beyond those rules, addresses whose parts a URL parser would rewrite, or
// refuse, are refused too, so the address opened is exactly the one shown:
// white space, control and other unprintable characters, broken UTF-8,
// a host that is not plain letters, digits and "-._~" (or a bracketed IPv6
// address without a zone), a port that is not digits, a percent sign
// without two hex digits after it, and a path or fragment with characters
// that would have to be escaped.
base::Expected<std::string> WebLink(std::string_view u);

// Calls open with the normal form of u and returns its result, or returns
// ErrNotAWebLink without calling open.
base::Expected<> OpenWebLink(std::string_view u,
                             const std::function<base::Expected<>(std::string_view)>& open);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_WEB_LINK_H_
