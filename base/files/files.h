// Small file-system helpers: whole-file reads, full writes, folder creation
// and private temporary folders.
//
//   base::Expected<std::string> text = base::ReadFile(path);
//   if (!text && text.error().Errno() == ENOENT) return Defaults();
//
//   base::Expected<std::string> scratch = base::MakeTempDir("qm-unpack-");
//
// Errors carry the errno of the failed call (Error::Errno) and name the path.
// Atomic replacement of a file is WriteFileAtomic (base/files/atomic_write.h).
//
// Thread-safety: every function may be called from any thread.
#ifndef BASE_FILES_FILES_H_
#define BASE_FILES_FILES_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Files we read may have been put in place by another program or person, so
// ReadFile never waits to open one (a FIFO is refused, not waited on), reads
// only regular files, and stops at max_bytes: a larger file is an error.
inline constexpr std::size_t kMaxReadFileBytes = std::size_t{4} << 20;
// The cause of a refused FIFO, device or socket (a folder fails with EISDIR).
inline const Error ErrNotRegularFile{"not a regular file"};
// The cause of a file larger than the reader's limit.
inline const Error ErrFileTooLarge{"file too large"};

// The whole content of the regular file at path, at most max_bytes of it.
Expected<std::string> ReadFile(const std::string& path,
                               std::size_t max_bytes = kMaxReadFileBytes);

// Writes all of bytes to fd, going on after short writes and EINTR. The error
// names no path (the caller knows it): wrap it, as in Error("write " + path, err).
Expected<> WriteAll(int fd, std::string_view bytes);

// Creates the folder path and any missing parents with mode (less the umask).
// A folder that exists already is fine; anything else in the way is ENOTDIR.
Expected<> MakeDirs(const std::string& path, mode_t mode);

// Creates a fresh folder, readable only by this user (0700), named prefix plus
// random characters, inside $TMPDIR (or /tmp when that is unset or empty).
// Returns its absolute path. The caller removes it.
Expected<std::string> MakeTempDir(std::string_view prefix = "qm-");

}  // namespace base

#endif  // BASE_FILES_FILES_H_
