#include "base/files/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/files/scratch_file.h"
#include "base/unique_fd.h"

namespace base {

Expected<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; the file
  // type is checked on the open descriptor, so a swap after a stat is moot.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return Fail(Error::FromErrno("open " + path, errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Fail(Error::FromErrno("stat " + path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(Error::FromErrno("read " + path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail("read " + path, ErrNotRegularFile);
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return Fail("read " + path, ErrFileTooLarge);
  }

  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  // Read until end of file rather than trusting the size: files in /proc
  // report zero, and a file may grow while it is read.
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("read " + path, errno));
    }
    if (n == 0) return out;
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
      return Fail("read " + path, ErrFileTooLarge);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Expected<> WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Expected<> MakeDirs(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(Error::FromErrno("mkdir " + path, ENOTDIR));
  }
  if (err != ENOENT) return Fail(Error::FromErrno("mkdir " + path, err));

  // A parent is missing: make it, then try again.
  std::string::size_type end = path.find_last_not_of('/');
  std::string::size_type slash =
      end == std::string::npos ? std::string::npos : path.find_last_of('/', end);
  if (slash == std::string::npos) return Fail(Error::FromErrno("mkdir " + path, err));
  std::string parent = path.substr(0, slash);
  if (!parent.empty()) {
    if (Expected<> ok = MakeDirs(parent, mode); !ok) return ok;
  }
  // Another writer may have made it in between; that is as good.
  if (mkdir(path.c_str(), mode) == 0) return {};
  if (errno == EEXIST) return MakeDirs(path, mode);
  return Fail(Error::FromErrno("mkdir " + path, errno));
}

Expected<std::string> MakeTempDir(std::string_view prefix) {
  std::string templ = TempFolder() + "/" + std::string(prefix) + "XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) return Fail(Error::FromErrno("mkdtemp " + templ, errno));
  if (templ.front() != '/') {
    char* abs = realpath(templ.c_str(), nullptr);
    if (abs == nullptr) return Fail(Error::FromErrno("realpath " + templ, errno));
    templ = abs;
    free(abs);
  }
  return templ;
}

}  // namespace base
