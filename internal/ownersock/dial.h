// The guarded dial of a daemon socket: connect only where no other user can
// have put the socket, and only to a server running as this user.
//
//   base::Expected<base::Socket> conn = qm::ownersock::DialContext(ctx, socket_path);
//   if (!conn && base::Is(conn.error(), qm::ownersock::ErrUntrusted)) ...  // refused
//   if (!conn) ...  // the ordinary connect failure: no daemon listening
//
// Credentials and secrets travel over these sockets, so three things are
// checked, each refusal an error matching ErrUntrusted:
//  - a socket in a moved folder (<base>/qmd-<12 hex>/...) is used only when
//    the base passes privatedir's checkBase and the folder assertLeaf; a
//    refusal is also logged through DialOptions::Warn. Nothing is dialled.
//  - the socket file must belong to the user (checked with lstat before the
//    connect; a missing file is left to the connect to report).
//  - the connected peer's credentials (SO_PEERCRED) must name the user.
// The last two refusals are logged through DialOptions::Warn as well.
//
// Thread-safety: free of shared state; any number of dials may run at once.
#ifndef INTERNAL_OWNERSOCK_DIAL_H_
#define INTERNAL_OWNERSOCK_DIAL_H_

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/net/socket.h"

namespace qm::ownersock {

// Opens a connection to an address under a context.
using Dialer = std::function<base::Expected<base::Socket>(const base::Context&, std::string_view)>;
// Accepts a fresh connection, or refuses it with the reason.
using Verifier = std::function<base::Expected<>(const base::Socket&)>;

struct DialOptions {
  // Receives the warning line about a refused socket (its folder, its file's
  // owner or its server's user), without a line end. Standard error when
  // empty.
  std::function<void(std::string)> Warn;
  // The user the socket file and the serving process must belong to; this
  // process's real user when unset. The folder judgements always use the
  // real user.
  std::optional<uid_t> Uid;
  // Folders above Top are not judged. Only tests change it: their folders
  // lie inside a world-writable temporary folder.
  std::string Top = "/";
};

// The guarded dial described above. A moved folder that does not exist
// gives "dial unix <addr>: <lookup error>", as a daemon that is not running.
base::Expected<base::Socket> DialContext(const base::Context& ctx, std::string_view addr,
                                         const DialOptions& options = {});

// A plain unix stream connect under ctx, with no deadline of its own.
base::Expected<base::Socket> RawDialContext(const base::Context& ctx, std::string_view addr);

// dial, then verify; a refused connection is closed and the error is
// untrustedError of the refusal. A dial error is returned unchanged.
base::Expected<base::Socket> VerifiedDial(const base::Context& ctx, std::string_view addr,
                                          const Dialer& dial, const Verifier& verify);

// Refuses a connection whose peer is not user want.
base::Expected<> verifyOwner(const base::Socket& conn, uid_t want = ::getuid());

// Refuses a socket file at addr that exists and is not user want's. A file
// that cannot be looked up passes: the connect reports it.
base::Expected<> verifySocketFile(std::string_view addr, uid_t want = ::getuid());

}  // namespace qm::ownersock

#endif  // INTERNAL_OWNERSOCK_DIAL_H_
