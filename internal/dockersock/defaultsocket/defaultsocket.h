// What occupies the path where Docker tools look for the Docker daemon, and
// whether it is our link to the local runtime's socket.
//
// Many tools look only at /var/run/docker.sock. The product can make that
// path a link to the local runtime's socket, with a startup job that puts
// the link back after each restart; the companion tool makes and removes
// both. This package only classifies what is there:
//
//   defaultsocket::Env env = defaultsocket::System("darwin");
//   defaultsocket::Report r = env.Status(dockersock::HostSocketPath(home, "darwin"));
//   if (r.State == "taken") Explain(r.Holder);
//
// Thread-safety: an Env is a plain value; Status keeps no state.
#ifndef INTERNAL_DOCKERSOCK_DEFAULTSOCKET_DEFAULTSOCKET_H_
#define INTERNAL_DOCKERSOCK_DEFAULTSOCKET_DEFAULTSOCKET_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"
#include "internal/macadmin/macadmin.h"

namespace qm::defaultsocket {

// The user dismissed the administrator prompt.
inline const base::Error& ErrCanceled = macadmin::ErrCanceled;

struct Report {
  // "unsupported", "live", "stopped", "taken" or "off".
  std::string State{};
  // Our link is in place and our startup job is installed.
  bool Enabled = false;
  // The path tools look at.
  std::string Path{};
  // The local runtime's Docker socket.
  std::string Target{};
  // What else occupies Path, as a phrase.
  std::string Holder{};
  // The startup job is installed.
  bool JobInstalled = false;
  // Path is a link to Target.
  bool LinkOurs = false;

  bool operator==(const Report&) const = default;
  static const base::FieldSet<Report>& JSONFields();
};

// The facts of this computer that the classification works on.
struct Env {
  // The platform word.
  std::string GOOS{};
  // The path tools look at.
  std::string Socket{};
  // The startup job's file: a launch daemon's property list on macOS, a
  // tmpfiles rule here.
  std::string Plist{};
  // The folder of the users' home folders.
  std::string Homes{};
  // The privileged helper script that changes the link.
  std::function<base::Expected<std::string>()> Helper{};
  // Runs a script through the administrator prompt.
  std::function<base::Expected<>(const base::Context& ctx, const std::string& script)> Elevate{};

  // Classifies Socket against target. Reading never fails: every problem
  // becomes a holder phrase.
  Report Status(const std::string& target) const;
};

// This computer's values for the platform word goos.
Env System(std::string_view goos);

// What sits at path, against the link target we would make.
struct occupant {
  bool ours = false;
  bool live = false;
  std::string holder{};

  bool operator==(const occupant&) const = default;
};
occupant inspect(const std::string& path, const std::string& target);

}  // namespace qm::defaultsocket

#endif  // INTERNAL_DOCKERSOCK_DEFAULTSOCKET_DEFAULTSOCKET_H_
