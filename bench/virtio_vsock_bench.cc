// Socket device stream throughput with the test driver as the guest, against
// a plain unix socket pair moving the same bytes in the same run: host to
// guest (the guest returning credit every 64 KiB) and guest to host (the
// guest keeping within the device's 256 KiB). Bytes/s is the figure to
// compare.
//
//   build/bench/bench_virtio_vsock --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/hv/scripted.h"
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
        s.vsock->send(s.credit(s.received));
        advertised = s.received;
      }
    }
    writer.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * perIteration));
}

void BM_GuestToHostDevice(benchmark::State& state) {
  Stream s;
  if (!s.conn) return state.SkipWithError("connect");
  std::vector<uint8_t> payload(chunk, 9);
  for (auto _ : state) {
    std::thread reader(readAll, s.conn->fileDescriptor(), perIteration);
    for (size_t done = 0; done < perIteration; done += chunk) {
      // Stay within what the device buffers; its forward count comes back
      // in its credit updates.
      while (s.sent + chunk - s.hostFwd > vz::VirtioVsock::bufAlloc) {
        auto p = s.vsock->tryNext();
        if (!p) {
          s.vsock->send(
              VsockGuest::packet(22, s.hostPort, VsockOp::creditRequest, guestBuffer, s.received));
          p = s.vsock->next();
          if (!p) return state.SkipWithError("no credit");
        }
        s.hostFwd = p->header.fwdCnt;
        s.vsock->post(1, vz::VsockHeader::size + chunk);
      }
      s.vsock->send(VsockGuest::packet(22, s.hostPort, VsockOp::rw, guestBuffer, s.received),
                    payload);
      s.sent += chunk;
    }
    reader.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * perIteration));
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

BENCHMARK(BM_HostToGuestDevice)->UseRealTime();
BENCHMARK(BM_GuestToHostDevice)->UseRealTime();
BENCHMARK(BM_SocketPair)->UseRealTime();

}  // namespace
