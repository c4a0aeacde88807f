// The host readers that the entry builds over the home folder for the page
// bridge: the ssh include, the default Docker socket and the usage-summary
// setting. Each call reads afresh, from the home folder the home function
// gives at that moment:
//
//   host.SSHConfig = hostread::SSHConfig(qm::Home);
//   host.DefaultSocket = hostread::DefaultSocket(defaultsocket::System("linux"), qm::Home);
//   host.UsageSummary = hostread::UsageSummary(qm::Home);
//
// Thread-safety: the readers keep no state; call them from any thread.
#ifndef DESKTOP_INTERNAL_QM_HOSTREAD_HOSTREAD_H_
#define DESKTOP_INTERNAL_QM_HOSTREAD_HOSTREAD_H_

#include <functional>
#include <string>

#include "base/error.h"
#include "internal/dockersock/defaultsocket/defaultsocket.h"
#include "internal/sshinclude/sshinclude.h"
#include "internal/telemetry/telemetry.h"

namespace qm::hostread {

using HomeFunc = std::function<std::string()>;

// Inspects the user's ~/.ssh/config for the include of <home>/ssh/config.
std::function<base::Expected<sshinclude::Report>()> SSHConfig(HomeFunc home);

// Classifies the default Docker socket path against the local runtime's
// socket of home. Only macOS has the setting; any other system gets the
// "unsupported" report.
std::function<base::Expected<defaultsocket::Report>()> DefaultSocket(defaultsocket::Env env,
                                                                     HomeFunc home);

// Reads <home>/telemetry.json.
std::function<base::Expected<telemetry::Settings>()> UsageSummary(HomeFunc home);

}  // namespace qm::hostread

#endif  // DESKTOP_INTERNAL_QM_HOSTREAD_HOSTREAD_H_
