// Uploading files dropped onto a terminal pane to the workstation that runs
// the pane's session, through the tool:
//
//   auto [reply, r] = qm::TerminalUpload(ctx, "team", "build", {dir + "/1/a.txt"});
//   if (!r.OK()) show(r.Reason());
//   paste(reply.Paste);
//
// The session's name stands before the tool's flags, so it and the
// namespace must be plain object names; the local paths follow "--" and
// must be absolute, so none can be read as an option either way.
//
// Thread-safety: free functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_TERMINAL_UPLOAD_H_
#define DESKTOP_INTERNAL_QM_TERMINAL_UPLOAD_H_

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"

namespace qm {

// An upload may carry up to a gibibyte over a slow link.
inline constexpr std::chrono::seconds terminalUploadTimeout{3600};

// What the tool answers after an upload.
struct TerminalUploadReply {
  // The uploaded files' paths on the workstation.
  std::vector<std::string> Paths{};
  // The text to paste into the pane.
  std::string Paste{};
  static const base::FieldSet<TerminalUploadReply>& JSONFields();
};

// The tool's argv for an upload, or why it is refused: a name or namespace
// that breaks SafeToolArgument, no path, or a path that is not absolute.
base::Expected<std::vector<std::string>> terminalUploadArgs(const std::string& ns,
                                                            const std::string& session,
                                                            const std::vector<std::string>& paths);

// Runs "terminal upload <session> -n <ns> -o json -- <paths>" and reads its
// answer. A reply that cannot be read turns the Result's error into
// "decode terminal upload reply: ...", so the Result is no longer OK.
std::pair<TerminalUploadReply, Result> TerminalUpload(
    const base::Context& ctx, const std::string& ns, const std::string& session,
    const std::vector<std::string>& paths, const Launcher& launcher = Launcher::System());

// The reply of a finished run: empty and no error when the run failed (the
// Result tells of it); "decode JSON: ..." for output that is no JSON object
// of the reply; "the reply names no uploaded path" without paste or paths.
base::Expected<TerminalUploadReply> ParseTerminalUpload(const Result& r);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_TERMINAL_UPLOAD_H_
