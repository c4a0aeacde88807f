// What the web view may load and who may talk to the core.
//
// The page is served from its own scheme at "quarrymint-desktop://app", and
// only "/" exists there. The main frame stays on that origin: web links open
// in the person's browser, every other scheme is refused. "qm" messages count
// only while the view shows the app origin, so a page that somehow got in
// cannot drive the core:
//
//   switch (DecideNavigation(uri, /*main_frame=*/true)) {
//     case Navigation::kAllow: ...; case Navigation::kOpenExternally: ...;
//     case Navigation::kRefuse: ...;
//   }
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_SHELL_PAGE_POLICY_H_
#define DESKTOP_INTERNAL_SHELL_PAGE_POLICY_H_

#include <string>
#include <string_view>

namespace qm::shell {

// The parts of a URL the policies look at. Scheme and host are lower-cased.
struct URLParts {
  std::string scheme;
  std::string host;
  std::string path;
  bool has_authority = false;
};
URLParts SplitURL(std::string_view url);

// The page's Content-Security-Policy. The page is one document with its
// scripts and styles inline: it loads nothing, talks to the core through
// message handlers and to the daemon only through the loopback relays
// (which demand their ticket), and holds no frame, object or form, so a
// frame slipped into it (of any origin, srcdoc included) is refused by the
// engine.
inline constexpr char kPageContentSecurityPolicy[] =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src http://127.0.0.1:* ws://127.0.0.1:*; "
    "img-src data:; font-src data:; frame-src 'none'; child-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// The page scheme's answer to one request.
struct SchemeAnswer {
  int status = 404;
  // Empty for 404.
  std::string content_type;
  // kPageContentSecurityPolicy with the page; empty for 404.
  std::string content_security_policy;
};
// 200 with the page for GET of "/" (or no path) on the app host; 404 for
// everything else. Query and fragment do not matter.
SchemeAnswer ServePage(std::string_view method, std::string_view url);

enum class Navigation { kAllow, kOpenExternally, kRefuse };
// Main frame: the app origin loads, addresses qm::WebLink accepts (plain
// http and https, no user information) open outside, the rest is refused.
// Sub frames: the page has none, so every one is refused, the app origin
// and about:blank included.
Navigation DecideNavigation(std::string_view url, bool main_frame);
// A page that asks for a new window: addresses qm::WebLink accepts open
// outside, the rest is refused.
Navigation DecideNewWindow(std::string_view url);

// True when a "qm" message may reach the core: the view shows the app
// origin and the body is a text.
bool MessageAccepted(std::string_view view_url, bool body_is_text);

// The web inspector and context menu are for developers running the
// program from its build folder, never for an installed copy.
bool DeveloperMode(std::string_view exe_path, std::string_view build_dir);

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_PAGE_POLICY_H_
