// The section's settings and the sentences its view is built from.
#ifndef DESKTOP_INTERNAL_BRIDGE_GITHUBFLOW_VIEW_TEXT_H_
#define DESKTOP_INTERNAL_BRIDGE_GITHUBFLOW_VIEW_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/fwd.h"
#include "desktop/internal/bridge/githubflow/flow.h"

namespace qm::githubflow {

// Build settings: the GitHub App's display name, its installation page and
// GitHub's application settings page.
inline constexpr std::string_view kAppName = QM_GITHUB_APP_NAME;
inline constexpr std::string_view kInstallPage = QM_GITHUB_APP_INSTALL_URL;
inline constexpr std::string_view kSettingsPage = QM_GITHUB_SETTINGS_URL;

// prefix and raw, with an RFC 3339 raw written as "Mar 5, 2027 09:05 UTC";
// empty for an empty raw.
std::string when(std::string_view prefix, std::string_view raw);

// Which repositories a token reaches: logins absent (not reported), empty
// (none) or a list.
std::string reachSentence(std::string_view lead,
                          const std::optional<std::vector<std::string>>& logins);

// The attempt as the page shows it.
nlohmann::ordered_json flowView(const attempt& a, bool noteTime, std::uint64_t gen);

}  // namespace qm::githubflow

#endif  // DESKTOP_INTERNAL_BRIDGE_GITHUBFLOW_VIEW_TEXT_H_
