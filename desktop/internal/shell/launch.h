// The launch decision: whether the window opens when the process starts, and
// the log line that says why; plus the two command-line texts the shell
// recognises (the Terminals deep link and the autostart entry's marker).
//
//   bool open = OpensAtLaunch(LaunchUnlessAtLogin, /*launched_at_login=*/true);  // false
//   base::Log(LaunchLogLine(LaunchUnlessAtLogin, true));
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_SHELL_LAUNCH_H_
#define DESKTOP_INTERNAL_SHELL_LAUNCH_H_

#include <span>
#include <string>
#include <string_view>

#include "desktop/internal/shell/shell.h"

namespace qm::shell {

// The argument the autostart entry passes behind "--", so the flag parser
// leaves it alone and the shell can tell a login start from a person's.
inline constexpr char kAtLoginArgument[] = "--launched-at-login";

// True when the window opens at launch: always for LaunchOpen, never for
// LaunchBackground, and for LaunchUnlessAtLogin unless started at login.
// Unknown modes count as LaunchUnlessAtLogin.
bool OpensAtLaunch(int launch, bool launched_at_login);

// The log line of the launch decision, without the "shell: " prefix.
std::string LaunchLogLine(int launch, bool launched_at_login);

// True when args (the process arguments after the program name) carry
// kAtLoginArgument after a "--".
bool LaunchedAtLoginFrom(std::span<const std::string> args);

// The process's own arguments after the program name, from /proc/self/cmdline.
std::vector<std::string> OwnArguments();

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_LAUNCH_H_
