// One running attach child: the tool's "terminal attach <name> ... --streams",
// which serves every pane connection of one terminal session over the
// attach record stream on its standard input and output.
//
//   auto streams = qm::StartTerminalStreamsFenced(ctx, key, fence);
//   if (!streams) return Report(streams.error());
//   (*streams)->Send({.Kind = attachrecord::Open, .Client = 1});
//   auto record = (*streams)->Next();          // the child's next record
//   ...
//   (*streams)->Close();                       // ends the child
//   qm::Result end = (*streams)->Wait();       // the same Result every time
//
// Thread-safety: Next is called by one thread at a time; Send from any
// number of threads (each record reaches the pipe whole); Close from any
// thread, any number of times, and it frees a Send blocked on a full pipe
// and a blocked Next; Wait from any thread.
#ifndef DESKTOP_INTERNAL_QM_TERMINAL_STREAMS_H_
#define DESKTOP_INTERNAL_QM_TERMINAL_STREAMS_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/process/process.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/terminal_key.h"
#include "internal/terminalsession/attachrecord/attachrecord.h"

namespace qm {

// How much of the child's standard error is kept.
inline constexpr std::size_t terminalStderrBytes = 16384;
// Once the child has exited, how long its standard error is still read.
inline constexpr std::chrono::seconds terminalWaitDelay{2};

// The attach child's arguments: "terminal", "attach", the name, then
// "--local" or "-n" and the namespace, "--streams", and for a fence with a
// UID its three pairs (passed even when empty). A name or namespace that
// breaks SafeToolArgument is refused, as the name comes before the tool's
// flags.
base::Expected<std::vector<std::string>> terminalAttachArgs(const TerminalKey& s,
                                                            const TerminalFence& fence);

class TerminalStreams {
 public:
  TerminalStreams(const TerminalStreams&) = delete;
  TerminalStreams& operator=(const TerminalStreams&) = delete;
  // Closes the child if that has not been done.
  ~TerminalStreams();

  // The next record the child wrote. base::ErrEOF when its output ended
  // between records; attachrecord::ErrMalformed for bytes that are not a
  // record; after Close, the cancellation error.
  base::Expected<attachrecord::Record> Next();
  // Writes one record to the child in one write. After Close: the
  // cancellation error (base::ErrCanceled), and nothing is written.
  base::Expected<> Send(const attachrecord::Record& r);
  // Ends the child: its input and output are closed and it is killed if it
  // still runs. Returns once a Send in flight has returned.
  void Close();
  // Waits for the child to end; every call returns the first call's Result.
  Result Wait();

 private:
  friend base::Expected<std::unique_ptr<TerminalStreams>> StartTerminalStreamsFenced(
      const base::Context& ctx, const TerminalKey& s, const TerminalFence& fence,
      const Launcher& launcher);
  TerminalStreams(base::Process cmd, base::Context ctx, base::CancelFunc cancel,
                  base::PipeWriter in, base::PipeReader out);

  base::Process cmd_;
  base::Context ctx_;  // the child's own; cancelling it kills the child
  base::CancelFunc cancel_;
  base::PipeWriter stdin_;   // guarded by write_mu_
  base::PipeReader stdout_;  // guarded by read_mu_
  attachrecord::Reader records_;

  std::mutex mu_;
  bool closed_ = false;  // guarded by mu_
  // Held for the whole of each Send; Close takes it last.
  std::mutex write_mu_;
  // Held for the whole of each Next, so Close frees the output only once no
  // read uses it.
  std::mutex read_mu_;
  std::once_flag wait_once_;
  Result wait_res_;
};

// Starts the attach child for s under a context derived from ctx (the
// child lives until it exits, Close runs or ctx ends), pinned to fence when
// its UID is not empty. The tool is found by Path, in childEnv.
base::Expected<std::unique_ptr<TerminalStreams>> StartTerminalStreamsFenced(
    const base::Context& ctx, const TerminalKey& s, const TerminalFence& fence,
    const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_TERMINAL_STREAMS_H_
