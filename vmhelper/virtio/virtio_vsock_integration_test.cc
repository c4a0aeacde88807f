// The socket device with the test driver as the guest and real socket pairs
// on the host side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "platform/dispatch/queue.h"
#include "platform/hv/scripted.h"
#include "testing/thread_cpu.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "testing/virtio_guest/vsock_guest.h"
#include "vmhelper/virtio/virtio_vsock.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using qmtest::VsockGuest;
using Result = base::Expected<std::shared_ptr<GuestConnection>>;

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Byte i is seed + i * 7 modulo 256, so seed 1 gives 1, 8, 15 and so on. As 7 is odd, the sequence
// repeats only after 256 bytes, which lets a comparison show lost, doubled or shifted bytes.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// Reads from fd until n bytes or the end of the stream, within 10 s.
std::vector<uint8_t> readHost(int fd, size_t n) {
  std::vector<uint8_t> out;
  auto until = std::chrono::steady_clock::now() + 10s;
  // Polls in steps of 100 ms so that the deadline is looked at again even when nothing arrives.
  // Errors are retried until then, so a failure shows only as a result shorter than n, which
  // callers catch by comparing size or contents.
  while (out.size() < n && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    uint8_t buf[65536];
    // Capped at what is still wanted, so bytes after the first n stay in the socket for a later
    // read.
    ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), MSG_DONTWAIT);
    if (got == 0) break;
    if (got > 0) out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// Whether fd reads the end of the stream (after any data) within 10 s.
bool readsEnd(int fd) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    uint8_t buf[4096];
    ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got == 0) return true;
    // A unix stream peer that closes with data still unread is reported as an error such as
    // ECONNRESET instead of a read of 0; that is an end too.
    if (got < 0 && errno != EAGAIN) return true;
  }
  return false;
}

