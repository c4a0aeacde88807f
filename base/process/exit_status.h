// How a child process ended: it exited with a status, or a signal ended it.
//
//   base::ExitStatus st = *result.status;
//   if (st.Exited()) return st.Code();      // 0 = success
//   LOG(...) << st.Text();                  // "exit status 3", "signal: killed"
//
// Thread-safety: an immutable value.
#ifndef BASE_PROCESS_EXIT_STATUS_H_
#define BASE_PROCESS_EXIT_STATUS_H_

#include <string>

namespace base {

class ExitStatus {
 public:
  static ExitStatus FromExitCode(int code) { return ExitStatus(code, 0); }
  static ExitStatus FromSignal(int signal) { return ExitStatus(-1, signal); }
  // From a status word of waitpid().
  static ExitStatus FromWaitStatus(int status);

  // True when the child exited by itself; Code() is then its status.
  bool Exited() const { return signal_ == 0; }
  // True when a signal ended the child; Signal() says which.
  bool Signaled() const { return signal_ != 0; }
  // The exit status, or -1 when a signal ended the child.
  int Code() const { return code_; }
  // The ending signal, or 0.
  int Signal() const { return signal_; }
  // Exited with status 0.
  bool Success() const { return Exited() && code_ == 0; }

  // "exit status 3" or "signal: killed".
  std::string Text() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

 private:
  ExitStatus(int code, int signal) : code_(code), signal_(signal) {}
  int code_;
  int signal_;
};

}  // namespace base

#endif  // BASE_PROCESS_EXIT_STATUS_H_
