// One output line of a flow's tool run turned into an event.
//
//   if (auto e = githubconnect::foldConnect(line)) deliver(*e);
//
// A line that is not a JSON object with a non-empty "event", or whose event
// the flow does not read, gives nothing.
#ifndef DESKTOP_INTERNAL_QM_GITHUBCONNECT_FOLD_H_
#define DESKTOP_INTERNAL_QM_GITHUBCONNECT_FOLD_H_

#include <optional>
#include <string_view>

#include "desktop/internal/qm/githubconnect/githubconnect.h"

namespace qm::githubconnect {

inline constexpr std::string_view kInstallAddressSentence =
    "GitHub's install address was not a web address, so it was not opened.";
inline constexpr std::string_view kVerifyAddressSentence =
    "GitHub's verification address was not a web address, so it was not opened.";

std::optional<Event> foldInstall(std::string_view line);
std::optional<Event> foldConnect(std::string_view line);

}  // namespace qm::githubconnect

#endif  // DESKTOP_INTERNAL_QM_GITHUBCONNECT_FOLD_H_
