// File-system device throughput through the guest driver and the request
// loop against the same file read and written directly, side by side in
// each iteration: READ and WRITE requests of 4 KiB, 64 KiB and 1 MiB, a
// batch of 32 in flight through the device, then the same 32 one at a time
// directly; and READDIRPLUS over a folder of 10,000 files against readdir
// and fstatat. The device is started and warmed by one untimed round before
// the clock runs, and every case runs for at least 2 s. device_vs_direct is
// the figure to read; the target for 1 MiB reads is at least 0.5.
//
//   build/bench/bench_virtio_fs --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/paired_batches.h"
#include "platform/hv/scripted.h"
#include "testing/temp_dir.h"
#include "testing/virtio_guest/fuse_messages.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/virtiofs/virtio_fs.h"

namespace {

using qmtest::FuseBody;
using qmtest::fuseRequest;
using Clock = std::chrono::steady_clock;

constexpr uint64_t fileSize = 128 << 20;
constexpr uint32_t chunk = 1 << 20;
constexpr int depth = 32;
constexpr int folderSize = 10000;
constexpr int requestQueue = 1;
constexpr double kMiB = 1 << 20;

struct Share {
  Share() {
    path = dir.Join("share");
    ::mkdir(path.c_str(), 0755);
    int fd = ::open((path + "/data").c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<uint8_t> bytes(chunk);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
    for (uint64_t at = 0; at < fileSize; at += chunk) {
      if (pwrite(fd, bytes.data(), chunk, static_cast<off_t>(at)) < 0) break;
    }
    ::close(fd);
    ::mkdir((path + "/many").c_str(), 0755);
    for (int i = 0; i < folderSize; ++i) {
      std::ofstream(path + "/many/file-" + std::to_string(i)) << i;
    }
  }
  qmtest::TempDir dir;
  std::string path;
};

Share& share() {
  static Share made;
  return made;
}

struct Guest {
  Guest() : machine(hv, 256 << 20) {
    fs = vz::VirtioFS::create("bench", share().path, false);
    g = &machine.add(fs);
    g->start();
  }
  // One request answered; the reply.
  std::vector<uint8_t> call(const std::vector<uint8_t>& request, uint32_t space = 4096) {
    uint16_t head = g->submit(requestQueue,
                              {qmtest::VirtioGuest::out(request), qmtest::VirtioGuest::in(space)});
    g->notify(requestQueue);
    g->waitUsed(requestQueue);
    return g->buffer(requestQueue, head, 1);
  }
  uint64_t lookup(uint64_t parent, const std::string& name) {
    return qmtest::leAt(call(fuseRequest(1, parent, FuseBody().name(name))), 16, 8);
  }
  uint64_t open(uint64_t node, uint32_t flags, bool dir = false) {
    return qmtest::leAt(call(fuseRequest(dir ? 27 : 14, node, FuseBody().u32(flags).u32(0))), 16,
                        8);
  }
  void reapAll(int n) {
    // The guest polls its used ring, giving its core to the device's threads
    // between looks.
    for (int done = 0; done < n;) {
      if (g->reap(requestQueue)) {
        ++done;
      } else {
        std::this_thread::yield();
      }
    }
  }

  hv::ScriptedHypervisor hv;
  qmtest::GuestMachine machine;
  std::shared_ptr<vz::VirtioFS> fs;
  qmtest::VirtioGuest* g = nullptr;
};

// One batch of READ or WRITE requests of one size, laid out as the guest's
// driver does: headers in buffers of their own, the data in page-aligned
// pages.
class DeviceBatches {
 public:
  DeviceBatches(Guest& guest, uint32_t size, bool writing)
      : guest_(guest), size_(size), writing_(writing) {
    node_ = guest.lookup(1, "data");
    fh_ = guest.open(node_, O_RDWR);
    slots_.resize(depth);
    for (auto& s : slots_) {
      s.request = guest.machine.heap().alloc(80);
      s.data = guest.machine.heap().alloc(size, 4096);
      s.reply = guest.machine.heap().alloc(32);
    }
  }

  void Batch() {
    auto& m = guest_.machine.memory();
    for (auto& s : slots_) {
      uint64_t offset = (n_++ * size_) % fileSize;
      auto body = FuseBody().u64(fh_).u64(offset).u32(size_).zeros(20);
      auto request = fuseRequest(writing_ ? 16 : 15, node_, body);
      std::memcpy(m.pointer(s.request, 80), request.data(), 80);
      if (writing_) {
        guest_.g->submitSegments(
            requestQueue,
            {{s.request, 80, false}, {s.data, size_, false}, {s.reply, 16 + 8, true}});
      } else {
        guest_.g->submitSegments(
            requestQueue, {{s.request, 80, false}, {s.reply, 16, true}, {s.data, size_, true}});
      }
    }
    guest_.g->notify(requestQueue);
    guest_.reapAll(depth);
  }

