/*
 * Keeps a connected socket as two parts: the FdCore that holds the descriptor and the SocketFile
 * that bind left on disk. Descriptor work is passed to the core; a null core, as after default
 * construction or a move, is answered here with -1, ErrClosed or no action. Destruction and move
 * assignment both go through Close, so the file is removed in one place.
 */
#include "base/net/basic_socket.h"

#include <sys/socket.h>

#include <utility>

#include "base/net/errors.h"
#include "base/net/fd_core.h"

namespace base {

using net_internal::Direction;
using net_internal::FdCore;

BasicSocket::BasicSocket() = default;
BasicSocket::BasicSocket(std::unique_ptr<FdCore> core, SocketFile file)
    : core_(std::move(core)), file_(std::move(file)) {}
// Moving leaves the source's core null, and the exchange leaves it an empty SocketFile, so its
// later Close does nothing.
BasicSocket::BasicSocket(BasicSocket&& other) noexcept
    : core_(std::move(other.core_)), file_(std::exchange(other.file_, SocketFile())) {}

BasicSocket& BasicSocket::operator=(BasicSocket&& other) noexcept {
  if (this != &other) {
    // Has to come before the members are replaced: Close needs the old core and the old file
    // together.
    Close();
    core_ = std::move(other.core_);
    file_ = std::exchange(other.file_, SocketFile());
  }
  return *this;
}

BasicSocket::~BasicSocket() { Close(); }

bool BasicSocket::Valid() const { return Fd() >= 0; }

int BasicSocket::Fd() const { return core_ ? core_->fd() : -1; }

int BasicSocket::Release() { return core_ ? core_->Release() : -1; }

Expected<> BasicSocket::SetDeadline(std::optional<SteadyTime> deadline) {
  // A failure here returns at once and leaves the write deadline untouched.
  if (auto set = SetReadDeadline(deadline); !set) return set;
  return SetWriteDeadline(deadline);
}

Expected<> BasicSocket::SetReadDeadline(std::optional<SteadyTime> deadline) {
  if (!core_) return Fail("set deadline", ErrClosed);
  return core_->SetDeadline(Direction::kRead, deadline);
}

Expected<> BasicSocket::SetWriteDeadline(std::optional<SteadyTime> deadline) {
  if (!core_) return Fail("set deadline", ErrClosed);
  return core_->SetDeadline(Direction::kWrite, deadline);
}

void BasicSocket::Interrupt() {
  if (core_) core_->Interrupt();
}

void BasicSocket::Close() {
  // Only the call that closed the socket touches the file, so Close may race
  // with itself.
  if (core_ && core_->Close()) file_.Remove();
}

Expected<Credentials> BasicSocket::PeerCredentials() const {
  if (!core_) return Fail("read peer credentials", ErrClosed);
  ucred cred{};
  // The credentials arrive in cred through the capture; got only tells whether the call worked.
  auto got = core_->RunNow("read peer credentials", [&](int fd) -> ssize_t {
    socklen_t length = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length);
  });
  if (!got) return Fail(got.error());
  return Credentials{.pid = cred.pid, .uid = cred.uid, .gid = cred.gid};
}

}  // namespace base
