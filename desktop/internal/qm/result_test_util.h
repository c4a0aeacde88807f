// A finished tool run for tests of the readers of its output:
//
//   qm::Result r = qmtest::FinishedRun("out\n", "warning: …", 0);
#ifndef DESKTOP_INTERNAL_QM_RESULT_TEST_UTIL_H_
#define DESKTOP_INTERNAL_QM_RESULT_TEST_UTIL_H_

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "desktop/internal/qm/result.h"

namespace qmtest {

// What the run wrote, how it exited, and the runner's own error.
inline qm::Result FinishedRun(std::string out, std::string err = "", int code = 0,
                              std::optional<base::Error> e = std::nullopt) {
  qm::Result r;
  r.Output = std::move(out);
  r.Stderr = std::move(err);
  r.ExitCode = code;
  r.Err = std::move(e);
  return r;
}

}  // namespace qmtest

#endif  // DESKTOP_INTERNAL_QM_RESULT_TEST_UTIL_H_
