// The two logs the application shows: its own and the daemon's, both in the
// home folder, and the tail of either for the page.
//
//   std::string text = qm::TailLog(qm::DaemonLogPath(), 400);
//
// The daemon's log grows to hundreds of MiB; TailLog reads it back from the
// end, block by block, and stops once it has the lines it keeps.
//
// Thread-safety: functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_LOGS_H_
#define DESKTOP_INTERNAL_QM_LOGS_H_

#include <string>

namespace qm {

// desktop.log in the home folder: where the application logs.
std::string AppLogPath();
// daemon.log in the home folder.
std::string DaemonLogPath();

// The last n lines of the file at path, joined with line breaks, line
// breaks at its end not counted; "(no log yet at <path>)" when it cannot be
// read.
std::string TailLog(const std::string& path, int n);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_LOGS_H_
