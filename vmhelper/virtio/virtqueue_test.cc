/*
 * Checks the split virtqueue from the device side while a scripted guest builds the rings in its
 * memory. The fixture starts a device with one queue, after which a test submits or publishes
 * chains as the driver, pops and pushes them as the device, and may reap the used ring to see what
 * the driver gets. Two tests drive a bare Virtqueue through its registers instead, to reach states
 * between setup steps. The tests of Chain's read and write list segments by hand over guest RAM,
 * with no ring involved.
 */
#include "vmhelper/virtio/virtqueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/hv/scripted.h"
#include "testing/virtio_guest/probe_device.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/monitor/vmm_layout.h"
#include "vmhelper/virtio/virtio_pci.h"

namespace vz {
namespace {

using qmtest::GuestMachine;
using qmtest::ProbeDevice;
using qmtest::VirtioGuest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint64_t outsideRAM = 0x1000;  // below RAM: never readable

class VirtqueueTest : public ::testing::Test {
 protected:
  // A device with one queue of 8, started by the driver; the test pops and
  // pushes the device side directly.
  void start(uint16_t queueSize = 8, uint64_t features = 0) {
    device_ = std::make_shared<ProbeDevice>(99, std::vector<uint16_t>{queueSize}, features);
    guest_ = &machine_.add(device_);
    // The same feature bits are given to the device and to the driver's start, so a test names
    // them once.
    guest_->start(features);
  }
  Virtqueue& queue() { return machine_.host().function(1)->queue(0); }
  GuestMemory& memory() { return machine_.memory(); }

  hv::ScriptedHypervisor hv_;
  GuestMachine machine_{hv_, 16 << 20};
  std::shared_ptr<ProbeDevice> device_;
  VirtioGuest* guest_ = nullptr;
};

TEST(VirtioBytes, LittleEndianAndConfigReads) {
  EXPECT_THAT(le16(0x1234), ElementsAre(0x34, 0x12));
  EXPECT_THAT(le32(0x11223344), ElementsAre(0x44, 0x33, 0x22, 0x11));
  EXPECT_THAT(le64(0x0102030405060708), ElementsAre(8, 7, 6, 5, 4, 3, 2, 1));
  std::vector<uint8_t> s(16);
  for (int i = 0; i < 16; ++i) s[i] = static_cast<uint8_t>(0xA0 + i);
  // Bytes 14 and 15 are 0xAE and 0xAF; the two beyond the end supply the zero upper half.
  EXPECT_EQ(configBytes(s, 14, 4), 0xAFAEu);  // past the end reads 0
  EXPECT_EQ(configBytes(s, 0, 8), 0xA7A6A5A4A3A2A1A0u);
  EXPECT_EQ(configBytes(s, 8, 16), 0xAFAEADACABAAA9A8u);  // beyond the eighth byte ignored
  EXPECT_EQ(configBytes(s, 100, 4), 0u);
  // The byte at -1 reads as 0 and lands lowest, then byte 0, 0xA0, comes above it.
  EXPECT_EQ(configBytes(s, -1, 2), 0xA000u);
}

TEST(VirtqueueState, NotReadyOrEmptyQueueTouchesNothing) {
  hv::ScriptedHypervisor hv;
  GuestMachine machine(hv, 4 << 20);
  auto& m = machine.memory();
  Virtqueue q(m, 8);
  uint64_t rings = Layout::ram + 0x10000;
  q.set(Virtqueue::Register::desc, rings);
  q.set(Virtqueue::Register::avail, rings + 0x1000);
  q.set(Virtqueue::Register::used, rings + 0x2000);
  // With the driver's index at 1 and the queue's own at 0, pop has something to take; only the
  // ready and size checks can hold it back.
  m.store<uint16_t>(rings + 0x1000 + 2, 1);  // an entry is available
  // The pattern covers the used flags, the used index and the first element's id, so a push that
  // wrote any of them would show. The length after it is checked on its own at the end.
  m.store<uint64_t>(rings + 0x2000, 0xDEADBEEFDEADBEEF);
  EXPECT_FALSE(q.pop());
  EXPECT_FALSE(q.push(0, 5));
  q.set(Virtqueue::Register::ready, 1);
  // Size 0 needs its own check in the queue, because slots are found modulo the size.
  q.set(Virtqueue::Register::size, 0);
  EXPECT_FALSE(q.pop());
  EXPECT_FALSE(q.push(0, 5));
  EXPECT_EQ(m.load<uint64_t>(rings + 0x2000), 0xDEADBEEFDEADBEEFu);
  EXPECT_EQ(m.load<uint32_t>(rings + 0x2004 + 4), 0u);
}

TEST(VirtqueueState, SetClampsSizeAndResetRestoresInitialState) {
  hv::ScriptedHypervisor hv;
  GuestMachine machine(hv, 4 << 20);
  Virtqueue q(machine.memory(), 256);
  q.set(Virtqueue::Register::size, 1024);
  EXPECT_EQ(q.registers().size, 256);
  q.set(Virtqueue::Register::size, 3);  // not a power of two: taken as is
  EXPECT_EQ(q.registers().size, 3);
  // Only bit 0 counts as ready; the other bit set here is ignored.
  q.set(Virtqueue::Register::ready, 0x3);
  q.set(Virtqueue::Register::desc, 0x40001000);
  q.set(Virtqueue::Register::avail, 0x40002000);
  q.set(Virtqueue::Register::used, 0x40003000);
  auto r = q.registers();
  EXPECT_TRUE(r.ready);
  EXPECT_EQ(r.desc, 0x40001000u);
  q.reset();
  r = q.registers();
  EXPECT_EQ(r.size, 256);
  EXPECT_FALSE(r.ready);
  // One sum checks that all three ring addresses went back to 0.
  EXPECT_EQ(r.desc + r.avail + r.used, 0u);
}

TEST_F(VirtqueueTest, PopsChainsInOrderAndUndoGivesTheLastOneAgain) {
  start();
  uint16_t a = guest_->submit(0, {VirtioGuest::out({1, 2, 3}), VirtioGuest::in(8)});
  uint16_t b = guest_->submit(0, {VirtioGuest::in(4)});
  auto first = queue().pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->head, a);
  ASSERT_EQ(first->segments.size(), 2u);
  EXPECT_EQ(first->readableLength(), 3);
  EXPECT_EQ(first->writableLength(), 8);
  EXPECT_EQ(first->readable().size(), 1u);
  auto second = queue().pop();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->head, b);
  EXPECT_FALSE(queue().pop());
  // Only b's entry is given back; a was popped before it and stays consumed.
  queue().undo();
  auto again = queue().pop();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->head, b);
  EXPECT_FALSE(queue().pop());
}

