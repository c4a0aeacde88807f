// Opening connected stream sockets: to a unix socket path, to a loopback TCP
// port, or as a connected pair inside the process.
//
//   auto conn = base::DialUnix(ctx, home + "/api.sock");
//   if (!conn) return base::Fail("reach the server", conn.error());
//   auto peer = conn->PeerCredentials();  // who serves it
//
//   auto [a, b] = *base::SocketPair();  // a and b talk to each other
//
// Connect errors keep the system's number (Errno(): ENOENT for a missing
// socket file, ECONNREFUSED when nobody listens) behind the sentence
// "dial unix <path>" or "dial tcp <host>:<port>". A unix connect never waits
// (a full backlog fails with EAGAIN at once); a TCP connect waits under ctx.
//
// Thread-safety: free functions without shared state.
#ifndef BASE_NET_DIAL_H_
#define BASE_NET_DIAL_H_

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/net/socket.h"

namespace base {

// A unix stream connection to path ("@name" for an abstract socket).
Expected<Socket> DialUnix(const Context& ctx, std::string_view path);
// A TCP connection to a numeric host (or "localhost") and port; Nagle's
// algorithm is off, as the small requests of local protocols want.
Expected<Socket> DialTCP(const Context& ctx, std::string_view host, std::uint16_t port);
// Two connected unix stream sockets.
Expected<std::pair<Socket, Socket>> SocketPair();

}  // namespace base

#endif  // BASE_NET_DIAL_H_
