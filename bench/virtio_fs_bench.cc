// File-system device throughput through the guest driver and the request
// loop against the same file read and written directly, side by side: 1 MiB
// READ and WRITE requests, 32 in flight through the device, one at a time
// directly; and READDIRPLUS over a folder of 10,000 files. Bytes/s and
// entries/s are the figures to compare; the device's target for 1 MiB reads
// is at least 50% of direct.
//
//   build/bench/bench_virtio_fs --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/hv/scripted.h"
#include "testing/temp_dir.h"
#include "testing/virtio_guest/fuse_messages.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/virtio_fs.h"

namespace {

using qmtest::FuseBody;
using qmtest::fuseRequest;

constexpr uint64_t fileSize = 128 << 20;
constexpr uint32_t chunk = 1 << 20;
constexpr int depth = 32;
constexpr int folderSize = 10000;
constexpr int requestQueue = 1;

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

void throughDevice(benchmark::State& state, bool writing) {
  Guest guest;
  uint64_t node = guest.lookup(1, "data");
  uint64_t fh = guest.open(node, O_RDWR);
  auto& m = guest.machine.memory();
  // Laid out as the guest's driver does: headers in buffers of their own,
  // the data in page-aligned pages.
  struct Slot {
    uint64_t request, data, reply;
  };
  std::vector<Slot> slots(depth);
  for (auto& s : slots) {
    s.request = guest.machine.heap().alloc(80);
    s.data = guest.machine.heap().alloc(chunk, 4096);
    s.reply = guest.machine.heap().alloc(32);
  }
  uint64_t n = 0;
  for (auto _ : state) {
    for (auto& s : slots) {
      uint64_t offset = (n++ * chunk) % fileSize;
      auto body = FuseBody().u64(fh).u64(offset).u32(chunk).zeros(20);
      auto request = fuseRequest(writing ? 16 : 15, node, body);
      std::memcpy(m.pointer(s.request, 80), request.data(), 80);
      if (writing) {
        guest.g->submitSegments(
            requestQueue,
            {{s.request, 80, false}, {s.data, chunk, false}, {s.reply, 16 + 8, true}});
      } else {
        guest.g->submitSegments(
            requestQueue, {{s.request, 80, false}, {s.reply, 16, true}, {s.data, chunk, true}});
      }
    }
    guest.g->notify(requestQueue);
    guest.reapAll(depth);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * depth * chunk));
}

void direct(benchmark::State& state, bool writing) {
  int fd = ::open((share().path + "/data").c_str(), O_RDWR | O_CLOEXEC);
  std::vector<uint8_t> buffer(chunk, 7);
  uint64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < depth; ++i) {
      off_t at = static_cast<off_t>((n++ * chunk) % fileSize);
      ssize_t r =
          writing ? pwrite(fd, buffer.data(), chunk, at) : pread(fd, buffer.data(), chunk, at);
      benchmark::DoNotOptimize(r);
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * depth * chunk));
}

void BM_Read1MiBDevice(benchmark::State& s) { throughDevice(s, false); }
void BM_Read1MiBDirect(benchmark::State& s) { direct(s, false); }
void BM_Write1MiBDevice(benchmark::State& s) { throughDevice(s, true); }
void BM_Write1MiBDirect(benchmark::State& s) { direct(s, true); }

// The whole folder listed with entries, page by page as the guest does,
// then the lookups given back.
void BM_ReaddirplusDevice(benchmark::State& state) {
  Guest guest;
  uint64_t many = guest.lookup(1, "many");
  int64_t entries = 0;
  for (auto _ : state) {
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
  }
  state.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

// The same listing with the host calls a guest-less reader would make.
void BM_ReaddirplusDirect(benchmark::State& state) {
  std::string folder = share().path + "/many";
  int64_t entries = 0;
  for (auto _ : state) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fdopendir(fd);
    while (const dirent* e = readdir(d)) {
      struct stat st {};
      benchmark::DoNotOptimize(fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW));
      ++entries;
    }
    closedir(d);
  }
  state.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Read1MiBDevice)->UseRealTime();
BENCHMARK(BM_Read1MiBDirect)->UseRealTime();
BENCHMARK(BM_Write1MiBDevice)->UseRealTime();
BENCHMARK(BM_Write1MiBDirect)->UseRealTime();
BENCHMARK(BM_ReaddirplusDevice)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaddirplusDirect)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
