#include "internal/heldfile/heldfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qm::heldfile {

base::Expected<> RetryWhileHeld(const std::function<base::Expected<>()>& op) { return op(); }

namespace {

// Closes the descriptor when the read is done, whatever the outcome. A close
// failure after a complete read loses nothing, so it is not reported.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { ::close(fd_); }

 private:
  int fd_;
};

base::Expected<std::string> readWhole(const std::string& path) {
  // O_NONBLOCK: a FIFO put where a settings file belongs must not hang the
  // caller waiting for a writer; on regular files it changes nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(base::Error::FromErrno("open " + path, errno));
  FileCloser closer(fd);

  std::string bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  // The size is only a hint: the file may grow while we read, and files
  // under /proc report zero.
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      return base::Fail(base::Error::FromErrno("read " + path, errno));
    }
  }
}

}  // namespace

base::Expected<std::string> ReadFile(const std::string& path) {
  std::string bytes;
  base::Expected<> done = RetryWhileHeld([&]() -> base::Expected<> {
    base::Expected<std::string> read = readWhole(path);
    if (!read) return base::Fail(std::move(read.error()));
    bytes = std::move(*read);
    return {};
  });
  if (!done) return base::Fail(std::move(done.error()));
  return bytes;
}

}  // namespace qm::heldfile
