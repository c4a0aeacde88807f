// Command verbs: "quarrymint-desktop <verb> [args]" does one small job for an
// installer or a script and exits with a code, before anything of the app
// starts (no log, no window):
//
//   VerbHost host = ...;   // the shell's login-item and notice functions, stdout, stderr
//   return runVerb("autostart-status", {}, host);   // prints "on" or "off", 0
//
// Exit codes: 0 done; 1 the verb failed (its error on standard error); 2 an
// unknown verb (after the usage text) or wrong arguments.
//
// Thread-safety: the verb table is constant; runVerb runs on the caller's
// thread and touches only what host gives it.
#ifndef DESKTOP_CMD_QUARRYMINT_DESKTOP_VERBS_H_
#define DESKTOP_CMD_QUARRYMINT_DESKTOP_VERBS_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::quarrymint_desktop {

// What the verbs reach outside themselves.
struct VerbHost {
  // Launch at login: 1 on, 0 off, -1 cannot tell.
  std::function<int()> LoginItemStatus;
  // Turns launch at login on or off; true when the system took it.
  std::function<bool(bool on)> SetLoginItem;
  // Removes the login item: true when there was one.
  std::function<base::Expected<bool>()> ClearLoginItem;
  // Shows a plain modal notice.
  std::function<base::Expected<>(std::string_view title, std::string_view body)> Notify;
  // The build stamp.
  std::string Version;
  // Standard output and standard error.
  std::function<void(std::string_view)> Out;
  std::function<void(std::string_view)> Err;
};

// The verb's arguments were wrong: exit code 2. Tag an error with
// usageError; the text stays the wrapped error's.
inline const base::Error ErrUsage{"usage error"};
inline base::Error usageError(const base::Error& err) { return err.Also(ErrUsage); }

// The answer of every verb that only the Windows installer runs.
inline const base::Error errWindowsOnly{
    "this command is part of the Windows installer and does nothing on this platform"};

using VerbFunc = std::function<base::Expected<>(const VerbHost& host, std::string_view dir,
                                                const std::vector<std::string>& args)>;

struct Verb {
  std::string summary;
  VerbFunc run;
};

// Every verb by name, and the order the usage text lists them in.
const std::map<std::string, Verb, std::less<>>& verbs();
const std::vector<std::string>& helpOrder();

// Runs the verb name with args; returns the process's exit code.
int runVerb(std::string_view name, const std::vector<std::string>& args, const VerbHost& host);

// Writes the usage text to host.Err.
void printVerbs(const VerbHost& host);

// The folder holding the executable, "." when it is unknown.
std::string appDir();

// The verbs of this platform.
base::Expected<> verbAutoStartStatus(const VerbHost& host, std::string_view dir,
                                     const std::vector<std::string>& args);
base::Expected<> verbSetAutoStart(const VerbHost& host, std::string_view dir,
                                  const std::vector<std::string>& args);
base::Expected<> verbClearAutoStart(const VerbHost& host, std::string_view dir,
                                    const std::vector<std::string>& args);
base::Expected<> verbVersion(const VerbHost& host, std::string_view dir,
                             const std::vector<std::string>& args);
base::Expected<> verbNotify(const VerbHost& host, std::string_view dir,
                            const std::vector<std::string>& args);
// Every Windows installer verb: errWindowsOnly.
base::Expected<> verbWindowsOnly(const VerbHost& host, std::string_view dir,
                                 const std::vector<std::string>& args);

// The notify verb's notice, read from its arguments
// ("--result deleted|stopped|uninstall-stopped --log <absolute path>").
struct ResetNotice {
  std::string title;
  std::string body;
};
base::Expected<ResetNotice> resetNotice(const std::vector<std::string>& args);

}  // namespace qm::quarrymint_desktop

#endif  // DESKTOP_CMD_QUARRYMINT_DESKTOP_VERBS_H_
