#include "desktop/internal/qm/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/crypto/random.h"
#include "base/files/files.h"
#include "base/process/look_path.h"
#include "base/process/shell_quote.h"
#include "base/unique_fd.h"
#include "desktop/internal/qm/starters.h"

namespace qm {
namespace {

struct Terminal {
  std::string_view program;
  // What tells it that the rest is the program to run.
  std::string_view run_flag;
};

// x-terminal-emulator is the system's chosen terminal where the system has
// one; the rest are the common ones, each with its own way to be told what
// to run.
constexpr Terminal kTerminals[] = {
    {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"},
    {"xfce4-terminal", "-x"},      {"xterm", "-e"},
};

void RemoveFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The script goes with its private folder.
void RemoveScript(const std::string& script) {
  RemoveFolder(std::filesystem::path(script).parent_path().string());
}

}  // namespace

std::string terminalScript(std::string_view bin, std::span<const std::string> args) {
  std::string line = base::ShellQuote(bin);
  for (const std::string& arg : args) {
    line += ' ';
    line += base::ShellQuote(arg);
  }
  return "#!/bin/sh\n"
         "rm -- \"$0\"\n"
         "rmdir -- \"${0%/*}\" 2>/dev/null\n" +
         line + "\n";
}

base::Expected<std::string> writeTerminalScript(std::string_view text) {
  base::Expected<std::string> folder = base::MakeTempDir("quarrymint-terminal-");
  if (!folder) return base::Fail("write the terminal script", folder.error());
  base::Expected<std::string> tag = base::RandomHex(8);
  if (!tag) {
    RemoveFolder(*folder);
    return base::Fail("write the terminal script", tag.error());
  }
  const std::string path = *folder + "/quarrymint-" + *tag + ".sh";
  auto failed = [&](base::Error err) {
    RemoveScript(path);
    return base::Fail("write the terminal script " + path, std::move(err));
  };
  // Exclusive and without following links: the name must be ours alone.
  base::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd.valid()) return failed(base::Error::FromErrno("", errno));
  // The umask may have taken bits away; the owner must be able to run it.
  if (::fchmod(fd.get(), 0700) != 0) return failed(base::Error::FromErrno("", errno));
  if (base::Expected<> ok = base::WriteAll(fd.get(), text); !ok) return failed(ok.error());
  if (base::Expected<> ok = fd.Close(); !ok) return failed(ok.error());
  return path;
}

std::optional<base::Command> terminalCommand(const std::string& script,
                                             std::optional<std::string_view> path) {
  for (const Terminal& t : kTerminals) {
    base::Expected<std::string> found = base::LookPath(t.program, path);
    if (!found) continue;
    base::Command cmd;
    cmd.program = std::move(*found);
    cmd.args = {std::string(t.run_flag), script};
    cmd.stdout_to = base::OutputTo::Discard();
    cmd.stderr_to = base::OutputTo::Discard();
    return cmd;
  }
  return std::nullopt;
}

base::Expected<> runInTerminal(const std::string& bin, const std::vector<std::string>& args) {
  base::Expected<std::string> script = writeTerminalScript(terminalScript(bin, args));
  if (!script) return base::Fail(script.error());
  std::optional<base::Command> cmd = terminalCommand(*script);
  if (!cmd) {
    RemoveScript(*script);
    return base::Fail(
        "open a terminal window: none of x-terminal-emulator, gnome-terminal, konsole, "
        "xfce4-terminal or xterm is installed");
  }
  if (base::Expected<> ok = startUnwaited(*cmd); !ok) {
    RemoveScript(*script);
    return ok;
  }
  return {};
}

}  // namespace qm
