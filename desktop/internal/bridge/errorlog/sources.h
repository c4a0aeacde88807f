// The reserved desktop sources of the Errors page: the app's own background
// readers post under these words, with these titles, and the page may not.
//
//   log.Failed(errorlog::sourceFleetRead, boundedLine(r.Reason()));
//
// Thread-safety: constants and a pure function.
#ifndef DESKTOP_INTERNAL_BRIDGE_ERRORLOG_SOURCES_H_
#define DESKTOP_INTERNAL_BRIDGE_ERRORLOG_SOURCES_H_

#include <array>
#include <string_view>

namespace qm::errorlog {

inline constexpr std::string_view sourceFleetRead = "desktop.fleetRead";
inline constexpr std::string_view sourceSessionPoll = "desktop.sessionPoll";
inline constexpr std::string_view sourcePlacementsRead = "desktop.placementsRead";
inline constexpr std::string_view sourceStatusRead = "desktop.statusRead";
inline constexpr std::string_view sourceDaemonStart = "desktop.daemonStart";

struct errorSource {
  std::string_view Source;
  std::string_view Title;
};

// The titles carry the typographic apostrophe (U+2019), as every sentence
// the Errors page shows does.
inline constexpr std::array<errorSource, 5> errorSources{{
    {sourceFleetRead, "Couldn\u2019t read your workstations"},
    {sourceSessionPoll, "Couldn\u2019t read your agent sessions"},
    {sourcePlacementsRead, "Couldn\u2019t read where this computer\u2019s workstations run"},
    {sourceStatusRead, "Couldn\u2019t reach the control plane"},
    {sourceDaemonStart, "Couldn\u2019t start Quarrymint\u2019s background service"},
}};

// The title of a reserved source; "" for any other word.
constexpr std::string_view sourceTitle(std::string_view source) {
  for (const errorSource& s : errorSources) {
    if (s.Source == source) return s.Title;
  }
  return {};
}

constexpr bool reservedSource(std::string_view source) { return !sourceTitle(source).empty(); }

}  // namespace qm::errorlog

#endif  // DESKTOP_INTERNAL_BRIDGE_ERRORLOG_SOURCES_H_
