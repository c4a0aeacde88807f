// How the websocket server writes back to its client.
//
//   websocket::WriteFunc out = websocket::SocketWriter(socket, ctx);
//
// Thread-safety: a WriteFunc made by SocketWriter may be called from one
// thread at a time; Conn serialises its own writes.
#ifndef INTERNAL_WEBSOCKET_WRITE_FUNC_H_
#define INTERNAL_WEBSOCKET_WRITE_FUNC_H_

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/net/socket.h"

namespace qm::websocket {

// Writes all of data or fails.
using WriteFunc = std::function<base::Expected<>(std::string_view data)>;

// Writes to socket (which must outlive the function) under ctx.
inline WriteFunc SocketWriter(base::Socket& socket, base::Context ctx) {
  return [&socket, ctx = std::move(ctx)](std::string_view data) { return socket.Write(ctx, data); };
}

}  // namespace qm::websocket

#endif  // INTERNAL_WEBSOCKET_WRITE_FUNC_H_
