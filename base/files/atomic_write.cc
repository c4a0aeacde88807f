#include "base/files/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files/files.h"
#include "base/files/scratch_file.h"
#include "base/unique_fd.h"

namespace base {
namespace {

// Writes, flushes and sets the mode of the freshly created temporary file,
// then puts it in path's place.
Expected<> Fill(ScratchFile& tmp, const std::string& path, std::string_view bytes, mode_t mode) {
  if (Expected<> ok = WriteAll(tmp.Fd(), bytes); !ok)
    return Fail("write " + tmp.Path(), ok.error());
  // The data must be on disk before the rename is, or a crash could leave an
  // empty file under the target's name.
  if (Expected<> ok = tmp.Sync(); !ok) return ok;
  if (fchmod(tmp.Fd(), mode) != 0) return Fail(Error::FromErrno("chmod " + tmp.Path(), errno));
  if (Expected<> ok = tmp.Close(); !ok) return ok;
  return tmp.RenameTo(path);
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

  Expected<ScratchFile> tmp = ScratchFile::Create(dir, name + ".", ".tmp");
  if (!tmp) return Fail(sentence, tmp.error());
  if (Expected<> ok = Fill(*tmp, path, bytes, mode); !ok) return Fail(sentence, ok.error());
  SyncDir(dir);
  return {};
}

}  // namespace base
