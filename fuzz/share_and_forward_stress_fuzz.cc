// Many guest opens and many loopback connections at once: four threads
// split the input between them and open, release and truncate files of a
// share (a FIFO among them) and connect to a forwarded port, against a share
// whose open files are capped and a listener whose connections are capped.
// Checks what must hold however they interleave: the cap on open files is
// never passed and refusals come as EMFILE, no open or truncate waits on the
// FIFO, a connection gets its echo or is closed, and the sanitizers see no
// fault or leak.
//
// Input: one byte per operation: bits 0-2 the operation, the rest its file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/vzf/simulated_guest.h"
#include "testing/virtio_guest/fuse_messages.h"
#include "vmhelper/process/apple_machine.h"
#include "vmhelper/virtiofs/fuse_wire.h"
#include "vmhelper/common/log.h"
#include "vmhelper/virtiofs/virtio_fs.h"
#include "vmhelper/process/vsock_forward.h"

namespace {

constexpr std::size_t kOpenFiles = 16;
constexpr std::size_t kConnections = 6;
constexpr int kFiles = 6;  // f0 ... f4 and the FIFO p

struct World {
  World() {
    std::string folder = (std::filesystem::temp_directory_path() / "qm-stress-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    if (chdir(folder.c_str()) != 0) std::abort();
    static std::string made = folder;
    std::atexit([] { std::filesystem::remove_all(made); });
    (void)vz::openLog(folder + "/helper.log");
    std::filesystem::create_directory(folder + "/share");
    for (int i = 0; i < kFiles - 1; ++i) {
      int fd = ::open((folder + "/share/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0) std::abort();
      ::close(fd);
    }
    if (mkfifo((folder + "/share/p").c_str(), 0644) != 0) std::abort();
    int disk = ::open((folder + "/disk.img").c_str(), O_CREAT | O_WRONLY, 0644);
    if (disk < 0 || ftruncate(disk, 4096) != 0) std::abort();
    ::close(disk);
    fs = vz::VirtioFS::create("stress", folder + "/share", false, nullptr, kOpenFiles);
    for (int i = 0; i < kFiles; ++i) {
      auto e = call(1, 1, qmtest::FuseBody().name(name(i)));
      if (!e) std::abort();
      nodes.push_back(qmtest::leAt(*e, 0, 8));
    }

    cfg.cpus = 1;
    cfg.memoryMiB = 256;
    cfg.disk = "disk.img";
    guest->serve(22, vzf::SimulatedGuest::Echo());
    std::promise<std::optional<std::string>> started;
    main->async([&] {
      auto m = vz::AppleMachine::Make({.cfg = &cfg, .main = main.get(), .guest = guest}, {});
      if (!m) std::abort();
      machine = std::move(*m);
      machine->start([&](std::optional<std::string> err) { started.set_value(err); });
    });
    if (started.get_future().get()) std::abort();
    auto p = vz::serveVsock({.label = "stress",
                             .hostPort = 0,
                             .guestPort = 22,
                             .main = main.get(),
                             .machine = [this]() -> vz::GuestMachine& { return *machine; },
                             .maxConnections = kConnections});
    if (!p) std::abort();
    port = *p;
  }
  static std::string name(int i) { return i == kFiles - 1 ? "p" : "f" + std::to_string(i); }
  vz::FuseResult<std::vector<uint8_t>> call(uint32_t opcode, uint64_t node,
                                            const qmtest::FuseBody& body) {
    auto request = qmtest::fuseRequest(opcode, node, body);
    vz::Reader reader(request, vz::fuseInHeaderSize);
    return fs->dispatch(*vz::fuseOp(opcode), node, reader);
  }

  std::shared_ptr<vz::VirtioFS> fs;
  std::vector<uint64_t> nodes;
  vz::VMConfig cfg;
  std::unique_ptr<dispatch::Queue> main = dispatch::Queue::Serial("stress.main");
  std::shared_ptr<vzf::SimulatedGuest> guest = std::make_shared<vzf::SimulatedGuest>();
  std::unique_ptr<vz::GuestMachine> machine;
  std::uint16_t port = 0;
  std::atomic<std::size_t> held{0};
};

World& world() {
  static World* w = new World;  // lives to the end: its threads outlast inputs
  return *w;
}

// One echo through the forwarder: the bytes back, or nothing when refused.
void echo(World& w) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(w.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, "ping", 4, MSG_NOSIGNAL) == 4) {
    shutdown(fd, SHUT_WR);
    std::string got;
    char buf[16];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    if (!got.empty() && got != "ping") std::abort();
  }
  close(fd);
}

void run(World& w, const std::uint8_t* data, std::size_t size) {
  std::vector<uint64_t> handles;
  for (std::size_t i = 0; i < size; ++i) {
    int file = (data[i] >> 3) % kFiles;
    uint64_t node = w.nodes[static_cast<size_t>(file)];
    switch (data[i] & 7) {
      case 0:
      case 1: {
        uint32_t flags = (data[i] & 1) ? O_WRONLY : O_RDONLY;
        auto opened = w.call(14, node, qmtest::FuseBody().u32(flags).u32(0));
        if (opened) {
          handles.push_back(qmtest::leAt(*opened, 0, 8));
          if (w.held.fetch_add(1) + 1 > kOpenFiles) std::abort();
        } else if (opened.error().errnum != EMFILE && opened.error().errnum != ENXIO) {
          std::abort();
        }
        break;
      }
      case 2:
        if (!handles.empty()) {
          w.held.fetch_sub(1);
          w.fs->release(handles.back());
          handles.pop_back();
        }
        break;
      case 3: {
        // fuse_setattr_in with FATTR_SIZE, by path.
        auto body = qmtest::FuseBody().u32(0x8).zeros(4).u64(0).u64(data[i]).zeros(72);
        auto done = w.call(4, node, body);
        if (file == kFiles - 1 && (done || done.error().errnum != EINVAL)) std::abort();
        break;
      }
      default:
        echo(w);
        break;
    }
  }
  for (uint64_t fh : handles) {
    w.held.fetch_sub(1);
    w.fs->release(fh);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  constexpr std::size_t kThreads = 4;
  std::vector<std::thread> threads;
  std::size_t part = size / kThreads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    std::size_t from = t * part;
    std::size_t n = t + 1 == kThreads ? size - from : part;
    threads.emplace_back([&w, data, from, n] { run(w, data + from, n); });
  }
  for (auto& t : threads) t.join();
  return 0;
}
