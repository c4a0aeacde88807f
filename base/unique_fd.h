// Ownership of a file descriptor: closed when the owner goes away.
//
//   base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
//   if (!fd.valid()) return base::Fail(base::Error::FromErrno("open " + path, errno));
//   ... read(fd.get(), ...) ...
//
// Thread-safety: a UniqueFd is owned by one thread at a time; the descriptor
// it holds may be used from any thread while the owner keeps it.
#ifndef BASE_UNIQUE_FD_H_
#define BASE_UNIQUE_FD_H_

#include <utility>

#include "base/error.h"

namespace base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Gives up ownership without closing.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held now, ignoring errors (for the error path),
  // and takes fd instead.
  void Reset(int fd = -1);
  // Closes now and reports the close error: after writes, close is where
  // some file systems (NFS, FUSE) first report a failed write.
  Expected<> Close();

 private:
  int fd_ = -1;
};

}  // namespace base

#endif  // BASE_UNIQUE_FD_H_
