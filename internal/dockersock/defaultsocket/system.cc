// This computer's default Docker socket facts.
#include "internal/dockersock/defaultsocket/defaultsocket.h"

#ifndef QM_BUNDLE_ID_PREFIX
#define QM_BUNDLE_ID_PREFIX "dev.quarrymint"
#endif

namespace qm::defaultsocket {

Env System(std::string_view goos) {
  Env env{.GOOS = std::string(goos), .Socket = "/var/run/docker.sock"};
  if (goos == "darwin") {
    env.Plist = "/Library/LaunchDaemons/" QM_BUNDLE_ID_PREFIX ".default-docker-socket.plist";
    env.Homes = "/Users";
  } else {
    // Here the link is put back at boot by a tmpfiles rule.
    env.Plist = "/etc/tmpfiles.d/" QM_BUNDLE_ID_PREFIX ".default-docker-socket.conf";
    env.Homes = "/home";
  }
  env.Helper = [] { return macadmin::BundleHelper("default-docker-socket"); };
  env.Elevate = macadmin::Run;
  return env;
}

}  // namespace qm::defaultsocket
