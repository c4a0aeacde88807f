// Listening stream sockets: a unix socket file with a chosen mode, or a
// loopback TCP port (0 picks a free one, which Port() then tells).
//
//   auto listener = base::ListenUnix(dir + "/api.sock", 0600);
//   if (!listener) return listener.error();
//   while (auto conn = listener->Accept(ctx)) Serve(std::move(*conn));
//   // Accept failed: ctx ended, or another thread called Close().
//
// A unix listener's socket file gets its mode before the socket listens, so
// no one connects through looser permissions; Close() removes the file (if it
// is still ours). Accepted sockets are non-blocking and close-on-exec.
//
// Thread-safety: Accept calls are serialised; Close may be called from any
// thread and breaks off a blocked Accept with ErrClosed. Moving and
// destruction must not race with any other call.
#ifndef BASE_NET_LISTENER_H_
#define BASE_NET_LISTENER_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/net/socket.h"
#include "base/net/socket_file.h"

namespace base {

class Listener {
 public:
  Listener();
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  // Closes the listener.
  ~Listener();

  // Waits for the next connection. ErrClosed once closed.
  Expected<Socket> Accept(const Context& ctx);
  // Stops listening, wakes a blocked Accept and removes a unix socket file.
  void Close();

  // The bound TCP port; 0 for a unix listener.
  std::uint16_t Port() const { return port_; }
  // The unix socket path as given; empty for TCP.
  const std::string& Path() const { return file_.path(); }
  // The listening descriptor, or -1 once closed.
  int Fd() const;

 private:
  friend Expected<Listener> ListenUnix(std::string_view path, mode_t mode);
  friend Expected<Listener> ListenTCP(std::string_view host, std::uint16_t port);
  Listener(std::unique_ptr<net_internal::FdCore> core, std::uint16_t port, SocketFile file);

  std::unique_ptr<net_internal::FdCore> core_;
  std::uint16_t port_ = 0;
  SocketFile file_;
};

// Listens on a new unix socket file at path (failing with EADDRINUSE when
// something is there) with the file's permission bits set to mode.
Expected<Listener> ListenUnix(std::string_view path, mode_t mode);
// Listens on a numeric host ("127.0.0.1", "::1", "localhost") and port.
Expected<Listener> ListenTCP(std::string_view host, std::uint16_t port);

}  // namespace base

#endif  // BASE_NET_LISTENER_H_