  // The error of the last reply of a batch (0: done).
  int32_t LastError() const { return qmtest::replyError(guest_.g->read(slots_.back().reply, 16)); }

 private:
  struct Slot {
    uint64_t request, data, reply;
  };
  Guest& guest_;
  const uint32_t size_;
  const bool writing_;
  uint64_t node_ = 0, fh_ = 0;
  std::vector<Slot> slots_;
  uint64_t n_ = 0;
};

// The same requests on the file, one at a time.
class DirectBatches {
 public:
  DirectBatches(uint32_t size, bool writing)
      : fd_(::open((share().path + "/data").c_str(), O_RDWR | O_CLOEXEC)),
        size_(size),
        writing_(writing),
        buffer_(size, 7) {}
  ~DirectBatches() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  void Batch() {
    for (int i = 0; i < depth; ++i) {
      off_t at = static_cast<off_t>((n_++ * size_) % fileSize);
      ssize_t r =
          writing_ ? pwrite(fd_, buffer_.data(), size_, at) : pread(fd_, buffer_.data(), size_, at);
      benchmark::DoNotOptimize(r);
    }
  }

 private:
  int fd_;
  const uint32_t size_;
  const bool writing_;
  std::vector<uint8_t> buffer_;
  uint64_t n_ = 0;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each iteration: one batch through the device, then the same batch
// directly. The device is started and warmed by an untimed batch first.
void BM_ReadWriteAgainstDirect(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0) << 10);
  const bool writing = state.range(1) != 0;
  Guest guest;
  DeviceBatches device(guest, size, writing);
  DirectBatches direct(size, writing);
  if (!direct.ok()) {
    state.SkipWithError("couldn't open the file");
    return;
  }
  device.Batch();
  direct.Batch();
  if (device.LastError() != 0) {
    state.SkipWithError("the device refused the request");
    return;
  }
  qmbench::ReportPairedBatches(state, device, direct, static_cast<double>(depth) * size / kMiB);
}
BENCHMARK(BM_ReadWriteAgainstDirect)
    ->ArgNames({"KiB", "write"})
    ->ArgsProduct({{4, 64, 1024}, {0, 1}})
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The whole folder listed with entries, page by page as the guest does,
// then the lookups given back; the entries listed.
int64_t listThroughDevice(Guest& guest, uint64_t many) {
  int64_t entries = 0;
  uint64_t dh = guest.open(many, 0, /*dir=*/true);
  uint64_t offset = 0;
  for (;;) {
    auto reply = guest.call(
        fuseRequest(44, many, FuseBody().u64(dh).u64(offset).u32(65536).zeros(20)), 65536 + 16);
    size_t len = qmtest::replyLen(reply);
    if (len <= 16) break;
    std::vector<uint8_t> forget = FuseBody().u32(0).u32(0).bytes();
    uint32_t count = 0;
    for (size_t at = 16; at < len;) {
      uint64_t nodeid = qmtest::leAt(reply, at, 8);
      offset = qmtest::leAt(reply, at + 136, 8);
      size_t namelen = qmtest::leAt(reply, at + 144, 4);
      if (nodeid != 0) {
        auto pair = FuseBody().u64(nodeid).u64(1).bytes();
        forget.insert(forget.end(), pair.begin(), pair.end());
        ++count;
      }
      at += 128 + (24 + namelen + 7) / 8 * 8;
      ++entries;
    }
    std::memcpy(forget.data(), &count, 4);
    guest.call(fuseRequest(42, 0, FuseBody().raw(forget)), 16);
  }
  guest.call(fuseRequest(29, many, FuseBody().u64(dh).zeros(16)));
  return entries;
}

// The same listing with the host calls a guest-less reader would make.
int64_t listDirectly(const std::string& folder) {
  int64_t entries = 0;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fdopendir(fd);
  while (const dirent* e = readdir(d)) {
    struct stat st {};
    benchmark::DoNotOptimize(fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW));
    ++entries;
  }
  closedir(d);
  return entries;
}

void BM_ReaddirplusAgainstDirect(benchmark::State& state) {
  Guest guest;
  uint64_t many = guest.lookup(1, "many");
  const std::string folder = share().path + "/many";
  listThroughDevice(guest, many);
  listDirectly(folder);
  int64_t deviceEntries = 0, directEntries = 0;
  Clock::duration deviceTime{}, directTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    deviceEntries += listThroughDevice(guest, many);
    deviceTime += Clock::now() - t0;
    t0 = Clock::now();
    directEntries += listDirectly(folder);
    directTime += Clock::now() - t0;
  }
  const double deviceRate = static_cast<double>(deviceEntries) / seconds(deviceTime);
  const double directRate = static_cast<double>(directEntries) / seconds(directTime);
  state.counters["device_entries/s"] = deviceRate;
  state.counters["direct_entries/s"] = directRate;
  state.counters["device_vs_direct"] = deviceRate / directRate;
}
BENCHMARK(BM_ReaddirplusAgainstDirect)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
