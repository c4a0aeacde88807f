// Socket device stream throughput with the test driver as the guest, against
// a plain unix socket pair moving the same bytes in the same run: host to
// guest (the guest returning credit every 64 KiB) and guest to host (the
// guest keeping within the device's 256 KiB, several packets in flight).
// Each device benchmark measures the socket pair for half a second just
// before and just after itself and reports its bytes/s over their mean as
// "ratio", so that the machine's load weighs on both alike, and the CPU
// time of the device's thread per GB moved.
//
//   build/bench/bench_virtio_vsock --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/hv/scripted.h"
#include "testing/thread_cpu.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "testing/virtio_guest/vsock_guest.h"
#include "vmhelper/virtio/virtio_vsock.h"

namespace {

constexpr size_t chunk = 65536;
constexpr size_t perIteration = 16 << 20;
constexpr uint32_t guestBuffer = 1 << 20;
constexpr int rxBuffers = 64;

using qmtest::VsockGuest;
namespace VsockOp = vz::VsockOp;

void writeAll(int fd, size_t total) {
  std::vector<uint8_t> buf(chunk, 7);
  for (size_t sent = 0; sent < total;) {
    ssize_t n = ::send(fd, buf.data(), std::min(chunk, total - sent), MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void readAll(int fd, size_t total) {
  std::vector<uint8_t> buf(chunk);
  for (size_t got = 0; got < total;) {
    ssize_t n = ::recv(fd, buf.data(), chunk, 0);
    if (n <= 0) return;
    got += static_cast<size_t>(n);
  }
}

// Bytes/s of a unix socket pair moving perIteration bytes at a time for
// half a second, as the benchmarks below measure themselves: over time.
double socketPairRate() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double> took{};
  double bytes = 0;
  while (took < std::chrono::milliseconds(500)) {
    std::thread writer(writeAll, fds[0], perIteration);
    readAll(fds[1], perIteration);
    writer.join();
    bytes += perIteration;
    took = std::chrono::steady_clock::now() - start;
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return bytes / took.count();
}

// Seconds of CPU the process's "virtio-vsock" threads have used.
double deviceSeconds() {
  return static_cast<double>(qmtest::ThreadCpuTicks("virtio-vsock")) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Times the benchmark's loop and sets its bytes and its ratio to the socket
// pair measured around it.
class Measured {
 public:
  explicit Measured(benchmark::State& state) : state_(state), yardstick_(socketPairRate()) {}
  void start() {
    start_ = std::chrono::steady_clock::now();
    cpu_ = deviceSeconds();
  }
  ~Measured() {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
    double cpu = deviceSeconds() - cpu_;
    double bytes = static_cast<double>(state_.iterations()) * perIteration;
    double yardstick = (yardstick_ + socketPairRate()) / 2;
    state_.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (took.count() > 0 && yardstick > 0) {
      state_.counters["ratio"] = bytes / took.count() / yardstick;
      state_.counters["socketpair_MBps"] = yardstick / 1e6;
    }
    // The device's own cost, which the machine's load hardly moves.
    if (bytes > 0) state_.counters["device_cpu_ms_per_GB"] = cpu * 1e3 / (bytes / 1e9);
  }

 private:
  benchmark::State& state_;
  double yardstick_;
  std::chrono::steady_clock::time_point start_;
  double cpu_ = 0;
};

struct Stream {
  Stream() {
    device = std::make_shared<vz::VirtioVsock>(*main);
    guest = &machine.add(device);
    guest->start();
    vsock = std::make_unique<VsockGuest>(*guest);
    std::promise<std::shared_ptr<vz::GuestConnection>> opened;
    device->connect(22, [&](base::Expected<std::shared_ptr<vz::GuestConnection>> r) {
      opened.set_value(r ? *r : nullptr);
    });
    vsock->post();
    auto request = vsock->next();
    if (!request) return;
    hostPort = request->header.srcPort;
    vsock->send(VsockGuest::reply(*request, VsockOp::response, guestBuffer));
    conn = opened.get_future().get();
    vsock->post(rxBuffers, vz::VsockHeader::size + chunk);
  }
  ~Stream() {
    device->stop();
    if (conn) conn->close();
  }
  vz::VsockHeader credit(uint32_t fwd) {
    return VsockGuest::packet(22, hostPort, VsockOp::creditUpdate, guestBuffer, fwd);
  }

  std::unique_ptr<dispatch::Queue> main = dispatch::Queue::Serial("bench.main");
  hv::ScriptedHypervisor hv;
  qmtest::GuestMachine machine{hv, 256 << 20};
  std::shared_ptr<vz::VirtioVsock> device;
  qmtest::VirtioGuest* guest = nullptr;
  std::unique_ptr<VsockGuest> vsock;
  std::shared_ptr<vz::GuestConnection> conn;
  uint32_t hostPort = 0;
  uint32_t received = 0;  // the guest's forward count
  uint32_t sent = 0;      // bytes the guest sent
  uint32_t hostFwd = 0;   // the device's last forward count
};

void BM_HostToGuestDevice(benchmark::State& state) {
  Stream s;
  if (!s.conn) return state.SkipWithError("connect");
  Measured measured(state);
  measured.start();
  for (auto _ : state) {
    std::thread writer(writeAll, s.conn->fileDescriptor(), perIteration);
    uint32_t target = s.received + static_cast<uint32_t>(perIteration);
    uint32_t advertised = s.received;
    while (s.received != target) {
      auto p = s.vsock->tryNext();
      if (!p) {
        std::this_thread::yield();
        continue;
      }
      s.received += static_cast<uint32_t>(p->payload.size());
      s.vsock->post(1, vz::VsockHeader::size + chunk);
      if (s.received - advertised >= chunk) {
        if (!s.vsock->queue(s.credit(s.received))) return state.SkipWithError("credit");
        advertised = s.received;
      }
    }
    writer.join();
  }
  s.vsock->settle();
}

void BM_GuestToHostDevice(benchmark::State& state) {
  Stream s;
  if (!s.conn) return state.SkipWithError("connect");
  std::vector<uint8_t> payload(chunk, 9);
  Measured measured(state);
  measured.start();
  for (auto _ : state) {
    std::thread reader(readAll, s.conn->fileDescriptor(), perIteration);
    for (size_t done = 0; done < perIteration; done += chunk) {
      // Stay within what the device buffers; its forward count comes back
      // in its credit updates.
      while (s.sent + chunk - s.hostFwd > vz::VirtioVsock::bufAlloc) {
        auto p = s.vsock->next(std::chrono::seconds(1));
        if (!p) {
          s.vsock->queue(
              VsockGuest::packet(22, s.hostPort, VsockOp::creditRequest, guestBuffer, s.received));
          p = s.vsock->next();
          if (!p) return state.SkipWithError("no credit");
        }
        s.hostFwd = p->header.fwdCnt;
        s.vsock->post(1, vz::VsockHeader::size + chunk);
      }
      if (!s.vsock->queue(VsockGuest::packet(22, s.hostPort, VsockOp::rw, guestBuffer, s.received),
                          payload)) {
        return state.SkipWithError("send");
      }
      s.sent += chunk;
    }
    reader.join();
  }
  s.vsock->settle();
}

void BM_SocketPair(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return state.SkipWithError("socketpair");
  }
  for (auto _ : state) {
    std::thread writer(writeAll, fds[0], perIteration);
    readAll(fds[1], perIteration);
    writer.join();
  }
  ::close(fds[0]);
  ::close(fds[1]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * perIteration));
}

BENCHMARK(BM_HostToGuestDevice)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GuestToHostDevice)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SocketPair)->UseRealTime()->MinTime(1.0);

}  // namespace
