/*
 * Uploads local files by running the tool once and reading the JSON it prints. TerminalUpload has
 * terminalUploadArgs check the input and build the argv, then runs it and passes the outcome to
 * ParseTerminalUpload. Failures travel in the returned Result, and the reply beside it is then
 * empty, so callers check the Result before they use the reply.
 */
#include "desktop/internal/qm/terminal_upload.h"

#include <fmt/format.h>

#include "base/gotext/quote.h"
#include "base/gotext/space.h"
#include "base/json/record.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/tool_argument.h"

namespace qm {

const base::FieldSet<TerminalUploadReply>& TerminalUploadReply::JSONFields() {
  using R = TerminalUploadReply;
  static const base::FieldSet<R> fields{{"paths", &R::Paths}, {"paste", &R::Paste}};
  return fields;
}

base::Expected<std::vector<std::string>> terminalUploadArgs(const std::string& ns,
                                                            const std::string& session,
                                                            const std::vector<std::string>& paths) {
  // The names stand before "-n", ahead of the "--" that guards the paths.
  if (!SafeToolArgument(session)) {
    return base::Fail(fmt::format("{} is not a terminal session name", base::Quote(session)));
  }
  if (!SafeToolArgument(ns)) {
    return base::Fail(fmt::format("{} is not a terminal session namespace", base::Quote(ns)));
  }
  if (paths.empty()) return base::Fail("no file to upload");
  std::vector<std::string> args = {"terminal", "upload", session, "-n", ns, "-o", "json", "--"};
  for (const std::string& p : paths) {
    // One bad path refuses the whole upload, so no part of a drop is sent alone. An empty path has
    // no leading slash and is refused here too.
    if (!p.starts_with('/')) {
      return base::Fail(fmt::format("{} is not an absolute path", base::QuoteCut(p)));
    }
    args.push_back(p);
  }
  return args;
}

std::pair<TerminalUploadReply, Result> TerminalUpload(const base::Context& ctx,
                                                      const std::string& ns,
                                                      const std::string& session,
                                                      const std::vector<std::string>& paths,
                                                      const Launcher& launcher) {
  base::Expected<std::vector<std::string>> args = terminalUploadArgs(ns, session, paths);
  if (!args) {
    // Nothing was launched, so the Result is built by hand in the shape of a failed run, and
    // callers need only one check.
    Result refused;
    refused.ExitCode = -1;
    refused.Err = args.error();
    return {TerminalUploadReply{}, std::move(refused)};
  }
  Result r = RunContext(ctx, terminalUploadTimeout, std::move(*args), launcher);
  base::Expected<TerminalUploadReply> reply = ParseTerminalUpload(r);
  // A failed run parses to an empty reply without an error, so this branch is reached only after
  // an OK run and never overwrites the run's own error.
  if (!reply) {
    r.Err = base::Error("decode terminal upload reply", reply.error());
    return {TerminalUploadReply{}, std::move(r)};
  }
  return {std::move(*reply), std::move(r)};
}

base::Expected<TerminalUploadReply> ParseTerminalUpload(const Result& r) {
  if (!r.OK()) return TerminalUploadReply{};
  base::Expected<TerminalUploadReply> reply =
      base::DecodeJSON<TerminalUploadReply>(base::TrimSpace(r.Output));
  if (!reply) return base::Fail("decode JSON", reply.error());
  // Keys left out of the JSON do not fail the decoding; they leave the members empty and are
  // caught here, as in {"paths":["/a"]} without a paste.
  if (reply->Paste.empty() || reply->Paths.empty()) {
    return base::Fail("the reply names no uploaded path");
  }
  return reply;
}

}  // namespace qm