// Bytes written to fd that its peer has not read.
int unread(int fd) {
  // For unix sockets Linux counts buffer memory here, which can exceed the payload, so compare the
  // result only with zero. The -1 of a failed ioctl satisfies neither of the checks made below.
  int n = 0;
  return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// A connect's outcome, kept alive by the completion itself.
struct Pending {
  std::promise<Result> promise;
  // Initialised from promise, so it has to be declared after it.
  std::future<Result> future = promise.get_future();
  std::atomic<bool> onMain = false;
  // Counted separately because a promise takes one value only: a second set_value would throw on
  // the main queue instead of failing a check.
  std::atomic<int> calls = 0;
  // The outer optional is empty when no completion came in time; the inner Expected holds the
  // connect's own success or error. get() uses the future up, so wait may be repeated after a
  // timeout but not after a result.
  std::optional<Result> wait(std::chrono::seconds timeout = 10s) {
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

class VirtioVsockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device joins the machine before the guest driver starts, and connects come only after
    // that: a connect to a device whose driver has not started fails at once.
    device_ = std::make_shared<VirtioVsock>(*main_);
    guest_ = &machine_.add(device_);
    guest_->start();
    vsock_ = std::make_unique<VsockGuest>(*guest_);
  }
  void TearDown() override {
    device_->stop();  // before the machine's PCI host goes
    // The queue is serial, so this empty job returns only after the completions queued before it
    // have run. With the loop already stopped, nothing on that thread adds more.
    main_->sync([] {});
    for (auto& c : opened_) c->close();
  }

  std::shared_ptr<Pending> connect(VirtioVsock& device, uint32_t port) {
    // Shared with the completion, so one that arrives after the test gave up waiting still writes
    // to live memory.
    auto pending = std::make_shared<Pending>();
    device.connect(port, [pending, main = main_.get()](Result r) {
      // Stored before the promise is set, so a test that has its result also sees where the
      // completion ran.
      pending->onMain = main->isCurrent();
      if (pending->calls++ == 0) pending->promise.set_value(std::move(r));
    });
    return pending;
  }

  // fd belongs to the GuestConnection kept in opened_ and must not be closed through this struct.
  // It stays -1 when open failed.
  struct Open {
    int fd = -1;
    uint32_t hostPort = 0;
    uint32_t guestPort = 0;
  };
  // Connects to port and accepts as the guest, advertising bufAlloc.
  Open open(uint32_t port, uint32_t bufAlloc = 1 << 20) {
    auto pending = connect(*device_, port);
    vsock_->post();
    auto request = vsock_->next();
    if (!request) {
      ADD_FAILURE() << "no REQUEST";
      return {};
    }
    EXPECT_EQ(request->header.op, VsockOp::request);
    // bufAlloc is the credit the device may use towards the guest: with 4096 it can send 4096
    // bytes before the guest reports progress.
    EXPECT_TRUE(vsock_->send(VsockGuest::reply(*request, VsockOp::response, bufAlloc)));
    auto result = pending->wait();
    if (!result || !*result) {
      ADD_FAILURE() << "connect failed";
      return {};
    }
    // Keeps the connection object alive, and with it the descriptor the test uses, until TearDown
    // closes it.
    opened_.push_back(**result);
    return {(**result)->fileDescriptor(), request->header.srcPort, port};
  }
  // Builds a header as the guest sends it, from the guest's port to the host's. Each one carries
  // bufAlloc and fwdCnt, so a test that limits credit has to pass both; the default fwdCnt of 0
  // says the guest has consumed nothing.
  VsockHeader from(const Open& o, uint16_t op, uint32_t bufAlloc = 1 << 20, uint32_t fwdCnt = 0,
                   uint32_t flags = 0) {
    return VsockGuest::packet(o.guestPort, o.hostPort, op, bufAlloc, fwdCnt, flags);
  }
  // Packets until none arrives for quiet.
  std::vector<VsockGuest::Packet> drain(std::chrono::milliseconds quiet = 300ms) {
    std::vector<VsockGuest::Packet> out;
    while (auto p = vsock_->next(quiet)) out.push_back(*p);
    return out;
  }

  // Declared first and so destroyed last: the device keeps a reference to this queue and may still
  // fail waiting requests on it while being destroyed.
  std::unique_ptr<dispatch::Queue> main_ = dispatch::Queue::Serial("test.main");
  hv::ScriptedHypervisor hv_;
  qmtest::GuestMachine machine_{hv_, 64 << 20};
  std::shared_ptr<VirtioVsock> device_;
  qmtest::VirtioGuest* guest_ = nullptr;
  std::unique_ptr<VsockGuest> vsock_;
  std::vector<std::shared_ptr<GuestConnection>> opened_;
};

TEST_F(VirtioVsockTest, ConnectBeforeTheDriverStartedFailsOnTheMainQueue) {
  // Never added to a machine, hence never activated.
  auto idle = std::make_shared<VirtioVsock>(*main_);
  auto pending = connect(*idle, 22);
  auto result = pending->wait();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().Text(), "the guest has not started its vsock driver");
  EXPECT_TRUE(pending->onMain);
}

TEST_F(VirtioVsockTest, ConfigurationNamesTheGuestContext) {
  EXPECT_EQ(guest_->deviceConfig(0, 8), 3u);
  EXPECT_EQ(guest_->deviceConfig(0, 4), 3u);
  // The context is one 64-bit little-endian field, so the 4 bytes at offset 0 read 3 and the upper
  // 4 bytes read 0.
  EXPECT_EQ(guest_->deviceConfig(4, 4), 0u);
}

