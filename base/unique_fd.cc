#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace base {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) close(fd_);
  fd_ = fd;
}

Expected<> UniqueFd::Close() {
  // Linux closes the descriptor even when close reports EINTR, so never retry.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && close(fd) != 0 && errno != EINTR) return Fail(Error::FromErrno("close", errno));
  return {};
}

}  // namespace base
