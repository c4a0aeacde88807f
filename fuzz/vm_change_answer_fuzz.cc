// Feeds raw bytes to the change forwarder as a guest agent's answer to one
// batch: lines are split at line feeds, broken UTF-8 replaced, and only
// lines of the batch whose files exist are remembered. Checks that nothing
// outside the batch is ever remembered.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/files/files.h"
#include "vmhelper/process/change_forwarder.h"

namespace {

std::string* madeFolder = nullptr;

void removeMadeFolder() {
  std::error_code ignored;
  if (madeFolder != nullptr) std::filesystem::remove_all(*madeFolder, ignored);
}

struct Fixture {
  std::string share;
  std::unique_ptr<vz::ChangeForwarder> forwarder;
  std::unordered_set<std::string> batch;

  Fixture() {
    auto dir = base::MakeTempDir("qm-fuzz-changes-");
    if (!dir) std::abort();
    share = *dir;
    madeFolder = new std::string(share);
    std::atexit(removeMadeFolder);
    for (const char* name : {"a", "b", "c\xc3\xa9"}) {
      int fd = open((share + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) std::abort();
      close(fd);
      batch.insert(std::string("s\t") + name);
    }
    batch.insert("s\tmissing");
    vz::ChangeSettings settings;
    settings.port = 9000;
    settings.mounts = {{.tag = "s", .path = share, .guestPath = "/s"}};
    settings.answerTimeout = 0.01;
    forwarder = std::make_unique<vz::ChangeForwarder>(std::move(settings));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* f = new Fixture();
  if (size > 65536) return 0;  // fits the socket's buffer: the write never blocks
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return 0;
  int size_hint = 1 << 18;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size_hint, sizeof size_hint);
  if (size > 0 && write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fds[1]);
  f->forwarder->queue().sync([&] {
    f->forwarder->readAnswer(fds[0], f->batch);
    if (f->forwarder->raisedCount() > 3) std::abort();
    if (f->forwarder->raisedFile(f->share + "/missing")) std::abort();
  });
  close(fds[0]);
  return 0;
}
