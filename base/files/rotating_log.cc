/*
 * Appends log lines to a file and starts a new one when the size bound is reached.
 * RotatingFileSink lets AppendFileSink create the folders, then opens its own descriptor in a
 * RotatingFile that copies of the sink share. Each write locks, checks the size, rotates or
 * reopens if needed, and then appends the line.
 */
#include "base/files/rotating_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "base/files/files.h"
#include "base/unique_fd.h"

namespace base {

void KeepPrevious(const std::string& path) {
  // Without this return, a missing file would still cost the older copy, which is unlinked next.
  if (access(path.c_str(), F_OK) != 0) return;
  const std::string older = path + ".1";
  (void)unlink(older.c_str());
  (void)rename(path.c_str(), older.c_str());
}

namespace {

struct RotatingFile {
  std::mutex mu;
  std::string path;
  std::uint64_t maxBytes;
  mode_t mode;
  UniqueFd fd;

  Expected<> open() {
    fd.Reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
    if (!fd.valid()) return Fail(Error::FromErrno("open " + path, errno));
    return {};
  }

  // Whether the path still names the file we write.
  bool stillOurs(const struct stat& ours) const {
    struct stat named {};
    // Device and inode together identify a file; a path that is gone counts as not ours.
    return ::stat(path.c_str(), &named) == 0 && named.st_dev == ours.st_dev &&
           named.st_ino == ours.st_ino;
  }

  Expected<> write(std::string_view line) {
    std::lock_guard lock(mu);
    struct stat st {};
    // The size is checked before the line is added, so a file one byte under the bound still takes
    // a whole line and may end above it.
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) >= maxBytes) {
      // If another process has already rotated, the path names its new file. Moving that one too
      // would replace the full ".1" with it, so only the reopen is done.
      if (stillOurs(st)) KeepPrevious(path);
      if (Expected<> ok = open(); !ok) return ok;
    }
    if (Expected<> ok = WriteAll(fd.get(), line); !ok) return Fail("write " + path, ok.error());
    return {};
  }
};

}  // namespace

Expected<LogSink> RotatingFileSink(const std::string& path, std::uint64_t maxBytes, mode_t mode) {
  // The folders and the first open are AppendFileSink's; only the file's
  // own descriptor is ours to replace.
  if (Expected<LogSink> first = AppendFileSink(path, mode); !first) return Fail(first.error());
  auto file = std::make_shared<RotatingFile>();
  file->path = path;
  file->maxBytes = maxBytes;
  file->mode = mode;
  if (Expected<> ok = file->open(); !ok) return Fail("open log " + path, ok.error());
  return LogSink([file](std::string_view line) { return file->write(line); });
}

}  // namespace base
