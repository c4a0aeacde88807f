// Hands the file-system device FUSE requests built from raw bytes, as the
// guest's request queue would, on a small share with a symbolic link that
// points out of it. Checks what must hold for any guest: a reply never
// exceeds the chain's space, echoes the request's unique and carries a
// negative error number or none, and nothing outside the share changes.
//
// Input: a flag byte (bit 0: read-only share), then a list of requests, each
// a 2-byte little-endian length and that many bytes, run in order on one
// device so that nodes and handles from earlier requests are live.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "platform/dispatch/queue.h"
#include "platform/hv/scripted.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/monitor/vmm_layout.h"
#include "vmhelper/virtiofs/virtio_fs.h"

namespace {

constexpr uint64_t ramSize = 4 << 20;
constexpr uint64_t requestAt = vz::Layout::ram;
constexpr uint64_t replyAt = vz::Layout::ram + (2 << 20);
constexpr int64_t replySpace = (1 << 20) + 64;

struct World {
  World() {
    auto made = vz::GuestMemory::create(hv, vz::Layout::ram, ramSize);
    if (!made) std::abort();
    memory = std::move(*made);
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm-fuzz-fs-XXXXXX";
    if (mkdtemp(base.data()) == nullptr) std::abort();
    top = base;
    share = top + "/share";
    outside = top + "/outside";
    std::filesystem::create_directories(share + "/d/e");
    std::filesystem::create_directories(outside);
    std::ofstream(share + "/f") << "file";
    std::ofstream(share + "/d/g") << "inner";
    std::ofstream(outside + "/secret") << "SECRET";
    std::filesystem::create_directory_symlink(outside, share + "/out");
    std::filesystem::create_symlink(outside + "/secret", share + "/lf");
  }
  bool outsideUntouched() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(outside, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it) {
      ++n;
    }
    std::ifstream in(outside + "/secret");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat st {};
    return n == 1 && content == "SECRET" && stat((outside + "/secret").c_str(), &st) == 0 &&
           (st.st_mode & 07777) == 0644;
  }

  hv::ScriptedHypervisor hv;
  std::unique_ptr<vz::GuestMemory> memory;
  std::shared_ptr<dispatch::Queue> pool = dispatch::Queue::Concurrent("virtio-fs", 4);
  std::string top, share, outside;
};

World& world() {
  static World* w = [] {
    auto* made = new World;  // lives to the end: its pool's threads outlast inputs
    std::atexit([] { std::filesystem::remove_all(world().top); });
    return made;
  }();
  return *w;
}

// Opening a FIFO waits for its other end, holding one of the device's
// request slots; requests run one at a time here, so such an open would wait
// for good. No FIFO is made in the share.
bool makesFifo(std::span<const uint8_t> request) {
  constexpr uint32_t mknod = 8;
  return request.size() >= 44 && vz::configBytes(request, 4, 4) == mknod &&
         (vz::configBytes(request, 40, 4) & S_IFMT) == S_IFIFO;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  World& w = world();
  umask(022);
  auto fs = vz::VirtioFS::create("fuzz", w.share, (data[0] & 1) != 0, w.pool);
  size_t at = 1;
  while (at + 2 <= size) {
    size_t n = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    const uint8_t* request = data + at + 2;
    at += 2 + n;
    if (makesFifo(std::span<const uint8_t>(request, n))) continue;
    std::memcpy(w.memory->pointer(requestAt, static_cast<int64_t>(n)), request, n);
    vz::Chain chain{0, {{requestAt, static_cast<int64_t>(n), false}, {replyAt, replySpace, true}}};
    std::memset(w.memory->pointer(replyAt, 16), 0xEE, 16);
    uint32_t written = fs->handle(chain, *w.memory);
    if (written > replySpace) std::abort();
    if (written == 0) continue;
    if (n < 40 || written < 16) std::abort();
    std::vector<uint8_t> header(w.memory->pointer(replyAt, 16),
                                w.memory->pointer(replyAt, 16) + 16);
    uint64_t unique = vz::configBytes(std::span<const uint8_t>(data + at - n, n), 8, 8);
    auto error = static_cast<int32_t>(vz::configBytes(header, 4, 4));
    uint32_t len = static_cast<uint32_t>(vz::configBytes(header, 0, 4));
    if (vz::configBytes(header, 8, 8) != unique) std::abort();
    if (error > 0 || error < -4095) std::abort();
    if (error != 0 && len != 16) std::abort();
    if (error == 0 && len != written && written < replySpace) std::abort();
  }
  if (!w.outsideUntouched()) std::abort();
  // The device keeps its socket folder for good; thousands of inputs would
  // leave thousands of them.
  if (auto folder = fs->socketDir()) std::filesystem::remove_all(*folder);
  return 0;
}
