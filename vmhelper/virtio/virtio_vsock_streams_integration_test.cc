// Several streams through the socket device at once, both ways: host threads
// on the socket pairs while the test thread plays the guest, with receive
// buffers of mixed sizes so that one read of a host end fills several.
//
// Not among the ThreadSanitizer tests: the guest's heavy traffic in guest
// RAM outruns the sanitizer's record of the guest's accesses, so the
// virtqueue protocol's own races (which it does not model) can no longer
// be told from the monitor's.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <future>
#include <span>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/hv/scripted.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "testing/virtio_guest/vsock_guest.h"
#include "vmhelper/virtio/virtio_vsock.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using qmtest::VsockGuest;
using Clock = std::chrono::steady_clock;

// The byte at offset k of the stream with seed s; no short period, so a
// lost, repeated or reordered piece shows.
uint8_t streamByte(uint32_t s, uint64_t k) {
  return static_cast<uint8_t>(s * 31 + k * 7 + (k >> 9));
}

// Writes n stream bytes to fd, in pieces, until done or the deadline.
void hostWrite(int fd, uint32_t seed, size_t n, Clock::time_point deadline,
               const std::atomic<bool>& stop) {
  std::vector<uint8_t> piece(10000);
  for (size_t sent = 0; sent < n && Clock::now() < deadline && !stop;) {
    size_t len = std::min(piece.size(), n - sent);
    for (size_t i = 0; i < len; ++i) piece[i] = streamByte(seed, sent + i);
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 100) != 1) continue;
    ssize_t got = ::send(fd, piece.data(), len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (got > 0) sent += static_cast<size_t>(got);
    if (got < 0 && errno != EAGAIN) return;
  }
}

// Reads n bytes from fd until the deadline; how many came in order.
size_t hostRead(int fd, uint32_t seed, size_t n, Clock::time_point deadline,
                const std::atomic<bool>& stop) {
  std::vector<uint8_t> buf(70000);
  size_t good = 0;
  while (good < n && Clock::now() < deadline && !stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    ssize_t got = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] != streamByte(seed, good)) return good;
      ++good;
    }
  }
  return good;
}