TEST_F(VirtioVsockTest, ConnectGetsTheGuestsResponseAndBytesFlowBothWays) {
  auto pending = connect(*device_, 22);
  vsock_->post();
  auto request = vsock_->next();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->used, VsockHeader::size);
  EXPECT_EQ(request->header, (VsockHeader{.srcCID = 2,
                                          .dstCID = 3,
                                          .srcPort = 1024,
                                          .dstPort = 22,
                                          .type = 1,
                                          .op = VsockOp::request,
                                          .bufAlloc = 0x40000}));
  ASSERT_TRUE(vsock_->send(VsockGuest::reply(*request, VsockOp::response, 1 << 20)));
  auto result = pending->wait();
  ASSERT_TRUE(result && *result);
  EXPECT_TRUE(pending->onMain);
  auto conn = **result;
  opened_.push_back(conn);
  // Built by hand because this test does not go through open, so that from can address the
  // connection.
  Open o{conn->fileDescriptor(), 1024, 22};

  ASSERT_EQ(send(o.fd, "hello", 5, 0), 5);
  vsock_->post();
  auto rw = vsock_->next();
  ASSERT_TRUE(rw);
  EXPECT_EQ(rw->header.op, VsockOp::rw);
  EXPECT_EQ(rw->header.len, 5u);
  EXPECT_EQ(rw->used, VsockHeader::size + 5);
  EXPECT_EQ(rw->payload, bytesOf("hello"));

  ASSERT_TRUE(vsock_->send(from(o, VsockOp::rw), bytesOf("world")));
  EXPECT_EQ(readHost(o.fd, 5), bytesOf("world"));

  // The next packet carries the forward count.
  ASSERT_EQ(send(o.fd, "!", 1, 0), 1);
  vsock_->post();
  auto second = vsock_->next();
  ASSERT_TRUE(second);
  // The 5 bytes of "world" are far below the 64 KiB that trigger an update of their own, so their
  // count travels with the next data packet.
  EXPECT_EQ(second->header.fwdCnt, 5u);

  // The next connect takes the next port while the first is in use.
  auto next = open(23);
  EXPECT_EQ(next.hostPort, 1025u);
}

TEST_F(VirtioVsockTest, AGuestResetRefusesTheConnect) {
  auto pending = connect(*device_, 5000);
  vsock_->post();
  auto request = vsock_->next();
  ASSERT_TRUE(request);
  ASSERT_TRUE(vsock_->send(VsockGuest::reply(*request, VsockOp::rst)));
  auto result = pending->wait();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().Text(), "the guest refused a connect to port 5000");
}

TEST_F(VirtioVsockTest, StrayAndMalformedPacketsAreAnsweredOrIgnored) {
  auto o = open(22);
  // Names the open connection's own ports, so the malformed variants made from it are turned down
  // for their form and not for an unknown port.
  auto good = from(o, VsockOp::request);
  auto raw = [](VsockHeader h) {
    auto w = h.bytes();
    return std::vector<uint8_t>(w.begin(), w.end());
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    std::optional<VsockHeader> answer;
  };
  auto shortPacket = raw(good);
  shortPacket.pop_back();
  auto datagram = good;
  datagram.type = 2;
  auto op0 = good, op8 = good;
  op0.op = 0;
  op8.op = 8;
  // The wrong guest port case uses the open connection's host port, so a match on the host port
  // alone would be caught. Its credit values, 4096 and 77, must not reach that connection.
  Case cases[] = {
      {"request to a port without connection",
       raw(VsockGuest::packet(9000, 4000, VsockOp::request)),
       VsockHeader{.srcCID = 2,
                   .dstCID = 3,
                   .srcPort = 4000,
                   .dstPort = 9000,
                   .type = 1,
                   .op = VsockOp::rst,
                   .bufAlloc = 0x40000}},
      {"wrong guest port", raw(VsockGuest::packet(23, o.hostPort, VsockOp::rw, 4096, 77)),
       VsockHeader{.srcCID = 2,
                   .dstCID = 3,
                   .srcPort = o.hostPort,
                   .dstPort = 23,
                   .type = 1,
                   .op = VsockOp::rst,
                   .bufAlloc = 0x40000}},
      {"reset for no connection", raw(VsockGuest::packet(9000, 4000, VsockOp::rst)), std::nullopt},
      {"43 bytes", shortPacket, std::nullopt},
      {"not a stream", raw(datagram), std::nullopt},
      {"op 0", raw(op0), std::nullopt},
      {"op 8", raw(op8), std::nullopt},
  };
  vsock_->post(2);
  for (const auto& c : cases) {
    ASSERT_TRUE(vsock_->sendRaw(c.packet)) << c.name;
    // An expected answer may take up to 10 s and returns as soon as it arrives; expected silence
    // costs the whole 300 ms.
    auto got = vsock_->next(c.answer ? 10s : 300ms);
    if (!c.answer) {
      EXPECT_FALSE(got) << c.name;
      // Replaces the buffer an unexpected packet used, so that one failing case does not starve
      // those after it.
      if (got) vsock_->post();
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->header, *c.answer) << c.name;
    vsock_->post();
  }
  // The connection is unchanged: bytes still flow and the credit is intact.
  ASSERT_TRUE(vsock_->send(from(o, VsockOp::rw), bytesOf("still")));
  EXPECT_EQ(readHost(o.fd, 5), bytesOf("still"));
  // No post is needed here: each answer's buffer was replaced, so the two posted before the loop
  // are still waiting.
  ASSERT_EQ(send(o.fd, "up", 2, 0), 2);
  auto rw = vsock_->next();
  ASSERT_TRUE(rw);
  EXPECT_EQ(rw->payload, bytesOf("up"));
}