// Every malformed chain comes back as its head with no segments, consumed.
TEST_F(VirtqueueTest, MalformedChainsComeBackAsHeadsWithoutSegments) {
  // The queue size of 8 sets the limits the cases step over: index 8 is the first past the table,
  // and an indirect table of 9 entries is one too many.
  start(8);
  uint64_t data = machine_.heap().alloc(64);
  uint64_t table = machine_.heap().alloc(16 * 16);
  struct Case {
    const char* name;
    std::function<uint16_t()> build;  // writes descriptors, returns the head
  };
  auto direct = [&](uint16_t i, uint16_t flags, uint16_t next) {
    guest_->writeDescriptor(0, i, data, 8, flags, next);
  };
  std::vector<Case> cases = {
      {"loop of two",
       [&] {
         // The walk goes 0, 1, 0, 1 and so on, and gives up after 8 descriptors, the table's size.
         direct(0, VirtioGuest::next, 1);
         direct(1, VirtioGuest::next, 0);
         return 0;
       }},
      {"self loop", [&] { return direct(2, VirtioGuest::next, 2), 2; }},
      {"next past the table", [&] { return direct(3, VirtioGuest::next, 8), 3; }},
      {"head past the table", [&] { return 200; }},
      {"indirect of length 0",
       [&] { return guest_->writeDescriptor(0, 4, table, 0, VirtioGuest::indirect, 0), 4; }},
      {"indirect not a multiple of 16",
       [&] { return guest_->writeDescriptor(0, 4, table, 24, VirtioGuest::indirect, 0), 4; }},
      {"indirect larger than the queue",
       [&] { return guest_->writeDescriptor(0, 4, table, 16 * 9, VirtioGuest::indirect, 0), 4; }},
      {"indirect inside indirect",
       [&] {
         // The outer table is valid, a single entry of 16 bytes; it is refused because that entry
         // points at a further table.
         guest_->writeDescriptorAt(table, 0, table + 64, 32, VirtioGuest::indirect, 0);
         return guest_->writeDescriptor(0, 4, table, 16, VirtioGuest::indirect, 0), 4;
       }},
      {"indirect table outside RAM",
       [&] { return guest_->writeDescriptor(0, 4, outsideRAM, 32, VirtioGuest::indirect, 0), 4; }},
      {"indirect loop",
       [&] {
         // Within this table the walk is allowed 32 / 16 = 2 steps, so the return to entry 0 fails
         // on the third.
         guest_->writeDescriptorAt(table, 0, data, 8, VirtioGuest::next, 1);
         guest_->writeDescriptorAt(table, 1, data, 8, VirtioGuest::next, 0);
         return guest_->writeDescriptor(0, 5, table, 32, VirtioGuest::indirect, 0), 5;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases reuse descriptors and the indirect table, so each is built just before it is
    // published, and its chain is popped and completed before the next one overwrites them.
    uint16_t head = c.build();
    guest_->publish(0, head);
    auto chain = queue().pop();
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->head, head);
    EXPECT_THAT(chain->segments, IsEmpty());
    EXPECT_FALSE(queue().pop());  // consumed
    // The head goes back to the driver with length 0. Even 200, which names no descriptor, must
    // come out of the used ring unchanged.
    queue().push(chain->head, 0);
    auto used = guest_->reap(0);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->id, head);
  }
}

