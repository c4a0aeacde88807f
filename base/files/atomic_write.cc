#include "base/files/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto/random.h"
#include "base/files/files.h"
#include "base/unique_fd.h"

namespace base {
namespace {

// Writes, flushes and sets the mode of the freshly created temporary file.
Expected<> FillTemp(UniqueFd fd, const std::string& tmp, std::string_view bytes, mode_t mode) {
  if (Expected<> ok = WriteAll(fd.get(), bytes); !ok) return Fail("write " + tmp, ok.error());
  // The data must be on disk before the rename is, or a crash could leave an
  // empty file under the target's name.
  if (fsync(fd.get()) != 0) return Fail(Error::FromErrno("fsync " + tmp, errno));
  if (fchmod(fd.get(), mode) != 0) return Fail(Error::FromErrno("chmod " + tmp, errno));
  if (Expected<> ok = fd.Close(); !ok) return Fail("close " + tmp, ok.error());
  return {};
}

// Makes the rename itself durable. Some file systems refuse to sync folders;
// the file is in place either way, so this is best effort.
void SyncDir(const std::string& dir) {
  UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

}  // namespace

Expected<> WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::string sentence = "write " + path;
  std::string::size_type slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  if (dir.empty()) dir.push_back('/');  // the target sits in the root folder
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return Fail(sentence, Error::FromErrno("", EISDIR));
  }

  // Missing folders of a private file are made private too.
  const mode_t dir_mode = (mode & 0077) == 0 ? 0700 : 0755;
  if (Expected<> ok = MakeDirs(dir, dir_mode); !ok) return Fail(sentence, ok.error());

  std::string tmp;
  UniqueFd fd;
  // 64 random bits make a clash with another writer all but impossible; a
  // few tries cover it anyway.
  for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
    Expected<std::string> tag = RandomHex(8);
    if (!tag) return Fail(sentence, tag.error());
    tmp = dir + "/" + name + "." + *tag + ".tmp";
    fd = UniqueFd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid() && errno != EEXIST) {
      return Fail(sentence, Error::FromErrno("create " + tmp, errno));
    }
  }
  if (!fd.valid()) return Fail(sentence, Error::FromErrno("create " + tmp, EEXIST));

  Expected<> ok = FillTemp(std::move(fd), tmp, bytes, mode);
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = Fail(Error::FromErrno("rename " + tmp, errno));
  }
  if (!ok) {
    unlink(tmp.c_str());
    return Fail(sentence, ok.error());
  }
  SyncDir(dir);
  return {};
}

}  // namespace base
