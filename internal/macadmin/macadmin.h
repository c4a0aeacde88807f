// Changes that need administrator rights: the runner of the administrator
// prompt, and the locator of the helper scripts it may run as root.
//
// A privileged change is one helper script that ships beside the companion
// tool inside the application bundle. It is run as root only where root
// alone could have changed it:
//
//   base::Expected<std::string> script = macadmin::BundleHelper("default-docker-socket");
//   if (!script) return script.error();
//   base::Expected<> done = macadmin::Run(ctx, "'" + *script + "' enable");
//   if (!done && base::Is(done.error(), macadmin::ErrCanceled)) return;  // the user said no
//
// On this system Run asks through pkexec, with an argument vector (no shell
// between us and pkexec); the script text is ours and names absolute paths.
//
// Thread-safety: the functions keep no state.
#ifndef INTERNAL_MACADMIN_MACADMIN_H_
#define INTERNAL_MACADMIN_MACADMIN_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/process/exit_status.h"

namespace qm::macadmin {

// The user dismissed the administrator prompt.
inline const base::Error ErrCanceled{"the administrator dialog was canceled, so nothing changed"};
// Recognises every error made from an ExitError.
inline const base::Error ErrScriptFailed{"the script that runs as root failed"};
// The prompt refused the script, or there is no prompt to ask with.
inline const base::Error ErrNoPrompt{
    "the administrator prompt refused the script, or no prompt is available"};

// The script ran and failed.
struct ExitError {
  int Code = 0;
  std::string Message{};

  // Message, or "the script that runs as root exited with status <Code>".
  std::string Text() const;
  // The error callers see: Text(), recognised as ErrScriptFailed.
  base::Error AsError() const;

  bool operator==(const ExitError&) const = default;
};

// The failure of a finished osascript run, from its combined output:
// -128 at the end is ErrCanceled, another code an ExitError, otherwise the
// output or, when that is empty, "osascript: <err>". Success when err is
// nothing.
base::Expected<> Error(std::string_view output, const std::optional<base::Error>& err);

// The ExitError that Error makes of output, when its text ends with a code
// other than -128.
std::optional<ExitError> ScriptExit(std::string_view output);

// The failure of a finished pkexec run: 126 (the prompt was dismissed) is
// ErrCanceled, 127 ErrNoPrompt, any other failure an ExitError with the
// trimmed output.
base::Expected<> PkexecError(std::string_view output, const base::ExitStatus& status);

// Runs script as root through the administrator prompt:
// pkexec --disable-internal-agent /bin/sh -c <script>, found on PATH. An
// ended ctx kills the prompt and gives the context's error.
base::Expected<> Run(const base::Context& ctx, const std::string& script);

// The helper script name inside the bundle that holds this executable.
base::Expected<std::string> BundleHelper(std::string_view name);

// The helper script name for the executable exe, which must sit in
// Contents/Resources/bin; the script lives in Resources and must pass
// RootOnly.
base::Expected<std::string> HelperBeside(std::string_view exe, std::string_view name);

// One item on a path as RootOnly sees it, looked at without following links.
struct Item {
  mode_t Mode = 0;
  // Nothing when the system gave no owner.
  std::optional<uid_t> UID{};
  std::optional<gid_t> GID{};
};

// Looks at one item; the default is lstat.
using LookFunc = std::function<base::Expected<Item>(const std::string& path)>;

// The owner and group of a stat result.
struct Ownership {
  uid_t UID = 0;
  gid_t GID = 0;
  bool OK = false;
};
Ownership Owner(const struct stat& st);

// The groups that may write to a root-only item on the platform goos: root's
// group, and on macOS the administrators' group 80. On other systems 80 is
// an ordinary group.
std::vector<gid_t> TrustedGroups(std::string_view goos);

// Nil when root alone can change the file at path and every folder above
// it, on this system.
base::Expected<> RootOnly(const std::string& path);

// RootOnly with its seams: how an item is looked at and which groups may
// write.
base::Expected<> rootOnly(const std::string& path, const LookFunc& look,
                          const std::vector<gid_t>& trustedGroups);

}  // namespace qm::macadmin

#endif  // INTERNAL_MACADMIN_MACADMIN_H_
