// Block device throughput through the guest driver against the same image
// read and written directly, side by side: 4 KiB requests at random sectors
// and 1 MiB sequential requests, 32 in flight through the device (its pool
// runs them in parallel), one at a time directly. Bytes/s is the figure to
// compare; the device's own target is at least 60% of direct.
//
//   build/bench/bench_virtio_block --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/hv/scripted.h"
#include "testing/temp_dir.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/virtio_block.h"
#include "vmhelper/virtio_bytes.h"
#include "vmhelper/vmm_layout.h"

namespace {

constexpr uint64_t imageSize = 128 << 20;
constexpr int depth = 32;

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

// Request n's byte offset: random 4 KiB-aligned, or sequential.
uint64_t offsetOf(uint64_t n, uint64_t size, bool random) {
  if (!random) return (n * size) % imageSize;
  uint64_t x = n * 6364136223846793005ull + 1442695040888963407ull;
  return ((x >> 20) % (imageSize / size)) * size;
}

void throughDevice(benchmark::State& state, uint64_t size, bool random, bool writing) {
  hv::ScriptedHypervisor hv;
  qmtest::GuestMachine machine(hv, 64 << 20);
  auto disk = vz::VirtioBlock::open(image().path, false, "disk");
  if (!disk) {
    state.SkipWithError("open");
    return;
  }
  auto& g = machine.add(*disk);
  g.start();
  auto& m = machine.memory();
  struct Slot {
    uint64_t header, data, status;
  };
  std::vector<Slot> slots(depth);
  for (auto& s : slots) {
    s.header = machine.heap().alloc(16);
    s.data = machine.heap().alloc(size, 4096);
    s.status = machine.heap().alloc(1);
  }
  uint64_t n = 0;
  for (auto _ : state) {
    for (auto& s : slots) {
      auto h = vz::le32(writing ? vz::VirtioBlock::out : vz::VirtioBlock::in);
      vz::append(h, vz::le32(0));
      vz::append(h, vz::le64(offsetOf(n++, size, random) / 512));
      std::memcpy(m.pointer(s.header, 16), h.data(), 16);
      g.submitSegments(0, {{s.header, 16, false},
                           {s.data, static_cast<int64_t>(size), !writing},
                           {s.status, 1, true}});
    }
    g.notify(0);
    // The guest polls its used ring, giving its core to the device's
    // threads between looks.
    for (int done = 0; done < depth;) {
      if (g.reap(0)) {
        ++done;
      } else {
        std::this_thread::yield();
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * depth * size));
}

void direct(benchmark::State& state, uint64_t size, bool random, bool writing) {
  int fd = ::open(image().path.c_str(), O_RDWR | O_CLOEXEC);
  std::vector<uint8_t> buffer(size, 7);
  uint64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < depth; ++i) {
      off_t at = static_cast<off_t>(offsetOf(n++, size, random));
      ssize_t r =
          writing ? pwrite(fd, buffer.data(), size, at) : pread(fd, buffer.data(), size, at);
      benchmark::DoNotOptimize(r);
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * depth * size));
}

constexpr uint64_t KiB4 = 4096;
constexpr uint64_t MiB1 = 1 << 20;

void BM_Random4KiBReadDevice(benchmark::State& s) { throughDevice(s, KiB4, true, false); }
void BM_Random4KiBReadDirect(benchmark::State& s) { direct(s, KiB4, true, false); }
void BM_Random4KiBWriteDevice(benchmark::State& s) { throughDevice(s, KiB4, true, true); }
void BM_Random4KiBWriteDirect(benchmark::State& s) { direct(s, KiB4, true, true); }
void BM_Sequential1MiBReadDevice(benchmark::State& s) { throughDevice(s, MiB1, false, false); }
void BM_Sequential1MiBReadDirect(benchmark::State& s) { direct(s, MiB1, false, false); }
void BM_Sequential1MiBWriteDevice(benchmark::State& s) { throughDevice(s, MiB1, false, true); }
void BM_Sequential1MiBWriteDirect(benchmark::State& s) { direct(s, MiB1, false, true); }
BENCHMARK(BM_Random4KiBReadDevice)->UseRealTime();
BENCHMARK(BM_Random4KiBReadDirect)->UseRealTime();
BENCHMARK(BM_Random4KiBWriteDevice)->UseRealTime();
BENCHMARK(BM_Random4KiBWriteDirect)->UseRealTime();
BENCHMARK(BM_Sequential1MiBReadDevice)->UseRealTime();
BENCHMARK(BM_Sequential1MiBReadDirect)->UseRealTime();
BENCHMARK(BM_Sequential1MiBWriteDevice)->UseRealTime();
BENCHMARK(BM_Sequential1MiBWriteDirect)->UseRealTime();

}  // namespace
