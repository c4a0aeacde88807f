// Pieces shared by the tool runner's files (run.cc, run_stream.cc); not for
// use outside them.
#ifndef DESKTOP_INTERNAL_QM_RUN_INTERNAL_H_
#define DESKTOP_INTERNAL_QM_RUN_INTERNAL_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/internal/qm/launcher.h"

namespace qm::run_internal {

// childEnv with the switches that turn the tool's colours off.
std::vector<std::string> NoColorEnv(const Launcher& launcher);

// The companion tool to start (Path), or the not-found start error when
// only the bare name is left: starting that would search PATH again and
// could find what Path passed over (the application itself, or a file in
// the working folder).
base::Expected<std::string> ToolProgram(const Launcher& launcher);

// The start error for a program that is nowhere to be found.
base::Error NotFound(std::string_view program);

}  // namespace qm::run_internal

#endif  // DESKTOP_INTERNAL_QM_RUN_INTERNAL_H_