TEST_F(VirtqueueTest, IndirectTableExpandsInPlaceAfterDirectSegments) {
  start(8);
  uint64_t table = machine_.heap().alloc(48);
  // These addresses are never dereferenced: pop reads descriptors, not the buffers they point at.
  uint64_t d = Layout::ram + 0x200000;
  guest_->writeDescriptor(0, 0, d, 10, VirtioGuest::next, 1);
  guest_->writeDescriptor(0, 1, d + 10, 11, VirtioGuest::next, 2);
  // The indirect descriptor's own NEXT is ignored.
  guest_->writeDescriptor(0, 2, table, 48, VirtioGuest::indirect | VirtioGuest::next, 3);
  guest_->writeDescriptorAt(table, 0, d + 100, 1, VirtioGuest::next, 1);
  guest_->writeDescriptorAt(table, 1, d + 200, 2, VirtioGuest::next | VirtioGuest::write, 2);
  guest_->writeDescriptorAt(table, 2, d + 300, 3, VirtioGuest::write, 0);
  guest_->publish(0, 0);
  // Two direct segments come first, then the table's three in table order. Descriptor 3 was never
  // written, so following the ignored link would add a sixth segment or fail the walk.
  auto chain = queue().pop();
  ASSERT_TRUE(chain);
  EXPECT_THAT(chain->segments, ElementsAre(Segment{d, 10, false}, Segment{d + 10, 11, false},
                                           Segment{d + 100, 1, false}, Segment{d + 200, 2, true},
                                           Segment{d + 300, 3, true}));
}

TEST_F(VirtqueueTest, IndicesWrapAt16BitsOnAQueueThatIsNotAPowerOfTwo) {
  start(3);
  guest_->setupQueue(0, 3);
  guest_->driverOK();
  // Slots are the 16-bit index modulo 3. Index 65535 gives slot 0, and after the wrap index 0
  // gives slot 0 again, so slot and head no longer go in step. Both sides have to reduce the
  // wrapped index, not a running count.
  for (uint32_t i = 0; i < 65536 + 5; ++i) {
    uint16_t head = static_cast<uint16_t>(i % 3);
    guest_->writeDescriptor(0, head, Layout::ram, 4, VirtioGuest::write, 0);
    guest_->publish(0, head);
    auto chain = queue().pop();
    ASSERT_TRUE(chain) << i;
    ASSERT_EQ(chain->head, head) << i;
    // Heads repeat every three rounds, as slots do, so the changing length is what tells a fresh
    // used element from one left by an earlier round.
    queue().push(head, i & 0xFF);
    auto used = guest_->reap(0);
    ASSERT_TRUE(used) << i;
    ASSERT_EQ(used->id, head);
    ASSERT_EQ(used->len, i & 0xFF);
  }
  // 65541 completions less one full turn of 65536 leave 5.
  EXPECT_EQ(guest_->usedIndex(0), 5);
}

TEST_F(VirtqueueTest, PushAsksForAnInterruptUnlessSuppressed) {
  start(8);
  guest_->submit(0, {VirtioGuest::in(1)});
  guest_->submit(0, {VirtioGuest::in(1)});
  // Both chains are taken first, so that the two pushes differ only in the flag set between them.
  auto a = queue().pop();
  auto b = queue().pop();
  EXPECT_TRUE(queue().push(a->head, 1));
  guest_->setAvailFlags(0, 1);  // NO_INTERRUPT
  EXPECT_FALSE(queue().push(b->head, 1));
  // A ring that cannot be read at all still gets its interrupt.
  queue().set(Virtqueue::Register::avail, outsideRAM);
  // The used ring is still in RAM and is written as usual; only the flags are unreadable, which
  // counts as no suppression. push does not check that head 0 is outstanding.
  EXPECT_TRUE(queue().push(0, 0));
}

