/*
 * Builds readers that hold a home function and call it when they run, not when they are built, so
 * one reader follows a home folder that changes later.
 */
#include "desktop/internal/qm/hostread/hostread.h"

#include "internal/dockersock/dockersock.h"

namespace qm::hostread {

std::function<base::Expected<sshinclude::Report>()> SSHConfig(HomeFunc home) {
  return [home = std::move(home)]() -> base::Expected<sshinclude::Report> {
    base::Expected<std::string> user = sshinclude::UserConfigPath();
    // Without the user's config path the read ends here, before home is asked.
    if (!user) return base::Fail(user.error());
    return sshinclude::Inspect(*user, sshinclude::ManagedConfigPath(home()));
  };
}

std::function<base::Expected<defaultsocket::Report>()> DefaultSocket(defaultsocket::Env env,
                                                                     HomeFunc home) {
  return [env = std::move(env), home = std::move(home)]() -> base::Expected<defaultsocket::Report> {
    // Other systems return before home is called, so an empty home folder is no error there.
    if (env.GOOS != "darwin") return env.Status("");
    // Without a home folder there is no runtime socket to point at.
    const std::string dataDir = home();
    if (dataDir.empty()) return base::Fail("no path for the local runtime's Docker socket");
    return env.Status(dockersock::HostSocketPath(dataDir, env.GOOS));
  };
}

std::function<base::Expected<telemetry::Settings>()> UsageSummary(HomeFunc home) {
  return [home = std::move(home)] { return telemetry::LoadSettings(home()); };
}

}  // namespace qm::hostread
