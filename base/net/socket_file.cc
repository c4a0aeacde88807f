/*
 * Identifies a socket file by device and inode as well as path, and unlinks it only while lstat()
 * still finds that same pair.
 */
#include "base/net/socket_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace base {

SocketFile SocketFile::Remember(std::string_view path) {
  SocketFile file;
  file.path_ = std::string(path);
  if (path.empty() || path.front() == '@') return file;
  struct stat st;
  if (::lstat(file.path_.c_str(), &st) != 0) return file;
  file.device_ = st.st_dev;
  file.inode_ = st.st_ino;
  file.armed_ = true;
  return file;
}

void SocketFile::Remove() {
  if (!armed_) return;
  // Cleared before the lookups, so a failed or mismatched one also ends the claim.
  armed_ = false;
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0) return;
  if (st.st_dev != device_ || st.st_ino != inode_) return;
  ::unlink(path_.c_str());
}

}  // namespace base
