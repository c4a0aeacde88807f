// What every connected socket of base/net offers, stream or datagram: owning
// its descriptor, Go-style deadlines, Interrupt, Close and the peer's
// credentials. Socket and DatagramSocket build their reads and writes on it.
//
//   socket.SetDeadline(std::chrono::steady_clock::now() + 2s);  // both ways
//   auto reg = ctx.OnDone([&] { socket.Interrupt(); });         // or pass ctx
//   ...
//   socket.SetReadDeadline(std::nullopt);                       // no deadline
//
// A deadline is a moment on the steady clock after which reads (or writes)
// fail with ErrTimeout instead of blocking, including those already blocked
// and those that would find data ready: setting a deadline in the past is how
// another thread breaks off a call in progress and keeps the socket usable
// once the deadline is moved again. Interrupt() and Close() break off calls
// for good.
//
// Thread-safety: one reader and one writer may run at once (calls of one
// direction are serialised); the deadline setters, Interrupt, Close and
// PeerCredentials may be called from any thread at any time. Moving,
// Release and destruction must not race with any other call.
#ifndef BASE_NET_BASIC_SOCKET_H_
#define BASE_NET_BASIC_SOCKET_H_

#include <sys/types.h>

#include <memory>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/net/socket_file.h"

namespace base {

namespace net_internal {
class FdCore;
}  // namespace net_internal

// Who holds the other end of a unix socket, as the kernel saw it at connect.
struct Credentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

class BasicSocket {
 public:
  // True while the socket owns a descriptor that has not been closed.
  bool Valid() const;
  // The descriptor, or -1. It stays owned by the socket.
  int Fd() const;
  // Hands the descriptor to the caller (still non-blocking); -1 when none.
  // REQUIRES: no call in flight.
  int Release();

  // Go's deadlines: nullopt removes one. They fail only on a closed socket.
  Expected<> SetDeadline(std::optional<SteadyTime> deadline);
  Expected<> SetReadDeadline(std::optional<SteadyTime> deadline);
  Expected<> SetWriteDeadline(std::optional<SteadyTime> deadline);

  // Makes every blocked and later read and write fail with ErrInterrupted,
  // until the socket is closed. Safe from any thread, even while nothing runs.
  void Interrupt();
  // Breaks off blocked calls with ErrClosed and releases the descriptor once
  // they have returned; removes the file of a bound unix socket if it is
  // still ours. Later calls fail with ErrClosed. Idempotent.
  void Close();

  // SO_PEERCRED of a unix socket: the peer's process, user and group.
  Expected<Credentials> PeerCredentials() const;

 protected:
  BasicSocket();
  // file: what bind put on disk, removed at Close.
  explicit BasicSocket(std::unique_ptr<net_internal::FdCore> core, SocketFile file = {});
  BasicSocket(BasicSocket&&) noexcept;
  BasicSocket& operator=(BasicSocket&&) noexcept;
  // Closes the socket.
  ~BasicSocket();

  // Null for a default-constructed or moved-from socket.
  net_internal::FdCore* core() const { return core_.get(); }

 private:
  std::unique_ptr<net_internal::FdCore> core_;
  SocketFile file_;
};

}  // namespace base

#endif  // BASE_NET_BASIC_SOCKET_H_
