/*
 * Turns a raw wait status into an exit code or a signal, and words either one for messages.
 */
#include "base/process/exit_status.h"

#include <string.h>
#include <sys/wait.h>

#include <cctype>

namespace base {

ExitStatus ExitStatus::FromWaitStatus(int status) {
  // WEXITSTATUS means something only for a normal exit, so the signal case is ruled out first.
  if (WIFSIGNALED(status)) return FromSignal(WTERMSIG(status));
  return FromExitCode(WEXITSTATUS(status));
}

std::string ExitStatus::Text() const {
  if (Exited()) return "exit status " + std::to_string(code_);
  // Null for a number the C library has no description for; the bare number is shown then.
  const char* description = ::sigdescr_np(signal_);
  if (description == nullptr) return "signal: " + std::to_string(signal_);
  std::string text(description);
  // The system's descriptions are capitalised sentences; ours are lower case.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "signal: " + text;
}

}  // namespace base
