// Test support for the helper program: a temporary VM folder with a disk
// image, a vm.json and a guest script, the program started in it, loopback
// clients, its control socket and waits on the folder's files.
#ifndef VMHELPER_COMMON_VM_FOLDER_TEST_UTIL_H_
#define VMHELPER_COMMON_VM_FOLDER_TEST_UTIL_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "base/process/process.h"
#include "base/unique_fd.h"
#include "testing/temp_dir.h"
#include "vmhelper/common/log.h"

namespace vz::test {

// A bound for waits that only a broken helper reaches.
inline constexpr auto kNever = std::chrono::seconds(30);

// A loopback port that was free a moment ago.
inline std::uint16_t FreePort() {
  base::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// A blocking TCP connection to 127.0.0.1:port, retried while nothing listens.
inline base::UniqueFd Dial(std::uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + kNever;
  for (;;) {
    base::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Everything the peer sends until its end of stream.
inline std::string ReadAll(int fd) {
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

// Polls until pred holds for the file's content (missing reads as "").
inline bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& pred) {
  auto deadline = std::chrono::steady_clock::now() + kNever;
  for (;;) {
    std::string content = base::ReadFile(path).value_or("");
    if (pred(content)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Sends command to the control socket at path and reads the answer to its
// end; "" when nothing listens there.
inline std::string AskControl(const std::string& path, const std::string& command) {
  base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "";
  (void)base::WriteAll(fd.get(), command);
  return ReadAll(fd.get());
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class VmFolder {
 public:
  VmFolder() {
    Write("disk.img", std::string(4096, '\0'));
    Write("vm.json", R"({"cpus":2,"memoryMiB":1024,"disk":"disk.img","controlSocket":"c.sock"})");
    Write("guest.json", "{}");
  }

  std::string Join(const std::string& name) const { return dir_.Join(name); }
  const std::string& Path() const { return dir_.Path(); }
  void Write(const std::string& name, const std::string& content) {
    (void)base::WriteFileAtomic(dir_.Join(name), content);
  }
  std::string Read(const std::string& name) const {
    return base::ReadFile(dir_.Join(name)).value_or("");
  }

  base::Command Command(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    std::vector<std::string> all = base::Environ();
    all.push_back("QUARRYMINT_VZF_GUEST=" + dir_.Join("guest.json"));
    for (auto& e : env) all.push_back(std::move(e));
    return base::Command{.program = QM_VZ_BINARY, .args = std::move(args), .env = std::move(all)};
  }
  // Runs the helper to its end.
  base::RunResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kNever);
    auto r = base::Run(ctx, Command(std::move(args), std::move(env)));
    cancel();
    return r;
  }
  base::Expected<base::Process> Start(std::vector<std::string> args,
                                      std::vector<std::string> env = {}) const {
    return base::Process::Start(base::Context::Background(),
                                Command(std::move(args), std::move(env)));
  }

 private:
  qmtest::TempDir dir_{"qm-vz-"};
};

// Makes a VM folder the test's working folder, with helper.log open in it,
// as the helper runs in its folder; the previous folder is entered again at
// the end.
class EnteredVmFolder {
 public:
  explicit EnteredVmFolder(const VmFolder& vm) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
    entered_ = !previous_.empty() && chdir(vm.Path().c_str()) == 0 &&
               openLog(vm.Join("helper.log"));
  }
  EnteredVmFolder(const EnteredVmFolder&) = delete;
  EnteredVmFolder& operator=(const EnteredVmFolder&) = delete;
  ~EnteredVmFolder() {
    if (!previous_.empty()) (void)chdir(previous_.c_str());
  }

  bool Entered() const { return entered_; }

 private:
  std::string previous_;
  bool entered_ = false;
};

}  // namespace vz::test

#endif  // VMHELPER_COMMON_VM_FOLDER_TEST_UTIL_H_
