// The verbs as this platform answers them: launch at login through the
// shell, the build stamp, and a refusal for every step of the Windows
// installer.
#include <string>

#include "desktop/cmd/quarrymint-desktop/verbs.h"

namespace qm::quarrymint_desktop {

// The error carries no ErrUsage tag, so runVerb exits with 1 whatever the arguments are.
base::Expected<> verbWindowsOnly(const VerbHost&, std::string_view,
                                 const std::vector<std::string>&) {
  return std::unexpected(errWindowsOnly);
}

base::Expected<> verbAutoStartStatus(const VerbHost& host, std::string_view,
                                     const std::vector<std::string>&) {
  // A host without this function counts as one that cannot tell, so scripts get exit code 1
  // instead of a false "off".
  const int status = host.LoginItemStatus ? host.LoginItemStatus() : -1;
  if (status == 1) {
    host.Out("on\n");
  } else if (status == 0) {
    host.Out("off\n");
  } else {
    return base::Fail(
        "autostart-status: this program cannot tell whether launch at login is on, as outside an "
        "app bundle");
  }
  return {};
}

base::Expected<> verbSetAutoStart(const VerbHost& host, std::string_view,
                                  const std::vector<std::string>&) {
  // The empty check comes first because calling an empty std::function throws. A missing function
  // and a refusal by the system end in the same message.
  if (!host.SetLoginItem || !host.SetLoginItem(true)) {
    return base::Fail(
        "set-autostart: the system did not take the login item; turn launch at login on in the "
        "app's Settings");
  }
  host.Out("set-autostart: launch at login is on\n");
  return {};
}

base::Expected<> verbClearAutoStart(const VerbHost& host, std::string_view,
                                    const std::vector<std::string>&) {
  // Three outcomes follow: no support and a failed removal are errors, while finding nothing to
  // remove is a success, so the verb can be run twice.
  if (!host.ClearLoginItem) return base::Fail("clear-autostart: no login item support");
  auto removed = host.ClearLoginItem();
  if (!removed) return base::Fail("clear-autostart", removed.error());
  // Here *removed is the bool inside the Expected, reached only after the error case has returned.
  host.Out(*removed ? "clear-autostart: removed the login item\n"
                    : "clear-autostart: there was no login item to remove\n");
  return {};
}

base::Expected<> verbVersion(const VerbHost& host, std::string_view,
                             const std::vector<std::string>&) {
  // The stamp goes out alone on its line, without the verb prefix other messages carry, so a
  // script can read it as it is.
  host.Out(host.Version + "\n");
  return {};
}

}  // namespace qm::quarrymint_desktop
