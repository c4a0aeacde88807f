// Conn: the one connection type of the daemon client, the loopback relays and
// the file engine. It offers only reading, writing, one deadline and closing,
// so that a context can break a request off from another thread by moving
// the deadline into the past or closing:
//
//   auto conn = qm::sockdial::Dial(ctx, socket_path);
//   if (!conn) return conn.error();
//   (*conn)->SetDeadline(std::chrono::steady_clock::now() + 15s);
//   (*conn)->Write(base::AsBytes(request));
//
// Thread-safety: Read and Write may each be used by one thread at a time;
// SetDeadline and Close may be called from any thread at any time and wake
// blocked calls.
#ifndef DESKTOP_INTERNAL_SOCKDIAL_CONN_H_
#define DESKTOP_INTERNAL_SOCKDIAL_CONN_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace base {
class Socket;
}

namespace qm::sockdial {

class Conn {
 public:
  virtual ~Conn() = default;

  // Reads at least one byte; base::ErrEOF once the peer has closed its side,
  // base::ErrTimeout once the deadline has passed.
  virtual base::Expected<std::size_t> Read(std::span<std::byte> buffer) = 0;
  // Writes all of data, or fails.
  virtual base::Expected<> Write(std::span<const std::byte> data) = 0;
  // The moment after which Read and Write fail with base::ErrTimeout; nothing
  // clears it. A deadline in the past breaks off blocked calls at once.
  virtual base::Expected<> SetDeadline(std::optional<base::SteadyTime> deadline) = 0;
  // Idempotent; blocked calls end with base::ErrClosed.
  virtual void Close() = 0;

  base::Expected<> Write(std::string_view text) {
    return Write(std::as_bytes(std::span(text.data(), text.size())));
  }
};

// A Conn over a connected stream socket.
std::unique_ptr<Conn> ConnOver(base::Socket socket);

}  // namespace qm::sockdial

#endif  // DESKTOP_INTERNAL_SOCKDIAL_CONN_H_
