// The file a bound unix socket put on disk, removed again when the socket is
// closed, but only while it is still the same file: a successor that bound
// the same path after us keeps its socket.
//
//   auto file = base::SocketFile::Remember("/tmp/x/api.sock");  // after bind
//   ...
//   file.Remove();  // at close
//
// Thread-safety: not thread-safe; the owning socket calls Remove once.
#ifndef BASE_NET_SOCKET_FILE_H_
#define BASE_NET_SOCKET_FILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace base {

class SocketFile {
 public:
  SocketFile() = default;
  // Notes which file path is now; abstract ("@...") and empty paths make an
  // empty SocketFile, as does a path that cannot be looked up.
  static SocketFile Remember(std::string_view path);

  const std::string& path() const { return path_; }
  // Unlinks the file if it is still the one remembered; later calls do nothing.
  void Remove();

 private:
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool armed_ = false;
};

}  // namespace base

#endif  // BASE_NET_SOCKET_FILE_H_
