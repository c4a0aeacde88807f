// The one way the application starts child processes.
//
// Run starts a Command, collects its output and waits for it; when the
// context ends first, the child's whole process group is killed and what was
// collected is still returned:
//
//   base::Command cmd{.program = "qm", .args = {"version"}};
//   base::RunResult r = base::Run(ctx, cmd);
//   if (!r.status) return r.status.error();          // could not start
//   if (r.status->Success()) Use(r.stdout_text);
//
// A line stream hands each line of output over as it arrives, on the
// caller's thread:
//
//   cmd.stdout_to = base::OutputTo::Lines([&](std::string_view line) { ... });
//   r = base::Run(ctx, cmd);
//   if (r.stream_error && base::Is(*r.stream_error, base::ErrLineTooLong)) ...
//
// Process::Start is for long-lived children that the caller talks to:
//
//   cmd.stdin_from = base::InputFrom::Pipe();
//   cmd.stdout_to = base::OutputTo::Pipe();
//   auto p = base::Process::Start(ctx, cmd);    // ctx ending kills the group
//   base::PipeWriter in = *p->TakeStdin();
//   base::PipeReader out = *p->TakeStdout();
//   ...
//   in.Close();
//   base::RunResult end = p->Wait(ctx);
//
// Every child starts in a session of its own (unless the command says
// otherwise), so killing its group also ends what it started. After the
// child exits, collected and line streams are read for at most the
// command's wait_delay, so a grandchild that keeps the pipes open never
// holds a run up. Children are reaped through a pidfd (polling waitpid where
// the kernel has none); a Process dropped without Wait is killed and reaped,
// so no zombie stays behind.
//
// Thread-safety: Run may be called from any number of threads. A Process is
// waited for by one thread at a time; Pid, Signal and Kill may be called from
// any thread meanwhile. Line callbacks of Run run on the caller's thread;
// those of a started Process on a helper thread of the Process, which also
// writes an InputFrom::String and collects outputs so that the child never
// blocks on them between Start and Wait.
#ifndef BASE_PROCESS_PROCESS_H_
#define BASE_PROCESS_PROCESS_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/process/command.h"
#include "base/process/environment.h"
#include "base/process/exit_status.h"
#include "base/process/look_path.h"
#include "base/process/pipe.h"

namespace base {

// Signal or Kill of a process that has been reaped already.
inline const Error ErrProcessFinished{"process already finished"};

struct RunResult {
  // The collected standard output and standard error (OutputTo::Collect).
  std::string stdout_text;
  std::string stderr_text;
  // How the child ended; or why it could not be started (the cause keeps its
  // errno; a bare name not found on PATH is ErrExecutableNotFound) or waited
  // for.
  Expected<ExitStatus> status{std::unexpect, Error("process not started")};
  // The first failure of a collected or line stream, such as ErrLineTooLong;
  // the child still ran to its end.
  std::optional<Error> stream_error;
  // A context ended before the run was over and the runner killed the
  // child's group (the child alone when it had none). The child may have
  // exited just before; status says how it ended.
  bool killed = false;
  // The child's pid, which is also its process group's number when it had a
  // session of its own; -1 when it did not start.
  pid_t pid = -1;
};

// Starts cmd and waits for it (see Process::Wait). A context that has ended
// already starts nothing and is reported as the start error.
RunResult Run(const Context& ctx, const Command& cmd);

class Process;

namespace process_internal {
struct StartOptions {
  // Service collected streams and a stdin string on a helper thread; off,
  // Wait serves them itself.
  bool helper_thread = true;
  // Kill the group when the start context ends.
  bool kill_on_done = true;
  // Reap through a pidfd when the kernel offers one; off, poll waitpid.
  bool use_pidfd = true;
};
Expected<Process> Start(const Context& ctx, const Command& cmd, const StartOptions& options);
}  // namespace process_internal

class Process {
 public:
  // Starts cmd. When ctx ends before the child has been waited for, the
  // child's group is killed. An ended ctx starts nothing and returns its
  // error.
  static Expected<Process> Start(const Context& ctx, const Command& cmd);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  // Unless waited for or released: kills the child's group and reaps it.
  ~Process();

  pid_t Pid() const;
  // True when the child leads a process group (and session) of its own,
  // numbered Pid().
  bool OwnGroup() const;

  // The application's end of a pipe the command asked for; each can be
  // taken once, later calls give nothing.
  std::optional<PipeWriter> TakeStdin();
  std::optional<PipeReader> TakeStdout();
  std::optional<PipeReader> TakeStderr();

  // Blocks until the child has exited and its collected and line streams
  // have ended, or wait_delay has passed since the exit. When ctx ends
  // first, the child's group is killed and the wait goes on (a killed child
  // ends at once). Collected texts are returned by the first Wait only.
  // REQUIRES: no other Wait of this Process is running.
  RunResult Wait(const Context& ctx);

  // Sends sig to the child alone. ErrProcessFinished once it was reaped.
  Expected<> Signal(int sig);
  // SIGKILL to the child's group (to the child alone when it has none).
  // ErrProcessFinished once Wait has returned.
  Expected<> Kill();

  // Lets the child outlive this handle and the start context: it is no
  // longer killed, and a helper thread reaps it when it ends. Taken pipes
  // stay with the caller.
  void Release();

 private:
  friend Expected<Process> process_internal::Start(const Context&, const Command&,
                                                   const process_internal::StartOptions&);
  struct State;
  explicit Process(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace base

#endif  // BASE_PROCESS_PROCESS_H_
