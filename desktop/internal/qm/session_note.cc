// Adding a note to a session, and telling an attach refused for lack of the
// attach right.
#include "base/process/command.h"
#include "desktop/internal/qm/apiread/session_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/session_attach.h"
#include "desktop/internal/qm/session_name_check.h"

namespace qm {

// Looks for either of two signs: the status reason, or the tool's sentence in its error output.
// The sentence must match exactly, backquotes included, so a change to its wording has to be made
// here too.
bool AttachDenied(const Result& r) {
  if (r.OK()) return false;
  return r.StatusReason == "SessionAttachRefused" ||
         r.Stderr.find("attaching requires the `attach` right on this session") !=
             std::string::npos;
}

Result AddSessionNote(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                      std::string_view name, std::string_view text, std::uint64_t run,
                      std::uint64_t seq, const Launcher& launcher) {
  if (base::Expected<> usable = checkSessionName(ns, name); !usable) {
    Result r;
    r.Err = usable.error();
    // Marks a refusal made before any request or run.
    r.ExitCode = -1;
    return r;
  }
  // Both closures below use nctx, so the daemon attempt and the tool run share one deadline.
  auto [nctx, cancel] = base::WithTimeout(ctx, sessionNoteBound);
  base::Defer release([cancel = cancel] { cancel(); });
  return throughAPI(
      gate,
      [&] {
        return apiread::AddSessionNote(nctx, apiSocket(), sessionNoteBound, ns, name, text, run,
                                       seq);
      },
      [&] {
        std::vector<std::string> args = {"agentsession", "note", std::string(name), "-n",
                                         std::string(ns)};
        // Either number being set sends both: run 0 and seq 5 give "--after-run 0 --after-seq 5".
        if (run != 0 || seq != 0) {
          args.insert(args.end(),
                      {"--after-run", std::to_string(run), "--after-seq", std::to_string(seq)});
        }
        // The note goes in through standard input, so a text that begins with a dash is not read
        // as an option.
        base::Command cmd{
            .program = Path(launcher),
            .args = std::move(args),
            .env =
                childEnv(std::vector<std::string>{"QUARRYMINT_NO_COLOR=1", "NO_COLOR=1"}, launcher),
            .stdin_from = base::InputFrom::String(std::string(text))};
        return runCommand(nctx, sessionNoteBound, std::move(cmd));
      });
}

}  // namespace qm
