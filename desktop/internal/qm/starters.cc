/*
 * Starts programs and lets them go. StartDetached fills in a command from its arguments, while the
 * path and address functions first turn their input into a single argument for the opener. Both
 * ways end in startUnwaited, so success means only that the program started, not that it did its
 * work.
 */
#include "desktop/internal/qm/starters.h"

#include <filesystem>
#include <system_error>

#include "base/process/process.h"
#include "desktop/internal/qm/web_link.h"

namespace qm {
namespace {

base::Expected<> StartOpener(std::string_view opener, std::string arg) {
  base::Command cmd;
  cmd.program = std::string(opener);
  cmd.args = {std::move(arg)};
  cmd.stdout_to = base::OutputTo::Discard();
  cmd.stderr_to = base::OutputTo::Discard();
  return startUnwaited(cmd);
}

}  // namespace

base::Expected<> startUnwaited(const base::Command& cmd) {
  // The background context has no deadline and is never cancelled, so no caller's context can end
  // the child.
  base::Expected<base::Process> process = base::Process::Start(base::Context::Background(), cmd);
  if (!process) return base::Fail(process.error());
  process->Release();
  return {};
}

base::Expected<> StartDetached(const std::vector<std::string>& env, const std::string& dir,
                               const std::string& program, const std::vector<std::string>& args) {
  base::Command cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.env = env;
  cmd.dir = dir;
  cmd.new_session = true;
  cmd.stdout_to = base::OutputTo::Discard();
  cmd.stderr_to = base::OutputTo::Discard();
  return startUnwaited(cmd);
}

base::Expected<> openPathWith(std::string_view opener, std::string_view path) {
  if (path.empty()) return base::Fail("open a path: the path is empty");
  std::error_code ec;
  // Purely textual: the path need not exist and links are not resolved. With /srv as working
  // folder, "docs/a" becomes "/srv/docs/a".
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) {
    return base::Fail("open " + std::string(path), base::Error::FromErrno("", ec.value()));
  }
  return StartOpener(opener, absolute.string());
}

// The opener gets the link that OpenWebLink passes to the callback, not the text the caller gave.
base::Expected<> openURLWith(std::string_view opener, std::string_view url) {
  // A link that passed cannot begin with "-": it begins with its scheme.
  return OpenWebLink(url,
                     [&](std::string_view link) { return StartOpener(opener, std::string(link)); });
}

base::Expected<> OpenPath(std::string_view path) { return openPathWith(systemOpener, path); }

base::Expected<> OpenURL(std::string_view url) { return openURLWith(systemOpener, url); }

}  // namespace qm
