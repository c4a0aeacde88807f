/*
 * Drives the entropy device through a guest driver and checks the used lengths and which buffers
 * changed, since the random content itself cannot be predicted.
 */
#include "vmhelper/virtio/virtio_entropy.h"

#include <gtest/gtest.h>

#include "platform/hv/scripted.h"
#include "testing/virtio_guest/virtio_guest.h"

namespace vz {
namespace {

using qmtest::GuestMachine;
using qmtest::VirtioGuest;

TEST(VirtioEntropyTest, FillsWritableSegmentsWithRandomBytes) {
  hv::ScriptedHypervisor hv;
  GuestMachine machine(hv, 8 << 20);
  auto& g = machine.add(std::make_shared<VirtioEntropy>());
  g.start();
  EXPECT_EQ(g.deviceConfig(0, 8), 0u);
  uint16_t one = g.submit(0, {VirtioGuest::in(64)});
  uint16_t two = g.submit(0, {VirtioGuest::in(16), VirtioGuest::in(48)});
  // A chain with nothing writable still has to come back, with length 0, or the guest would wait
  // for it forever.
  uint16_t none = g.submit(0, {VirtioGuest::out({1, 2, 3})});
  g.notify(0);
  // Expects the chains back in the order they were submitted.
  for (uint16_t head : {one, two, none}) {
    auto used = g.waitUsed(0);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->id, head);
    EXPECT_EQ(used->len, head == none ? 0u : 64u);
  }
  // 64 random bytes are never all zero in practice, and never equal twice.
  auto a = g.buffer(0, one, 0);
  EXPECT_NE(a, std::vector<uint8_t>(64, 0));
  EXPECT_NE(g.buffer(0, two, 1), std::vector<uint8_t>(48, 0));
  EXPECT_NE(g.buffer(0, two, 0), std::vector<uint8_t>(16, 0));
}

TEST(VirtioEntropyTest, StopsAtAnUnreachableSegment) {
  hv::ScriptedHypervisor hv;
  GuestMachine machine(hv, 8 << 20);
  auto& g = machine.add(std::make_shared<VirtioEntropy>());
  g.start();
  uint64_t a = machine.heap().alloc(32);
  uint64_t b = machine.heap().alloc(32);
  // The middle address is outside guest RAM. Only the first 32 of 96 bytes count, and the third
  // segment stays untouched although it could be reached.
  uint16_t head = g.submitSegments(0, {{a, 32, true}, {0x1000, 32, true}, {b, 32, true}});
  g.notify(0);
  auto used = g.waitUsed(0);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->id, head);
  EXPECT_EQ(used->len, 32u);
  EXPECT_EQ(machine.memory().load<uint64_t>(b), 0u);
}

}  // namespace
}  // namespace vz
