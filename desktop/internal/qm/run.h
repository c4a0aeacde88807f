// Running the companion tool, and other developer tools, as children.
//
// Every tool command of the application goes through RunContext with a
// deadline of the caller's choosing; the end of the run, whatever it was,
// comes back as a Result:
//
//   qm::Result r = qm::RunContext(ctx, std::chrono::seconds(15), {"workstation", "stop", name});
//   if (!r.OK()) return Fail(r.Reason());   // "timed out after 15s", the tool's own line ...
//
// The provider connection flows read the tool's output line by line while
// it runs:
//
//   qm::StreamEnd end = qm::RunStream(ctx, [&](std::string_view line) { Handle(line); },
//                                     {"provider", "connect", "--json"});
//
// Children start in a session of their own; when the run's context ends the
// whole group is killed. Every function takes a Launcher last (see
// launcher.h), the running process by default.
//
// Thread-safety: every function may be called from any number of threads at
// once; nothing is shared between runs.
#ifndef DESKTOP_INTERNAL_QM_RUN_H_
#define DESKTOP_INTERNAL_QM_RUN_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/process/command.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"

namespace qm {

// RunStream met an output line longer than it accepts (1 MiB) and ended the
// tool, rather than go on with part of the output missing.
inline const base::Error ErrStreamLineTooLong{
    "the tool wrote an output line longer than 1 MiB, so the run was ended"};

// How a streamed run ended.
struct StreamEnd {
  // The exit status; -1 when the tool did not start, a signal ended it, the
  // context ended or the stream failed.
  int ExitCode = 0;
  // Empty for a plain exit, zero or not.
  std::optional<base::Error> Err;
};

// Runs the companion tool with args under a deadline of timeout derived
// from ctx, in childEnv with "QUARRYMINT_NO_COLOR=1" and "NO_COLOR=1"
// added. When the deadline passes (the caller's own included) the Result
// says "timed out after " and timeout; when ctx is cancelled, "cancelled".
Result RunContext(const base::Context& ctx, std::chrono::nanoseconds timeout,
                  std::vector<std::string> args, const Launcher& launcher = Launcher::System());

// As RunContext, but the tool gets the application's environment unchanged:
// for tool commands that start a program of the user's, which must see the
// user's own PATH and colours.
Result RunInUserEnv(const base::Context& ctx, std::chrono::nanoseconds timeout,
                    std::vector<std::string> args, const Launcher& launcher = Launcher::System());

// Runs another developer tool (the program named name, from the
// application's folders, else from its PATH) with args, in childEnv without
// extras, under a deadline of timeout of its own that ends with ctx too. A
// tool killed at the deadline reads ExitCode -1 with Err empty.
Result RunTool(const base::Context& ctx, std::string_view name, std::chrono::nanoseconds timeout,
               std::vector<std::string> args, const Launcher& launcher = Launcher::System());

// Runs the companion tool with args until it ends or ctx does, handing each
// line of its standard output to on_line as it arrives, on the caller's
// thread (the bytes are valid during the call only). Standard error is
// thrown away. A line longer than 1 MiB ends the tool and the run with
// ErrStreamLineTooLong.
StreamEnd RunStream(const base::Context& ctx, const base::LineFunc& on_line,
                    std::vector<std::string> args, const Launcher& launcher = Launcher::System());

// Runs a command the caller prepared (program, arguments, environment)
// under a deadline of timeout derived from ctx and classifies its end as
// RunContext does.
Result runCommand(const base::Context& ctx, std::chrono::nanoseconds timeout, base::Command cmd);

// Prepares the companion tool's command with the environment env and runs
// it through runCommand.
Result runCLI(const base::Context& ctx, std::chrono::nanoseconds timeout,
              std::vector<std::string> env, std::vector<std::string> args,
              const Launcher& launcher = Launcher::System());

// Asks the tool for the documentation's address ("docs --url", 10 seconds);
// on success the trimmed Output is the address.
Result DocsURL(const base::Context& ctx, const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_RUN_H_
