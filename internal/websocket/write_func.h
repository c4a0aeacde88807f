// How the websocket server writes back to its client.
//
//   websocket::WriteFunc out = websocket::SocketWriter(socket, ctx);
//   std::string_view frame[] = {header, payload};
//   out(frame);   // the pieces back to back, in one write
//
// Thread-safety: a WriteFunc made by SocketWriter may be called from one
// thread at a time; Conn serialises its own writes.
#ifndef INTERNAL_WEBSOCKET_WRITE_FUNC_H_
#define INTERNAL_WEBSOCKET_WRITE_FUNC_H_

#include <functional>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/net/socket.h"

namespace qm::websocket {

// Writes all of the pieces, back to back, in one write, or fails. One write:
// a frame's header sent on its own would leave the payload waiting for the
// peer's delayed acknowledgement.
using WriteFunc = std::function<base::Expected<>(std::span<const std::string_view> pieces)>;

// Writes to socket (which must outlive the function) under ctx, gathering
// the pieces into one system call where the socket takes them at once.
WriteFunc SocketWriter(base::Socket& socket, base::Context ctx);

}  // namespace qm::websocket

#endif  // INTERNAL_WEBSOCKET_WRITE_FUNC_H_
