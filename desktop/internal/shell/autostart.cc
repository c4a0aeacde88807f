/*
 * Builds the text of two desktop entries and manages one of them, the login item, as a file under
 * the config home. Both texts go through ExecLine, which quotes the program's path or refuses it.
 * Autostart keeps no on/off state: Status reads the file afresh, Set writes or removes it, and
 * without a config home they answer -1 or an error. The deep-link text is only built here, not
 * written.
 */
#include "desktop/internal/shell/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "desktop/internal/shell/launch.h"

namespace qm::shell {
namespace {

std::optional<std::string> XdgHome(const char* variable, std::string_view fallback) {
  // An empty value fails the slash test as well and falls through to HOME.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::string(value);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/" + std::string(fallback);
  }
  return std::nullopt;
}

// An entry the session would skip counts as off.
bool EntryEnabled(const std::string& text) {
  // Lines are compared whole, so one with a space around the = does not match.
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ConfigHome() { return XdgHome("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> DataHome() { return XdgHome("XDG_DATA_HOME", ".local/share"); }

std::string ExecutablePath() {
  // A failed read gives an empty path, which ExecLine refuses, so Set(true) fails instead of
  // writing an entry without a program.
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

std::optional<std::string> ExecLine(std::string_view exe, std::string_view args) {
  if (exe.empty() || exe.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  // Inside the quotes of an Exec value, " ` $ and \ take a backslash; the
  // value as a whole is a string, where \ doubles again; % is a field code.
  std::string quoted = "\"";
  for (char c : exe) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        // Two backslashes reach the file: reading the string leaves one, and that one escapes c
        // inside the quotes.
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\':
        // One backslash becomes two for the quotes and four for the string.
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += "\"";
  // Added outside the quotes and unescaped, so that %u stays a field code.
  if (!args.empty()) quoted += " " + std::string(args);
  return quoted;
}

std::optional<std::string> AutostartEntryText(std::string_view exe) {
  auto exec = ExecLine(exe, std::string("-- ") + kAtLoginArgument);
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quarrymint\n"
         "Exec=" +
         *exec +
         "\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> SchemeHandlerEntryText(std::string_view exe) {
  // "-open --" keeps the link out of the verb and flag parsers: it arrives as
  // the one argument left after the flags.
  auto exec = ExecLine(exe, "-open -- %u");
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quarrymint\n"
         "Exec=" +
         *exec +
         "\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         "MimeType=x-scheme-handler/quarrymint;\n";
}

Autostart Autostart::ForUser() { return Autostart(ConfigHome(), ExecutablePath()); }

Autostart::Autostart(std::optional<std::string> config_home, std::string exe)
    : config_home_(std::move(config_home)), exe_(std::move(exe)) {}

std::string Autostart::Path() const {
  if (!config_home_) return {};
  return *config_home_ + "/autostart/" + kDesktopEntryName;
}

int Autostart::Status() const {
  if (!config_home_) return -1;
  // An entry that is missing or cannot be read counts as off. Exec is not compared with exe_, so
  // an entry for another path still gives 1.
  auto text = base::ReadFile(Path());
  if (!text) return 0;
  return EntryEnabled(*text) ? 1 : 0;
}

base::Expected<> Autostart::Set(bool on) const {
  if (!config_home_) return base::Fail("this user has no config folder for a login item");
  if (!on) {
    // Clear's false, for nothing to remove, is success here.
    auto cleared = Clear();
    if (!cleared) return base::Fail(cleared.error());
    return {};
  }
  // Built before the folder is made, so a refused path leaves nothing on disk.
  auto text = AutostartEntryText(exe_);
  if (!text) return base::Fail("this program's path cannot be written into a login item");
  if (auto made = base::MakeDirs(*config_home_ + "/autostart", 0700); !made) {
    return base::Fail(made.error());
  }
  return base::WriteFileAtomic(Path(), *text, 0644);
}

base::Expected<bool> Autostart::Clear() const {
  if (!config_home_) return base::Fail("this user has no config folder for a login item");
  std::string path = Path();
  if (unlink(path.c_str()) == 0) return true;
  // A missing autostart folder gives ENOENT too.
  if (errno == ENOENT) return false;
  return base::Fail(base::Error::FromErrno("remove " + path, errno));
}

}  // namespace qm::shell
