// A connected stream socket (unix or TCP) whose every blocking call is
// bounded by a Context, the socket's own deadlines, Interrupt() and Close().
//
//   auto socket = base::DialUnix(ctx, "/run/user/1000/api.sock");
//   if (!socket) return socket.error();
//   if (auto sent = socket->Write(ctx, "ping\n"); !sent) return sent.error();
//   std::array<std::byte, 4096> buf;
//   auto n = socket->ReadSome(ctx, buf);
//   if (!n && base::Is(n.error(), base::ErrEOF)) ...  // the peer closed
//
// A call that ends because ctx ended fails with ctx's error (ErrCanceled or
// ErrDeadlineExceeded) wrapped in the operation's name; a passed deadline
// gives ErrTimeout, Interrupt() ErrInterrupted, Close() ErrClosed (see
// base/net/errors.h). The end of the stream is the ErrEOF sentinel, never a
// zero-byte read: a read returns 0 only for an empty buffer. Writes never
// raise SIGPIPE; a write to a closed peer fails with EPIPE (or ECONNRESET).
//
// Thread-safety: as BasicSocket; CloseWrite may be called from any thread.
#ifndef BASE_NET_SOCKET_H_
#define BASE_NET_SOCKET_H_

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/net/basic_socket.h"
#include "base/net/errors.h"

namespace base {

class Socket : public BasicSocket {
 public:
  // An empty socket: every call fails with ErrClosed.
  Socket();
  Socket(Socket&&) noexcept;
  Socket& operator=(Socket&&) noexcept;
  ~Socket();

  // Takes ownership of a connected stream socket from elsewhere (a passed
  // descriptor, a child's inherited end); makes it non-blocking. On failure
  // fd is closed.
  static Expected<Socket> Adopt(int fd);

  // Reads what is there, at least one byte, waiting until something is.
  // ErrEOF when the peer has closed its side.
  Expected<std::size_t> ReadSome(const Context& ctx, std::span<std::byte> buffer);
  // The same, scattered over several buffers (at most IOV_MAX).
  Expected<std::size_t> ReadSome(const Context& ctx, std::span<const iovec> buffers);
  // Fills buffer whole. ErrEOF when the stream ended before its first byte,
  // ErrUnexpectedEOF when it ended later (what was read is in buffer).
  Expected<> Read(const Context& ctx, std::span<std::byte> buffer);

  // Writes at least one byte of what is given, waiting for room.
  Expected<std::size_t> WriteSome(const Context& ctx, std::span<const std::byte> data);
  Expected<std::size_t> WriteSome(const Context& ctx, std::span<const iovec> data);
  // Writes all of data or fails; on failure part of it may have been sent.
  Expected<> Write(const Context& ctx, std::span<const std::byte> data);
  Expected<> Write(const Context& ctx, std::string_view data);

  // Shuts down the sending side: the peer reads the end of the stream while
  // this side can still read its answer.
  Expected<> CloseWrite();

  // For the factories of base/net.
  explicit Socket(std::unique_ptr<net_internal::FdCore> core);
};

}  // namespace base

#endif  // BASE_NET_SOCKET_H_
