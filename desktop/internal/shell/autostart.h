// Launch at login and the deep-link handler, both as XDG desktop entries.
//
// Launch at login is the file "quarrymint-desktop.desktop" in the autostart
// folder of the user's config home; its command line marks the start with
// kAtLoginArgument so the shell keeps the window closed. The deep-link
// handler is a desktop entry for "x-scheme-handler/quarrymint":
//
//   Autostart autostart = Autostart::ForUser(exe);
//   if (autostart.Status() == 0) autostart.Set(true);
//
// Thread-safety: an Autostart is a value; its calls touch only its files and
// may run on any thread.
#ifndef DESKTOP_INTERNAL_SHELL_AUTOSTART_H_
#define DESKTOP_INTERNAL_SHELL_AUTOSTART_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::shell {

inline constexpr char kDesktopEntryName[] = "quarrymint-desktop.desktop";

// $XDG_CONFIG_HOME when it is absolute, else ~/.config; nothing without a home.
std::optional<std::string> ConfigHome();
// $XDG_DATA_HOME when it is absolute, else ~/.local/share; nothing without a home.
std::optional<std::string> DataHome();
// The running program's path, from /proc/self/exe.
std::string ExecutablePath();

// The Exec= value that runs exe with args: exe quoted as desktop entries
// want, the args (plain words or field codes like %u) as they are.
// Nothing for a path a desktop entry cannot carry (a line break).
std::optional<std::string> ExecLine(std::string_view exe, std::string_view args);

// The autostart entry's text for exe.
std::optional<std::string> AutostartEntryText(std::string_view exe);
// The deep-link handler's text for exe.
std::optional<std::string> SchemeHandlerEntryText(std::string_view exe);

class Autostart {
 public:
  // The entry for the current user and this program; Status answers -1 when
  // the user has no config home.
  static Autostart ForUser();
  Autostart(std::optional<std::string> config_home, std::string exe);

  // 1 on, 0 off, -1 unknown (no config home).
  int Status() const;
  // Writes (on) or removes (off) the entry.
  base::Expected<> Set(bool on) const;
  // Removes the entry: true when there was one.
  base::Expected<bool> Clear() const;

  // The entry's path, or empty.
  std::string Path() const;

 private:
  std::optional<std::string> config_home_;
  std::string exe_;
};

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_AUTOSTART_H_
