#include "desktop/internal/sockdial/conn.h"

#include <utility>

#include "base/net/socket.h"

namespace qm::sockdial {
namespace {

// Deadlines, not contexts, bound every call: the callers break a call off by
// moving the deadline or closing.
class SocketConn final : public Conn {
 public:
  explicit SocketConn(base::Socket socket) : socket_(std::move(socket)) {}

  base::Expected<std::size_t> Read(std::span<std::byte> buffer) override {
    return socket_.ReadSome(base::Context(), buffer);
  }
  base::Expected<> Write(std::span<const std::byte> data) override {
    return socket_.Write(base::Context(), data);
  }
  base::Expected<> SetDeadline(std::optional<base::SteadyTime> deadline) override {
    return socket_.SetDeadline(deadline);
  }
  void Close() override { socket_.Close(); }

 private:
  base::Socket socket_;
};

}  // namespace

std::unique_ptr<Conn> ConnOver(base::Socket socket) {
  return std::make_unique<SocketConn>(std::move(socket));
}

}  // namespace qm::sockdial