TEST_F(VirtqueueTest, EventIndexInterruptsExactlyWhenUsedEventIsPassed) {
  start(8, VirtioFeature::eventIdx);
  for (int i = 0; i < 4; ++i) guest_->submit(0, {VirtioGuest::in(1)});
  guest_->setUsedEvent(0, 2);
  std::vector<bool> wanted;
  // One push per round moves the used index by one, so each round tests a single step. The third
  // goes from 2 to 3 and gives 3 - 2 - 1 = 0, below the step of 1; the fourth gives 1 and stays
  // quiet.
  for (int i = 0; i < 4; ++i) {
    auto chain = queue().pop();
    ASSERT_TRUE(chain);
    // The device publishes how far it has read.
    EXPECT_EQ(memory().load<uint16_t>(guest_->rings(0).used + 4 + 8 * 8), i + 1);
    wanted.push_back(queue().push(chain->head, 0));
  }
  // used_event 2: the interrupt comes when the used index moves past 2.
  EXPECT_THAT(wanted, ElementsAre(false, false, true, false));
}

TEST_F(VirtqueueTest, ChainReadStopsAtLimitAtEmptyAndUnreachableSegments) {
  start(8);
  std::vector<uint8_t> ten(10);
  for (int i = 0; i < 10; ++i) ten[i] = static_cast<uint8_t>(i);
  uint64_t d = machine_.heap().alloc(32);
  // Each byte holds its own offset, so data read across two adjoining segments counts up without a
  // break.
  for (int i = 0; i < 20; ++i) memory().store<uint8_t>(d + i, static_cast<uint8_t>(i));
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    int64_t limit;
    size_t want;
  };
  // The first case takes 10 bytes and then 6 of the second segment. In the last, only 4 of the 8
  // bytes lie in RAM and none are copied: a segment is taken only if the whole piece wanted from
  // it can be reached.
  std::vector<Case> cases = {
      {"limit inside the second", {{d, 10, false}, {d + 10, 10, false}}, 16, 16},
      {"zero-length first", {{d, 0, false}, {d, 10, false}}, 16, 0},
      {"writable skipped", {{d, 4, true}, {d, 10, false}}, 16, 10},
      {"unreachable second", {{d, 10, false}, {outsideRAM, 10, false}}, 64, 10},
      {"segment past the end of RAM", {{Layout::ram + (16 << 20) - 4, 8, false}}, 64, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain{0, c.segments};
    auto bytes = chain.read(memory(), c.limit);
    ASSERT_EQ(bytes.size(), c.want);
    for (size_t i = 0; i < bytes.size() && c.segments[0].len > 0; ++i) {
      if (c.segments[0].writable) break;
      EXPECT_EQ(bytes[i], i);
    }
  }
}

TEST_F(VirtqueueTest, ChainWriteSkipsWritableSpaceAndStopsAtUnreachable) {
  start(8);
  uint64_t d = machine_.heap().alloc(64);
  std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  // Writable space is 4 + 8 = 12 bytes; the readable segment between counts neither towards the
  // skip nor towards the copy.
  Chain chain{0, {{d, 4, true}, {d + 100, 3, false}, {d + 16, 8, true}}};
  EXPECT_EQ(chain.write(memory(), bytes, 4), 6);  // skip = first segment's length
  EXPECT_EQ(memory().load<uint32_t>(d), 0u);
  EXPECT_EQ(memory().load<uint8_t>(d + 16), 1u);
  EXPECT_EQ(memory().load<uint8_t>(d + 21), 6u);
  EXPECT_EQ(chain.write(memory(), bytes, 2), 6);  // 2 into the first, 4 into the third
  // Bytes 1 and 2 fill the last two places of the first segment, so the third segment now begins
  // with 3.
  EXPECT_EQ(memory().load<uint8_t>(d + 2), 1u);
  EXPECT_EQ(memory().load<uint8_t>(d + 16), 3u);
  Chain broken{0, {{d, 2, true}, {outsideRAM, 8, true}, {d + 16, 8, true}}};
  // Copying ends at the unreachable segment although the one after it is in RAM, so the count
  // returned stands for an unbroken run from the start of the bytes.
  EXPECT_EQ(broken.write(memory(), bytes, 0), 2);
  // A skip beyond the 12 writable bytes passes every segment and copies nothing.
  EXPECT_EQ(chain.write(memory(), bytes, 100), 0);
}

}  // namespace
}  // namespace vz
