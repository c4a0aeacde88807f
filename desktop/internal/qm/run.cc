#include "desktop/internal/qm/run.h"

#include <utility>

#include "base/gotext/duration.h"
#include "base/process/look_path.h"
#include "base/process/process.h"
#include "desktop/internal/qm/run_internal.h"

namespace qm {
namespace run_internal {

std::vector<std::string> NoColorEnv(const Launcher& launcher) {
  static const std::string kNoColor[] = {"QUARRYMINT_NO_COLOR=1", "NO_COLOR=1"};
  return childEnv(kNoColor, launcher);
}

base::Error NotFound(std::string_view program) {
  return base::Error("start \"" + std::string(program) + "\"", base::ErrExecutableNotFound);
}

base::Expected<std::string> ToolProgram(const Launcher& launcher) {
  std::string program = Path(launcher);
  if (program.find('/') == std::string::npos) return base::Fail(NotFound(program));
  return program;
}

}  // namespace run_internal

namespace {

constexpr std::chrono::nanoseconds kDocsTimeout = std::chrono::seconds(10);

// What the child did: its outputs, and how it ended.
Result FromRun(base::RunResult run) {
  Result r;
  r.Output = std::move(run.stdout_text);
  r.Stderr = std::move(run.stderr_text);
  if (!run.status) {
    r.ExitCode = -1;
    r.Err = run.status.error();
  } else if (run.status->Signaled()) {
    // Killed: by our deadline (told apart below) or by someone else.
    r.ExitCode = -1;
  } else {
    r.ExitCode = run.status->Code();
    // A clean exit whose output could not be read whole is no success.
    if (r.ExitCode == 0 && run.stream_error) {
      r.ExitCode = -1;
      r.Err = *run.stream_error;
    }
  }
  // Output past its cap ended the child: that, not the kill, is the cause.
  if (run.stream_error && base::Is(*run.stream_error, base::ErrOutputTooLarge)) {
    r.ExitCode = -1;
    r.Err = *run.stream_error;
  }
  return r;
}

// Looked at whatever the child's end was: a context that ended just as the
// child exited still makes the run a timed-out or cancelled one, and a
// caller's deadline shorter than timeout is reported with timeout, the
// limit the caller chose for this command.
void NoteContextEnd(Result& r, const base::Context& run_ctx, std::chrono::nanoseconds timeout) {
  const std::optional<base::Error> err = run_ctx.Err();
  if (!err) return;
  if (base::Is(*err, base::ErrDeadlineExceeded)) {
    r.Err = base::ErrDeadlineExceeded;
    r.Stderr = "timed out after " + base::FormatDuration(timeout);
  } else {
    r.Err = base::ErrCanceled;
    r.Stderr = "cancelled";
  }
}

Result NotStarted(const base::Context& ctx, std::chrono::nanoseconds timeout, base::Error err) {
  auto [run_ctx, cancel] = base::WithTimeout(ctx, timeout);
  base::Defer end(cancel);
  base::RunResult none;
  none.status = base::Fail(std::move(err));
  Result r = FromRun(std::move(none));
  NoteContextEnd(r, run_ctx, timeout);
  return r;
}

}  // namespace

Result runCommand(const base::Context& ctx, std::chrono::nanoseconds timeout, base::Command cmd) {
  auto [run_ctx, cancel] = base::WithTimeout(ctx, timeout);
  base::Defer end(cancel);
  Result r = FromRun(base::Run(run_ctx, cmd));
  NoteContextEnd(r, run_ctx, timeout);
  return r;
}

Result runCLI(const base::Context& ctx, std::chrono::nanoseconds timeout,
              std::vector<std::string> env, std::vector<std::string> args,
              const Launcher& launcher) {
  base::Expected<std::string> program = run_internal::ToolProgram(launcher);
  if (!program) return NotStarted(ctx, timeout, program.error());
  base::Command cmd;
  cmd.program = std::move(*program);
  cmd.args = std::move(args);
  cmd.env = std::move(env);
  return runCommand(ctx, timeout, std::move(cmd));
}

Result RunContext(const base::Context& ctx, std::chrono::nanoseconds timeout,
                  std::vector<std::string> args, const Launcher& launcher) {
  return runCLI(ctx, timeout, run_internal::NoColorEnv(launcher), std::move(args), launcher);
}

Result RunInUserEnv(const base::Context& ctx, std::chrono::nanoseconds timeout,
                    std::vector<std::string> args, const Launcher& launcher) {
  return runCLI(ctx, timeout, launcher.Env, std::move(args), launcher);
}

Result RunTool(const base::Context& ctx, std::string_view name, std::chrono::nanoseconds timeout,
               std::vector<std::string> args, const Launcher& launcher) {
  const std::string_view names[] = {name};
  std::optional<std::string> program = findBundled(names, launcher);
  if (!program) program = findOnPath(names, launcher);
  if (!program) {
    base::RunResult none;
    none.status = base::Fail(run_internal::NotFound(name));
    return FromRun(std::move(none));
  }

  base::Command cmd;
  cmd.program = std::move(*program);
  cmd.args = std::move(args);
  cmd.env = childEnv({}, launcher);
  // A deadline of its own under ctx, and no timed-out rewrite: a version
  // read that hangs is shown like any tool that failed.
  auto [run_ctx, cancel] = base::WithTimeout(ctx, timeout);
  base::Defer end(cancel);
  return FromRun(base::Run(run_ctx, cmd));
}

Result DocsURL(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, kDocsTimeout, {"docs", "--url"}, launcher);
}

}  // namespace qm
