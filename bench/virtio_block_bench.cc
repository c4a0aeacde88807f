// Block device throughput through the guest driver against the same image
// read and written directly, side by side in each iteration: a batch of 32
// requests in flight through the device (its pool runs them in parallel),
// then the same 32 requests one at a time with pread/pwrite on the image.
// The device is started and warmed by one untimed batch before the clock
// runs, so its cold start stays out of the figures, and every case runs for
// at least 2 s.
//
// Swept over request size (KiB), random or sequential offsets, reads or
// writes. device_vs_direct is the figure to read (both paths share the
// machine's load); targets: at least 0.5 for random 4 KiB requests, 0.6 for
// sequential 1 MiB ones. On a crowded host each batch through the device
// waits for two thread wake-ups (the worker, then a pool thread) that the
// direct path never needs; device_vs_direct_best, from each side's fastest
// batch, shows the two without that wait.
//
//   build/bench/bench_virtio_block --benchmark_counters_tabular=true
//   build/bench/bench_virtio_block --benchmark_filter='KiB:4/'
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/paired_batches.h"
#include "platform/hv/scripted.h"
#include "testing/temp_dir.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtio/virtio_block.h"

namespace {

constexpr uint64_t imageSize = 128 << 20;
constexpr int depth = 32;
constexpr double kMiB = 1 << 20;

struct Image {
  Image() {
    path = dir.Join("disk.img");
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 13);
    for (uint64_t at = 0; at < imageSize; at += chunk.size()) {
      if (pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)) < 0) break;
    }
    ::close(fd);
  }
  qmtest::TempDir dir;
  std::string path;
};

Image& image() {
  static Image made;
  return made;
}

struct Pattern {
  uint64_t size = 0;
  bool random = false;
  bool writing = false;
};

// Request n's byte offset: random and aligned to the size, or sequential.
uint64_t offsetOf(uint64_t n, const Pattern& p) {
  if (!p.random) return (n * p.size) % imageSize;
  uint64_t x = n * 6364136223846793005ull + 1442695040888963407ull;
  return ((x >> 20) % (imageSize / p.size)) * p.size;
}

// A guest with the disk attached and a slot of guest RAM per request in
// flight.
class DeviceRig {
 public:
  explicit DeviceRig(const Pattern& p) : p_(p), machine_(hv_, 64 << 20) {
    auto disk = vz::VirtioBlock::open(image().path, false, "disk");
    if (!disk) return;
    disk_ = *disk;
    g_ = &machine_.add(disk_);
    g_->start();
    slots_.resize(depth);
    for (auto& s : slots_) {
      s.header = machine_.heap().alloc(16);
      s.data = machine_.heap().alloc(p.size, 4096);
      s.status = machine_.heap().alloc(1);
    }
  }
  bool ok() const { return g_ != nullptr; }

  // One batch: depth requests made available, one notify, every one reaped.
  void Batch() {
    auto& m = machine_.memory();
    for (auto& s : slots_) {
      auto h = vz::le32(p_.writing ? vz::VirtioBlock::out : vz::VirtioBlock::in);
      vz::append(h, vz::le32(0));
      vz::append(h, vz::le64(offsetOf(n_++, p_) / 512));
      std::memcpy(m.pointer(s.header, 16), h.data(), 16);
      g_->submitSegments(0, {{s.header, 16, false},
                             {s.data, static_cast<int64_t>(p_.size), !p_.writing},
                             {s.status, 1, true}});
    }
    g_->notify(0);
    // The guest polls its used ring, giving its core to the device's
    // threads between looks.
    for (int done = 0; done < depth;) {
      if (g_->reap(0)) {
        ++done;
      } else {
        std::this_thread::yield();
      }
    }
  }

 private:
  struct Slot {
    uint64_t header, data, status;
  };
  Pattern p_;
  hv::ScriptedHypervisor hv_;
  qmtest::GuestMachine machine_;
  std::shared_ptr<vz::VirtioBlock> disk_;
  qmtest::VirtioGuest* g_ = nullptr;
  std::vector<Slot> slots_;
  uint64_t n_ = 0;
};

// The same requests on the image, one at a time.
class DirectRig {
 public:
  explicit DirectRig(const Pattern& p)
      : p_(p), fd_(::open(image().path.c_str(), O_RDWR | O_CLOEXEC)), buffer_(p.size, 7) {}
  ~DirectRig() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  void Batch() {
    for (int i = 0; i < depth; ++i) {
      off_t at = static_cast<off_t>(offsetOf(n_++, p_));
      ssize_t r = p_.writing ? pwrite(fd_, buffer_.data(), p_.size, at)
                             : pread(fd_, buffer_.data(), p_.size, at);
      benchmark::DoNotOptimize(r);
    }
  }

 private:
  Pattern p_;
  int fd_;
  std::vector<uint8_t> buffer_;
  uint64_t n_ = 0;
};

void BM_BlockAgainstDirect(benchmark::State& state) {
  const Pattern p{.size = static_cast<uint64_t>(state.range(0)) << 10,
                  .random = state.range(1) != 0,
                  .writing = state.range(2) != 0};
  DeviceRig device(p);
  DirectRig direct(p);
  if (!device.ok() || !direct.ok()) {
    state.SkipWithError("couldn't open the image");
    return;
  }
  // Starts the device's pool threads and brings both paths to the same
  // page-cache footing.
  device.Batch();
  direct.Batch();
  qmbench::ReportPairedBatches(state, device, direct, static_cast<double>(depth * p.size) / kMiB);
}
BENCHMARK(BM_BlockAgainstDirect)
    ->ArgNames({"KiB", "random", "write"})
    ->ArgsProduct({{4, 64, 1024}, {1, 0}, {0, 1}})
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
