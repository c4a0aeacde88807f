// Hands the block device requests built from raw bytes: a list of segments
// (offset into a data area or past RAM, length, writable) and the area's
// contents, on a small image file. Checks what must hold for any guest: the
// device answers within the chain's writable space, never grows or shrinks
// the image, and never writes outside the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/hv/scripted.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/monitor/vmm_layout.h"
#include "vmhelper/virtio/virtio_block.h"

namespace {

constexpr uint64_t ramSize = 2 << 20;
constexpr uint64_t area = 0x8000;
constexpr off_t imageSize = 64 * 1024 + 100;  // a trailing partial sector

vz::GuestMemory& memory() {
  static hv::ScriptedHypervisor hv;
  static std::unique_ptr<vz::GuestMemory> m = [] {
    auto made = vz::GuestMemory::create(hv, vz::Layout::ram, ramSize);
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *m;
}

const std::string& imagePath() {
  static const std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "qm-blk-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    static std::string made = folder;
    std::atexit([] { std::filesystem::remove_all(made); });
    std::string image = folder + "/disk.img";
    int fd = open(image.c_str(), O_CREAT | O_RDWR, 0600);
    if (fd < 0 || ftruncate(fd, imageSize) != 0) std::abort();
    close(fd);
    return image;
  }();
  return path;
}

vz::VirtioBlock& disk(bool readOnly) {
  static std::shared_ptr<vz::VirtioBlock> rw = [] {
    auto d = vz::VirtioBlock::open(imagePath(), false, "disk-serial-longer-than-20");
    if (!d) std::abort();
    return *d;
  }();
  static std::shared_ptr<vz::VirtioBlock> ro = [] {
    auto d = vz::VirtioBlock::open(imagePath(), true, "seed");
    if (!d) std::abort();
    return *d;
  }();
  return readOnly ? *ro : *rw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // flags (bit 0 read-only), segment count, then 5 bytes per segment: offset
  // u16 (top bit: past RAM), length u16, writable; the rest is the area.
  if (size < 2) return 0;
  vz::VirtioBlock& device = disk(data[0] & 1);
  size_t count = std::min<size_t>(data[1], 16);
  size_t at = 2;
  vz::Chain chain;
  for (size_t i = 0; i < count && at + 5 <= size; ++i, at += 5) {
    uint16_t offset = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
    uint16_t length = static_cast<uint16_t>(data[at + 2] | data[at + 3] << 8);
    uint64_t address = (offset & 0x8000) != 0 ? vz::Layout::ram + ramSize - (offset & 0x7FFF)
                                              : vz::Layout::ram + (offset & 0x7FFF);
    chain.segments.push_back({address, length, (data[at + 4] & 1) != 0});
  }
  vz::GuestMemory& m = memory();
  uint8_t* base = m.pointer(vz::Layout::ram, area + 0x10000);
  std::memset(base, 0, area + 0x10000);
  if (at < size) std::memcpy(base, data + at, std::min<size_t>(size - at, area));

  uint32_t written = device.handle(chain, m);
  if (written > 0 && static_cast<int64_t>(written) > chain.writableLength() + 1) std::abort();
  struct stat st {};
  if (stat(imagePath().c_str(), &st) != 0 || st.st_size != imageSize) std::abort();
  return 0;
}