TEST_F(VirtioVsockTest, TheHostSendsNoMoreThanTheGuestsCredit) {
  auto o = open(22, 4096);
  auto data = pattern(10000, 1);
  // All 10000 bytes go into the socket pair at once; what exceeds the credit has to wait there or
  // in the device.
  ASSERT_EQ(send(o.fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  vsock_->post(8);
  std::vector<uint8_t> got;
  auto take = [&] {
    for (auto& p : drain()) {
      EXPECT_EQ(p.header.op, VsockOp::rw);
      got.insert(got.end(), p.payload.begin(), p.payload.end());
    }
  };
  take();
  EXPECT_EQ(got.size(), 4096u);
  // Credit is bufAlloc less the bytes sent but not yet consumed: 4096 - (4096 - 4096) opens
  // another 4096. The update to 8192 does the same, and the last 10000 - 8192 = 1808 bytes follow.
  ASSERT_TRUE(vsock_->send(from(o, VsockOp::creditUpdate, 4096, 4096)));
  take();
  EXPECT_EQ(got.size(), 8192u);
  vsock_->post(8);
  ASSERT_TRUE(vsock_->send(from(o, VsockOp::creditUpdate, 4096, 8192)));
  take();
  EXPECT_EQ(got, data);
}

TEST_F(VirtioVsockTest, AGuestSendingPastTheBufferLosesTheConnection) {
  auto o = open(22);
  // Fill the host end until it takes no more: from then on every byte the
  // guest sends stays in the device's buffer.
  uint32_t sent = 0, forwarded = 0;
  // Asks for the device's forward count. Unasked updates may arrive along with the answer, so the
  // highest count is kept. A reset here would fail the check on op, so this also shows that the
  // connection is still alive.
  auto creditCheck = [&] {
    vsock_->post(4);
    EXPECT_TRUE(vsock_->send(from(o, VsockOp::creditRequest)));
    auto packets = drain();
    EXPECT_FALSE(packets.empty());
    for (auto& p : packets) {
      EXPECT_EQ(p.header.op, VsockOp::creditUpdate);
      forwarded = std::max(forwarded, p.header.fwdCnt);
    }
  };
  // Nobody reads o.fd, so the two counts part once the socket is full. The 8 MiB cap ends the loop
  // should that never happen.
  while (sent == forwarded && sent < (8u << 20)) {
    ASSERT_TRUE(vsock_->send(from(o, VsockOp::rw), pattern(65536, 3)));
    sent += 65536;
    creditCheck();
  }
  ASSERT_GT(sent, forwarded);
  // Exactly up to the limit is accepted...
  uint32_t room = VirtioVsock::bufAlloc - (sent - forwarded);
  while (room > 0) {
    uint32_t n = std::min<uint32_t>(room, 65536);
    ASSERT_TRUE(vsock_->send(from(o, VsockOp::rw), pattern(n, 5)));
    room -= n;
  }
  creditCheck();
  // ...one byte more is not.
  vsock_->post();
  ASSERT_TRUE(vsock_->send(from(o, VsockOp::rw), {1}));
  auto rst = vsock_->next();
  ASSERT_TRUE(rst);
  EXPECT_EQ(rst->header.op, VsockOp::rst);
  EXPECT_EQ(rst->header.srcPort, o.hostPort);
  // What reached the host end stays readable before its end.
  EXPECT_EQ(readHost(o.fd, 16u << 20).size(), forwarded);
}

TEST_F(VirtioVsockTest, ACreditUpdateFollowsEvery64KiBForwarded) {
  auto o = open(22);
  vsock_->post(2);
  // One byte short of the threshold, so no update may come; the single byte sent next makes it
  // 65536.
  ASSERT_TRUE(vsock_->send(from(o, VsockOp::rw), pattern(65535, 1)));
  EXPECT_EQ(readHost(o.fd, 65535).size(), 65535u);
  EXPECT_FALSE(vsock_->next(300ms));
  ASSERT_TRUE(vsock_->send(from(o, VsockOp::rw), {9}));
  auto update = vsock_->next();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->header.op, VsockOp::creditUpdate);
  EXPECT_EQ(update->header.fwdCnt, 65536u);
  EXPECT_FALSE(vsock_->next(300ms));
}

TEST_F(VirtioVsockTest, ShutdownsHalfCloseAndBothEndTheConnection) {
  auto o = open(22);
  // The guest will send no more: the host reads what came, then the end.
  ASSERT_TRUE(vsock_->send(from(o, VsockOp::rw), bytesOf("last")));
  ASSERT_TRUE(vsock_->send(from(o, VsockOp::shutdown, 1 << 20, 0, VsockShutdown::send)));
  EXPECT_EQ(readHost(o.fd, 4), bytesOf("last"));
  EXPECT_TRUE(readsEnd(o.fd));
  // The host still sends.
  ASSERT_EQ(send(o.fd, "more", 4, 0), 4);
  vsock_->post();
  auto rw = vsock_->next();
  ASSERT_TRUE(rw);
  EXPECT_EQ(rw->payload, bytesOf("more"));

  // The caller closes its end: the guest hears SHUTDOWN(send)...
  opened_.back()->close();
  vsock_->post();
  auto shutdown = vsock_->next();
  ASSERT_TRUE(shutdown);
  EXPECT_EQ(shutdown->header.op, VsockOp::shutdown);
  EXPECT_EQ(shutdown->header.flags, VsockShutdown::send);
  // ...and the guest's full shutdown removes the connection with a reset.
  ASSERT_TRUE(vsock_->send(from(o, VsockOp::shutdown, 1 << 20, 0, 3)));
  vsock_->post();
  auto rst = vsock_->next();
  ASSERT_TRUE(rst);
  EXPECT_EQ(rst->header.op, VsockOp::rst);
  EXPECT_EQ(rst->header.dstPort, 22u);
  // Gone: a later packet on those ports is answered as a stray.
  ASSERT_TRUE(vsock_->send(from(o, VsockOp::creditRequest)));
  vsock_->post();
  auto stray = vsock_->next();
  ASSERT_TRUE(stray);
  EXPECT_EQ(stray->header.op, VsockOp::rst);
  // The connection had forwarded the 4 bytes of "last"; a count of 0 fits a reset that belongs to
  // no connection.
  EXPECT_EQ(stray->header.fwdCnt, 0u);
}

TEST_F(VirtioVsockTest, AGuestResetClosesTheHostEnd) {
  auto o = open(22);
  ASSERT_TRUE(vsock_->send(from(o, VsockOp::rst)));
  EXPECT_TRUE(readsEnd(o.fd));
}

// A connect the guest ends before accepting it is still answered, once.
TEST_F(VirtioVsockTest, AConnectEndedBeforeTheResponseIsCompleted) {
  auto pending = connect(*device_, 22);
  vsock_->post();
  auto request = vsock_->next();
  ASSERT_TRUE(request);
  // Flags 3 shut down both directions, while the request is still unanswered.
  ASSERT_TRUE(vsock_->send(VsockGuest::reply(*request, VsockOp::shutdown, 0, 0, 3)));
  auto result = pending->wait();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().Text(), "the guest ended a connect to port 22 before accepting it");
  vsock_->post();
  auto rst = vsock_->next();
  ASSERT_TRUE(rst);
  EXPECT_EQ(rst->header.op, VsockOp::rst);
  // Lets any second completion already queued run before the count is checked.
  main_->sync([] {});
  EXPECT_EQ(pending->calls, 1);
}

