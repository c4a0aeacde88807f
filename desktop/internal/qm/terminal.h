// Running a command line in a new terminal window, for the shell and
// terminal-interface actions:
//
//   base::Expected<> ok = qm::runInTerminal(qm::Path(), {"workstation", "shell", name});
//
// The command goes into a small shell script that a terminal program runs.
// The script lives in a private folder of its own (mode 0700, random name,
// under $TMPDIR or /tmp) and is created exclusively, so no other user can
// put another script in its place or read the command line. It removes
// itself and its folder before running the command.
//
// Thread-safety: every function may be called from any thread.
#ifndef DESKTOP_INTERNAL_QM_TERMINAL_H_
#define DESKTOP_INTERNAL_QM_TERMINAL_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process/command.h"

namespace qm {

// Opens a new terminal window running bin with args. Returns an error when
// the script cannot be written, no terminal program is installed, or the
// terminal does not start; the window itself is not waited for.
base::Expected<> runInTerminal(const std::string& bin, const std::vector<std::string>& args);

// The script that runs bin with args: it removes itself (and its folder,
// when that is empty then) first.
std::string terminalScript(std::string_view bin, std::span<const std::string> args);

// Writes text as an executable script (mode 0700) into a fresh private
// folder (mode 0700, random name, in $TMPDIR or /tmp); returns its path.
base::Expected<std::string> writeTerminalScript(std::string_view text);

// The command that opens script in a new terminal window:
// x-terminal-emulator when installed, else the first found of
// gnome-terminal, konsole, xfce4-terminal and xterm; looked up on path
// (absent: the application's PATH). Nothing when none is installed.
std::optional<base::Command> terminalCommand(const std::string& script,
                                             std::optional<std::string_view> path = std::nullopt);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_TERMINAL_H_
