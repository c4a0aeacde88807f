// Helpers for the integration tests of base/net: a temporary folder for
// socket files, and a way to know that another thread really sits blocked in
// one of our socket calls before the test breaks it off.
//
//   base::net_testing::TempDir dir;
//   auto listener = base::ListenUnix(dir.Path("s.sock"), 0600);
//
//   std::promise<pid_t> tid;
//   auto read = std::async(std::launch::async, [&] {
//     tid.set_value(::gettid());
//     return socket.ReadSome(ctx, buf);
//   });
//   base::net_testing::WaitUntilPolling(tid.get_future().get());
//   cancel();
//
// Thread-safety: TempDir is not thread-safe; WaitUntilPolling may be called
// from any thread.
#ifndef BASE_NET_NET_TEST_UTIL_H_
#define BASE_NET_NET_TEST_UTIL_H_

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace base::net_testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "base_net.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Blocks until thread tid of this process waits inside ppoll(), which is
// where every blocked call of base/net waits. The kernel names the system
// call a thread is blocked in, so this needs no guess of how long it takes.
inline void WaitUntilPolling(pid_t tid) {
  const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream in(file);
    long number = -1;
    if (in >> number && number == SYS_ppoll) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  throw std::runtime_error("thread " + std::to_string(tid) + " never blocked in ppoll");
}

}  // namespace base::net_testing

#endif  // BASE_NET_NET_TEST_UTIL_H_