// A receive buffer with no room for payload must not look like the end of
// the host's stream.
TEST_F(VirtioVsockTest, AReceiveBufferTooSmallForPayloadKeepsTheStream) {
  auto o = open(22);
  // Room for the header and nothing else. A read of 0 bytes returns 0, just as the end of the
  // stream does, so the device fills such a buffer with a credit update and leaves the data where
  // it is.
  vsock_->post(1, VsockHeader::size);
  ASSERT_EQ(send(o.fd, "data", 4, 0), 4);
  auto small = vsock_->next();
  ASSERT_TRUE(small);
  EXPECT_EQ(small->header.op, VsockOp::creditUpdate);
  EXPECT_EQ(small->used, VsockHeader::size);
  vsock_->post();
  auto rw = vsock_->next();
  ASSERT_TRUE(rw);
  EXPECT_EQ(rw->header.op, VsockOp::rw);
  EXPECT_EQ(rw->payload, bytesOf("data"));
}

TEST_F(VirtioVsockTest, WithoutReceiveBuffersTheHostWaitsAndResumes) {
  auto o = open(22);
  ASSERT_EQ(send(o.fd, "waiting", 7, 0), 7);
  EXPECT_FALSE(vsock_->next(300ms));
  // Starved, the device neither reads the host end nor spins.
  long before = qmtest::ThreadCpuTicks("virtio-vsock");
  std::this_thread::sleep_for(1s);
  // A loop that kept waking for the readable host end would use most of a core during this second;
  // the small bound allows for a few stray wakeups.
  EXPECT_LT(qmtest::ThreadCpuTicks("virtio-vsock") - before, 10);
  // The bytes are still in the socket, so the sender feels the back-pressure and the device
  // buffers nothing for it.
  EXPECT_GT(unread(o.fd), 0);
  vsock_->post();
  auto rw = vsock_->next();
  ASSERT_TRUE(rw);
  EXPECT_EQ(rw->payload, bytesOf("waiting"));
  EXPECT_EQ(unread(o.fd), 0);
}

