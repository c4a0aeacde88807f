/*
 * Creates a uniquely named file and deletes it again unless it is renamed into place. Create opens
 * the file, Sync and Close settle its data, and RenameTo hands it over to its final name. A
 * non-empty path_ marks that the object still owns the file on disk.
 */
#include "base/files/scratch_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/crypto/random.h"

namespace base {

std::string TempFolder() {
  const char* tmpdir = getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

Expected<ScratchFile> ScratchFile::Create(const std::string& dir, std::string_view prefix,
                                          std::string_view suffix) {
  std::string path;
  // 64 random bits make a clash all but impossible; a few tries cover it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    Expected<std::string> tag = RandomHex(8);
    if (!tag) return Fail("name a file in " + dir, tag.error());
    path = dir + "/" + std::string(prefix) + *tag + std::string(suffix);
    // O_EXCL makes the check and the creation one step: a name already taken, even by a symlink,
    // fails with EEXIST and gets a new tag.
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.valid()) return ScratchFile(std::move(fd), std::move(path));
    if (errno != EEXIST) return Fail(Error::FromErrno("create " + path, errno));
  }
  return Fail(Error::FromErrno("create " + path, EEXIST));
}

// The exchange leaves the source's path empty, so its destructor does not unlink the file now
// owned here.
ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}

ScratchFile::~ScratchFile() {
  fd_.Reset();
  if (!path_.empty()) unlink(path_.c_str());
}

Expected<> ScratchFile::Sync() {
  if (fsync(fd_.get()) != 0) return Fail(Error::FromErrno("flush " + path_, errno));
  return {};
}

Expected<> ScratchFile::Close() {
  if (Expected<> ok = fd_.Close(); !ok) return Fail("close " + path_, ok.error());
  return {};
}

Expected<> ScratchFile::RenameTo(const std::string& target) {
  if (rename(path_.c_str(), target.c_str()) != 0) {
    return Fail(Error::FromErrno("rename " + path_ + " to " + target, errno));
  }
  // From here the destructor has nothing to unlink. After a failed rename the path stays set, so
  // the scratch file is still removed.
  path_.clear();
  return {};
}

}  // namespace base
