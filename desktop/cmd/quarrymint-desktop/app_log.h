// The app log of a running application: "desktop.log" in the home folder,
// appended to across runs, one line per message with its local date and
// time to the microsecond. Every component writes to it through base::Log.
//
//   std::function<void()> closeLog = openAppLog();
//   base::Log("quarrymint-desktop starting on linux (980x680)");
//   ...
//   closeLog();
//
// Thread-safety: openAppLog and the closer are called by the entry alone;
// logging goes on from any thread meanwhile.
#ifndef DESKTOP_CMD_QUARRYMINT_DESKTOP_APP_LOG_H_
#define DESKTOP_CMD_QUARRYMINT_DESKTOP_APP_LOG_H_

#include <cstdint>
#include <functional>
#include <string>

namespace qm::quarrymint_desktop {

// The log file's path in the home folder.
std::string appLogPath();

// Past this size the log is kept as "desktop.log.1" and a new one begins,
// so a component that logs in a loop cannot fill the disk.
inline constexpr std::uint64_t appLogMaxBytes = 10 << 20;

// Points the app log at appLogPath(), creating its folder (0755) and the
// file (0644, never truncated) when missing, rotated at appLogMaxBytes; returns the closer, which
// puts the log back where it was and closes the file. When the folder or file cannot be made, the
// log stays on standard error and the closer does nothing.
std::function<void()> openAppLog();

}  // namespace qm::quarrymint_desktop

#endif  // DESKTOP_CMD_QUARRYMINT_DESKTOP_APP_LOG_H_
