// The network device over a real datagram socket pair.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/hv/scripted.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/virtio/virtio_net.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using qmtest::GuestMachine;
using qmtest::VirtioGuest;

// Byte i is seed + i modulo 256, so neighbouring bytes differ and a payload shifted by one byte
// cannot compare equal.
std::vector<uint8_t> frame(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i);
  return out;
}

// Each test gets a fresh socket pair: fds_[0] is the device's end, and the test plays the network
// peer on fds_[1].
class VirtioNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds_), 0);
    guest_ = &machine_.add(std::make_shared<VirtioNet>(fds_[0], mac_));
    // Bit 5 is the MAC feature the device offers; ConfigurationCarriesMacAndLink finds it again in
    // the negotiated set.
    guest_->start(1 << 5);
  }
  void sendFrame(const std::vector<uint8_t>& f) {
    ASSERT_EQ(send(fds_[1], f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
  }
  // The next datagram the peer receives, or nothing within timeout.
  std::optional<std::vector<uint8_t>> peerReceive(std::chrono::milliseconds timeout = 10s) {
    pollfd p{fds_[1], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    // Larger than the device's maxFrame of 65536, since recv would silently cut a datagram that
    // did not fit.
    std::vector<uint8_t> buf(70000);
    ssize_t n = recv(fds_[1], buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

  // Closed after the machine is gone, so the receive thread never sees a
  // reused descriptor.
  struct Sockets {
    int fds[2] = {-1, -1};
    ~Sockets() {
      for (int fd : fds) {
        if (fd >= 0) ::close(fd);
      }
    }
  } sockets_;
  int (&fds_)[2] = sockets_.fds;
  std::array<uint8_t, 6> mac_ = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  hv::ScriptedHypervisor hv_;
  GuestMachine machine_{hv_, 16 << 20};
  VirtioGuest* guest_ = nullptr;
};

TEST_F(VirtioNetTest, ConfigurationCarriesMacAndLink) {
  // Little-endian: bytes 0 to 5 are 52 54 00 12 34 56, and the link status 1 follows in bytes 6
  // and 7.
  EXPECT_EQ(guest_->deviceConfig(0, 8), 0x0001'5634'1200'5452u);
  EXPECT_EQ(guest_->deviceConfig(6, 2), 1u);
  // 0x20 is the MAC bit and 0x10000000 is bit 28, indirect descriptors, which the transport adds;
  // the mask hides the version 1 bit in the upper half.
  EXPECT_EQ(machine_.host().function(1)->negotiated() & 0xFFFFFFFF, 0x10000020u);
}

TEST_F(VirtioNetTest, ReceivedFramesGetTheHeaderAndAreCutToTheBuffers) {
  // 1526 is the 12-byte header plus the 1514-byte frame, an exact fit.
  uint16_t whole = guest_->submit(0, {VirtioGuest::in(1526)});
  guest_->notify(0);
  auto f = frame(1514, 1);
  sendFrame(f);
  auto used = guest_->waitUsed(0);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->id, whole);
  EXPECT_EQ(used->len, 1526u);
  auto got = guest_->buffer(0, whole, 0);
  std::vector<uint8_t> header(12, 0);
  header[10] = 1;  // num_buffers
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 12), header);
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 12, got.end()), f);
  EXPECT_TRUE(machine_.waitIntx(1));

  // Split over two buffers of a chain, and cut at their end.
  uint16_t split = guest_->submit(0, {VirtioGuest::in(600), VirtioGuest::in(400)});
  guest_->notify(0);
  sendFrame(f);
  used = guest_->waitUsed(0);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->id, split);
  // 600 + 400 bytes hold the header and the first 988 frame bytes, so the last byte written is
  // f[987].
  EXPECT_EQ(used->len, 1000u);
  auto second = guest_->buffer(0, split, 1);
  EXPECT_EQ(second.back(), f[1000 - 12 - 1]);
}

TEST_F(VirtioNetTest, AFrameWithoutABufferIsDroppedAndTheNextOneDelivered) {
  // Sent before the guest has posted anything, so the 100 ms buffer wait runs out and the frame is
  // lost.
  sendFrame(frame(100, 7));
  std::this_thread::sleep_for(400ms);  // well past the buffer wait
  uint16_t head = guest_->submit(0, {VirtioGuest::in(2000)});
  guest_->notify(0);
  std::this_thread::sleep_for(100ms);  // the dropped frame must not arrive
  EXPECT_FALSE(guest_->reap(0));
  auto next = frame(64, 9);
  sendFrame(next);
  auto used = guest_->waitUsed(0);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->id, head);
  // 12 header bytes and the 64 of the second frame; the dropped one would have given 112.
  EXPECT_EQ(used->len, 76u);
  auto got = guest_->buffer(0, head, 0);
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 12, got.begin() + 76), next);
}

TEST_F(VirtioNetTest, TransmittedFramesLoseTheirHeader) {
  // Non-zero, so any header byte that reached the peer would show up in the comparison.
  std::vector<uint8_t> header(12, 0xEE);
  auto f = frame(60, 3);
  uint16_t a = guest_->submit(1, {VirtioGuest::out(header), VirtioGuest::out(f)});
  // A header with no frame behind it: the chain must still come back as used, though it yields no
  // datagram.
  uint16_t tiny = guest_->submit(1, {VirtioGuest::out(header)});
  auto big = frame(1500, 5);
  std::vector<uint8_t> joined = header;
  joined.insert(joined.end(), big.begin(), big.end());
  // Here header and frame share one buffer, whereas the first chain keeps them apart.
  uint16_t b = guest_->submit(1, {VirtioGuest::out(joined)});
  guest_->notify(1);
  for (uint16_t head : {a, tiny, b}) {
    auto used = guest_->waitUsed(1);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->id, head);
    EXPECT_EQ(used->len, 0u);
  }
  EXPECT_EQ(peerReceive(), f);
  EXPECT_EQ(peerReceive(), big);  // the header-only chain sent nothing
  EXPECT_FALSE(peerReceive(50ms));
}

TEST_F(VirtioNetTest, FramesCrossBothWays) {
  // Sizes run from 200 to 219 with a new seed each round, so a stale buffer or a leftover frame
  // would not match.
  for (int i = 0; i < 20; ++i) {
    uint16_t rx = guest_->submit(0, {VirtioGuest::in(2048)});
    guest_->notify(0);
    auto in = frame(200 + i, static_cast<uint8_t>(i));
    sendFrame(in);
    auto used = guest_->waitUsed(0);
    ASSERT_TRUE(used);
    auto got = guest_->buffer(0, rx, 0);
    got.resize(used->len);
    std::vector<uint8_t> echo(12, 0);
    echo.insert(echo.end(), got.begin() + 12, got.end());
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 12, got.end()), in);
    guest_->submit(1, {VirtioGuest::out(echo)});
    guest_->notify(1);
    ASSERT_TRUE(guest_->waitUsed(1));
    EXPECT_EQ(peerReceive(), in);
  }
}

}  // namespace
}  // namespace vz
