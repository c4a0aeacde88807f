#include "desktop/internal/shell/page_policy.h"

#include <algorithm>
#include <cctype>

#include "desktop/internal/qm/web_link.h"
#include "desktop/internal/shell/shell.h"

namespace qm::shell {
namespace {

constexpr std::string_view kPageScheme = "quarrymint-desktop";
constexpr std::string_view kPageHost = "app";

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsAppOrigin(const URLParts& parts) {
  return parts.scheme == kPageScheme && parts.has_authority && parts.host == kPageHost;
}

// Whatever road an address takes out of the app (a link, a new window, a
// page call), it is held to the one web-link check.
bool MayLeaveTheApp(std::string_view url) { return qm::WebLink(url).has_value(); }

}  // namespace

URLParts SplitURL(std::string_view url) {
  URLParts parts;
  std::size_t colon = url.find(':');
  std::size_t stop = url.find_first_of("/?#");
  if (colon == std::string_view::npos || colon == 0 ||
      (stop != std::string_view::npos && stop < colon)) {
    return parts;  // no scheme: nothing a policy should allow
  }
  parts.scheme = Lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    parts.has_authority = true;
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // Credentials in the authority never name our host.
    if (authority.find('@') != std::string_view::npos) {
      parts.host.assign(1, '\x01');
    } else {
      parts.host = Lower(authority);
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  parts.path = std::string(rest);
  return parts;
}

SchemeAnswer ServePage(std::string_view method, std::string_view url) {
  URLParts parts = SplitURL(url);
  if (method == "GET" && IsAppOrigin(parts) && (parts.path.empty() || parts.path == "/")) {
    return {200, "text/html; charset=utf-8", kPageContentSecurityPolicy};
  }
  return {};
}

Navigation DecideNavigation(std::string_view url, bool main_frame) {
  // No frame inside the page may load anything: a frame of the app's own
  // origin could post "qm" messages as the page.
  if (!main_frame) return Navigation::kRefuse;
  URLParts parts = SplitURL(url);
  if (IsAppOrigin(parts)) return Navigation::kAllow;
  return MayLeaveTheApp(url) ? Navigation::kOpenExternally : Navigation::kRefuse;
}

Navigation DecideNewWindow(std::string_view url) {
  return MayLeaveTheApp(url) ? Navigation::kOpenExternally : Navigation::kRefuse;
}

bool MessageAccepted(std::string_view view_url, bool body_is_text) {
  return body_is_text && IsAppOrigin(SplitURL(view_url));
}

bool DeveloperMode(std::string_view exe_path, std::string_view build_dir) {
  if (build_dir.empty() || exe_path.empty()) return false;
  while (build_dir.size() > 1 && build_dir.ends_with('/')) build_dir.remove_suffix(1);
  return exe_path.size() > build_dir.size() + 1 && exe_path.starts_with(build_dir) &&
         exe_path[build_dir.size()] == '/';
}

}  // namespace qm::shell