TEST_F(VirtioVsockTest, TheControlListHoldsAtMost1024Packets) {
  // No receive buffer is posted yet, so each stray request leaves a reset waiting in the control
  // list. Of the 1100, 76 find it full and are dropped.
  for (int i = 0; i < 1100; ++i) {
    ASSERT_TRUE(vsock_->send(VsockGuest::packet(9000 + i, 4000, VsockOp::request)));
  }
  size_t resets = 0;
  for (;;) {
    vsock_->post(100);
    auto got = drain();
    resets += got.size();
    // A round that does not fill its 100 buffers has emptied the list: 1024 resets make ten full
    // rounds and one of 24.
    if (got.size() < 100) break;
  }
  EXPECT_EQ(resets, VirtioVsock::controlLimit);
}

TEST_F(VirtioVsockTest, AnUnansweredConnectTimesOut) {
  auto pending = connect(*device_, 2222);
  // One buffer for the REQUEST and one for the reset that follows the timeout.
  vsock_->post(2);
  auto request = vsock_->next();
  ASSERT_TRUE(request);
  // Has to exceed the device's connectTimeout of 10 s, which the default wait only equals.
  auto result = pending->wait(20s);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().Text(), "the guest did not answer a connect to port 2222 in time");
  auto rst = vsock_->next();
  ASSERT_TRUE(rst);
  EXPECT_EQ(rst->header.op, VsockOp::rst);
  EXPECT_EQ(rst->header.dstPort, 2222u);
}

}  // namespace
}  // namespace vz