TEST(VirtioVsockStreamsTest, EveryByteArrivesOnceAndInOrderBothWaysOnEveryStream) {
  constexpr int streams = 4;
  constexpr size_t bytes = 1 << 20;  // each way, per stream
  constexpr uint32_t guestBuffer = 64 << 10;
  constexpr uint32_t sizes[] = {4096, VsockHeader::size + 65536, 1000, 300};
  const auto deadline = Clock::now() + 60s;

  auto main = dispatch::Queue::Serial("test.main");
  hv::ScriptedHypervisor hv;
  qmtest::GuestMachine machine(hv, 64 << 20);
  auto device = std::make_shared<VirtioVsock>(*main);
  auto& guest = machine.add(device);
  guest.start();
  VsockGuest vsock(guest);

  struct Stream {
    std::shared_ptr<GuestConnection> conn;
    uint32_t hostPort = 0;
    uint32_t guestPort = 0;
    uint64_t received = 0;    // from the host, in order
    uint32_t advertised = 0;  // the guest's last forward count sent
    uint64_t sent = 0;        // to the host
    uint32_t hostFwd = 0;     // the device's forward count last seen
  };
  std::vector<Stream> s(streams);
  // Each way's bytes, made up front.
  std::vector<std::vector<uint8_t>> toGuest(streams), toHost(streams);
  for (uint32_t i = 0; i < streams; ++i) {
    for (uint64_t k = 0; k < bytes; ++k) {
      toGuest[i].push_back(streamByte(i, k));
      toHost[i].push_back(streamByte(100 + i, k));
    }
  }
  for (int i = 0; i < streams; ++i) {
    std::promise<std::shared_ptr<GuestConnection>> opened;
    device->connect(22 + i, [&](base::Expected<std::shared_ptr<GuestConnection>> r) {
      opened.set_value(r ? *r : nullptr);
    });
    vsock.post();
    auto request = vsock.next();
    ASSERT_TRUE(request);
    s[i].hostPort = request->header.srcPort;
    s[i].guestPort = request->header.dstPort;
    ASSERT_TRUE(vsock.send(VsockGuest::reply(*request, VsockOp::response, guestBuffer)));
    s[i].conn = opened.get_future().get();
    ASSERT_TRUE(s[i].conn);
  }
  for (int i = 0; i < 48; ++i) vsock.post(1, sizes[i % 4]);

  std::atomic<bool> stop = false;
  std::vector<std::thread> writers;
  std::vector<std::future<size_t>> readers;
  for (int i = 0; i < streams; ++i) {
    int fd = s[i].conn->fileDescriptor();
    writers.emplace_back(hostWrite, fd, i, bytes, deadline, std::cref(stop));
    readers.push_back(
        std::async(std::launch::async, hostRead, fd, 100 + i, bytes, deadline, std::cref(stop)));
  }

  // The guest, until every byte went both ways; a failed check ends it.
  auto play = [&] {
    size_t reposted = 0;
    auto lastProgress = Clock::now();
    auto done = [&] {
      for (auto& x : s) {
        if (x.received < bytes || x.sent < bytes) return false;
      }
      return true;
    };
    while (!done() && Clock::now() < deadline) {
      bool progress = false;
      while (auto p = vsock.tryNext()) {
        progress = true;
        vsock.post(1, sizes[reposted++ % 4]);
        auto it = std::find_if(s.begin(), s.end(),
                               [&](const Stream& x) { return x.hostPort == p->header.srcPort; });
        ASSERT_NE(it, s.end());
        Stream& x = *it;
        x.hostFwd = p->header.fwdCnt;
        if (p->header.op == VsockOp::creditUpdate) continue;
        ASSERT_EQ(p->header.op, VsockOp::rw);
        ASSERT_EQ(p->payload.size(), p->header.len);
        size_t index = static_cast<size_t>(it - s.begin());
        ASSERT_LE(x.received + p->payload.size(), bytes) << "stream " << index;
        ASSERT_EQ(
            std::memcmp(p->payload.data(), toGuest[index].data() + x.received, p->payload.size()),
            0)
            << "stream " << index << " at " << x.received;
        x.received += p->payload.size();
        // The device keeps within the credit the guest gave.
        ASSERT_LE(static_cast<uint32_t>(x.received) - x.advertised, guestBuffer);
        if (static_cast<uint32_t>(x.received) - x.advertised >= 48 << 10) {
          x.advertised = static_cast<uint32_t>(x.received);
          ASSERT_TRUE(vsock.queue(VsockGuest::packet(x.guestPort, x.hostPort, VsockOp::creditUpdate,
                                                     guestBuffer, x.advertised)));
        }
      }
      for (int i = 0; i < streams; ++i) {
        Stream& x = s[i];
        size_t n = std::min<size_t>(7000 + 3000 * i, bytes - x.sent);
        if (n == 0 || static_cast<uint32_t>(x.sent) + n - x.hostFwd > VirtioVsock::bufAlloc) {
          continue;
        }
        std::span<const uint8_t> payload(toHost[i].data() + x.sent, n);
        ASSERT_TRUE(vsock.queue(
            VsockGuest::packet(x.guestPort, x.hostPort, VsockOp::rw, guestBuffer, x.advertised),
            payload));
        x.sent += n;
        progress = true;
      }
      if (progress) {
        lastProgress = Clock::now();
      } else if (Clock::now() - lastProgress > 50ms) {
        // The device's credit updates come every 64 KiB forwarded: ask.
        for (auto& x : s) {
          ASSERT_TRUE(vsock.queue(VsockGuest::packet(
              x.guestPort, x.hostPort, VsockOp::creditRequest, guestBuffer, x.advertised)));
        }
        lastProgress = Clock::now();
      } else {
        std::this_thread::yield();
      }
    }
  };
  play();
  bool played = !::testing::Test::HasFatalFailure();
  if (!played) stop = true;
  for (auto& w : writers) w.join();
  for (int i = 0; i < streams && played; ++i) {
    EXPECT_EQ(s[i].received, bytes) << "stream " << i << " to the guest";
    EXPECT_EQ(readers[i].get(), bytes) << "stream " << i << " to the host";
  }
  EXPECT_TRUE(vsock.settle());
  device->stop();  // before the machine's PCI host goes
  main->sync([] {});
  for (auto& x : s) x.conn->close();
}

}  // namespace
}  // namespace vz
