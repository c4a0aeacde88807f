// RunStream of run.h: the companion tool's output read line by line while
// it runs.
#include <utility>
#include <vector>

#include "base/process/line_splitter.h"
#include "base/process/process.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/run_internal.h"

namespace qm {
namespace {

// The room a partial line starts with, and the longest line accepted.
constexpr std::size_t kLineStart = 64 << 10;
constexpr std::size_t kLineMax = 1 << 20;

}  // namespace

StreamEnd RunStream(const base::Context& ctx, const base::LineFunc& on_line,
                    std::vector<std::string> args, const Launcher& launcher) {
  base::Expected<std::string> program = run_internal::ToolProgram(launcher);
  if (!program) return {.ExitCode = -1, .Err = program.error()};
  base::Command cmd;
  cmd.program = std::move(*program);
  cmd.args = std::move(args);
  cmd.env = run_internal::NoColorEnv(launcher);
  cmd.stdout_to = base::OutputTo::Pipe();
  cmd.stderr_to = base::OutputTo::Discard();

  // ctx ending kills the tool's group, which also ends the reading below.
  base::Expected<base::Process> process = base::Process::Start(ctx, cmd);
  if (!process) return {.ExitCode = -1, .Err = process.error()};
  base::PipeReader out = *process->TakeStdout();

  base::LineSplitter lines(kLineMax, kLineStart);
  std::vector<char> buf(kLineStart);
  std::optional<base::Error> failure;
  for (;;) {
    base::Expected<std::size_t> n = out.Read(ctx, buf);
    if (!n) {
      failure = n.error();
      break;
    }
    const bool whole =
        *n == 0 ? lines.Finish(on_line) : lines.Feed(std::string_view(buf.data(), *n), on_line);
    if (!whole) {
      // Going on would hand the caller a stream with a line missing, as if
      // nothing had happened; the tool's answer is unusable, so end it.
      failure = ErrStreamLineTooLong;
      break;
    }
    if (*n == 0) break;
  }
  if (failure) (void)process->Kill();  // it may have ended already
  // Nobody reads any more: a tool still writing gets a broken pipe, not a
  // wait for room that never comes.
  out.Close();
  base::RunResult run = process->Wait(ctx);

  if (std::optional<base::Error> err = ctx.Err()) return {.ExitCode = -1, .Err = *err};
  if (failure) return {.ExitCode = -1, .Err = *failure};
  if (!run.status) return {.ExitCode = -1, .Err = run.status.error()};
  return {.ExitCode = run.status->Code(), .Err = std::nullopt};
}

}  // namespace qm
