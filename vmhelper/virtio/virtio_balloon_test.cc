/*
 * Drives the balloon as a guest driver would, against a scripted hypervisor whose recorded unmap
 * calls show which 2 MiB blocks were given back. The fixture joins hypervisor, machine, device and
 * guest; a test starts the guest, submits buffers of frame numbers or segments of free memory,
 * rings the queue and waits for the used entry before it checks anything, so the worker's effects
 * are visible by then. Queue 0 inflates, queue 1 deflates and queue 2 takes free page reports. Log
 * lines are counted by text, and the frame parser is also checked directly, without a started
 * guest.
 */
#include "vmhelper/virtio/virtio_balloon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/hv/scripted.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/common/log_test_util.h"
#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using qmtest::GuestMachine;
using qmtest::VirtioGuest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t ramFrame = Layout::ram / 4096;

// Encodes count consecutive frame numbers as 4-byte little-endian values, so 256 of them fill
// exactly the 1024 bytes taken from one chain.
std::vector<uint8_t> frames(uint64_t first, uint64_t count) {
  std::vector<uint8_t> out;
  for (uint64_t f = first; f < first + count; ++f) append(out, le32(static_cast<uint32_t>(f)));
  return out;
}

class VirtioBalloonTest : public ::testing::Test {
 protected:
  // Must run before send, since guest_ is null until the machine has taken the device. Passing 0
  // starts a driver that does not accept free page reporting.
  void start(uint64_t extra = VirtioBalloon::fReporting) {
    guest_ = &machine_.add(balloon_);
    guest_->start(extra);
  }
  // Sends the buffers on queue q and waits for the device to finish them.
  void send(int q, const std::vector<VirtioGuest::Buffer>& buffers) {
    uint16_t head = guest_->submit(q, buffers);
    guest_->notify(q);
    // A failed ASSERT here returns from send only, and the calling test goes on.
    auto used = guest_->waitUsed(q);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->id, head);
    EXPECT_EQ(used->len, 0u);
  }
  // The blocks given back so far, as unmap calls.
  std::vector<std::string> unmaps() {
    // The record is never cleared, so each result covers the whole test so far, in call order.
    std::vector<std::string> out;
    for (auto& c : hv_.memoryCalls()) {
      if (c.starts_with("unmap")) out.push_back(c);
    }
    return out;
  }

  test::HelperLog log_;
  // Declared before machine_, which is built on it and must be destroyed first.
  hv::ScriptedHypervisor hv_;
  GuestMachine machine_{hv_, 16 * MiB};
  std::shared_ptr<VirtioBalloon> balloon_ = std::make_shared<VirtioBalloon>();
  VirtioGuest* guest_ = nullptr;
};

TEST_F(VirtioBalloonTest, AFullBlockIsDiscardedOnceAfterItsLastFrame) {
  start();
  const uint64_t block = ramFrame + 2 * 512;  // RAM + 4 MiB
  // A marker inside the block: it has to survive the first 256 frames and read as 0 once the 512th
  // frame has let the block go.
  machine_.memory().store<uint64_t>(Layout::ram + 4 * MiB + 8, 0x1234);
  send(0, {VirtioGuest::out(frames(block, 256))});
  EXPECT_THAT(unmaps(), IsEmpty());
  EXPECT_EQ(machine_.memory().load<uint64_t>(Layout::ram + 4 * MiB + 8), 0x1234u);
  send(0, {VirtioGuest::out(frames(block + 256, 256))});
  EXPECT_THAT(unmaps(), ElementsAre("unmap 0x40400000 0x200000"));
  EXPECT_EQ(machine_.memory().load<uint64_t>(Layout::ram + 4 * MiB + 8), 0u);
  EXPECT_EQ(balloon_->inflatedFrames(), 512u);
  // Inflating the same frames again changes nothing.
  send(0, {VirtioGuest::out(frames(block, 256))});
  EXPECT_EQ(unmaps().size(), 1u);
}

TEST_F(VirtioBalloonTest, RepeatedFramesCountOnceAndDeflateLowersTheBlock) {
  start();
  const uint64_t block = ramFrame + 3 * 512;
  // The second buffer repeats 56 frames of the first, so 256 numbers arrive but only 200 distinct
  // frames count.
  send(0, {VirtioGuest::out(frames(block, 200)), VirtioGuest::out(frames(block, 56))});
  EXPECT_EQ(balloon_->inflatedFrames(), 200u);
  // Frames below RAM or past it are not recorded.
  send(0,
       {VirtioGuest::out(frames(ramFrame - 1, 1)), VirtioGuest::out(frames(ramFrame + 4096, 1))});
  EXPECT_EQ(balloon_->inflatedFrames(), 200u);
  // One frame deflated twice in a chain lowers the count once, from 200 to 199.
  send(1, {VirtioGuest::out(frames(block, 1)), VirtioGuest::out(frames(block, 1))});
  EXPECT_EQ(balloon_->inflatedFrames(), 199u);
  send(1, {VirtioGuest::out(frames(ramFrame + 9 * 512, 4))});  // never inflated
  EXPECT_EQ(balloon_->inflatedFrames(), 199u);
  // 312 more complete the count only when the deflated frame is back.
  send(0, {VirtioGuest::out(frames(block + 200, 256))});
  // Now 199 + 256 + 56 = 511 frames of the block are in, one short, so nothing may be unmapped
  // yet.
  send(0, {VirtioGuest::out(frames(block + 456, 56))});
  EXPECT_THAT(unmaps(), IsEmpty());
  send(0, {VirtioGuest::out(frames(block, 1))});
  EXPECT_THAT(unmaps(), ElementsAre("unmap 0x40600000 0x200000"));
}

TEST(VirtioBalloonFrames, BuffersAreCutAt1024Bytes) {
  hv::ScriptedHypervisor hv;
  GuestMachine machine(hv, 4 * MiB);
  auto& m = machine.memory();
  uint64_t at = machine.heap().alloc(2048);
  auto bytes = frames(7, 300);
  std::memcpy(m.pointer(at, 1200), bytes.data(), 1200);
  // 1030 bytes are cut to 1024, which gives 1024 / 4 = 256 numbers.
  EXPECT_EQ(VirtioBalloon::pfns(Chain{0, {{at, 1030, false}}}, m).size(), 256u);
  // Ten bytes hold two whole numbers; the two bytes left over are dropped.
  auto ten = VirtioBalloon::pfns(Chain{0, {{at, 10, false}}}, m);
  EXPECT_THAT(ten, ElementsAre(7, 8));
  // Numbers are read across segment borders: bytes 08 00 end the first segment and 0B 00 begin the
  // second, which makes 0x000B0008.
  EXPECT_THAT(VirtioBalloon::pfns(Chain{0, {{at, 6, false}, {at + 16, 4, false}}}, m),
              ElementsAre(7, 0xB0008));  // frame 8's low half, frame 11's low half
}

TEST_F(VirtioBalloonTest, FreePageReportsReleaseWholeBlocksAndLogTheFirst) {
  start();
  EXPECT_EQ(log_.count("balloon: the guest reports its free pages"), 1u);
  // 6 MiB is a multiple of 2 MiB, so the 4 MiB range holds exactly two whole blocks and all
  // 4194304 bytes count as released.
  uint64_t at4 = Layout::ram + 6 * MiB;
  uint16_t head = guest_->submitSegments(2, {{at4, static_cast<int64_t>(4 * MiB), true}});
  guest_->notify(2);
  ASSERT_TRUE(guest_->waitUsed(2));
  (void)head;
  auto s = balloon_->status();
  EXPECT_EQ(s.reportedBytes, 4194304u);
  EXPECT_EQ(s.reports, 1u);
  EXPECT_EQ(s.failedBytes, 0u);
  EXPECT_EQ(log_.count("balloon: the guest's first free page report gives back blocks of 4096 KiB"),
            1u);
  // A range smaller than a block cannot be released.
  guest_->submitSegments(2, {{Layout::ram + 12 * MiB, static_cast<int64_t>(MiB), true}});
  guest_->notify(2);
  ASSERT_TRUE(guest_->waitUsed(2));
  s = balloon_->status();
  // The 1 MiB range counts as failed in full, yet the report itself is still counted.
  EXPECT_EQ(s.failedBytes, 1048576u);
  EXPECT_EQ(s.reports, 2u);
  EXPECT_EQ(log_.count("first free page report"), 1u);
}

TEST_F(VirtioBalloonTest, ReportsOfLessThanAPageKeepTheFirstReportOpen) {
  start(0);
  EXPECT_EQ(log_.count("balloon: the guest did not take free page reporting; nothing it frees "
                       "comes back"),
            1u);
  // A report of 2 KiB gets its own log line but does not use up the first-report line, which the 2
  // MiB range below then takes.
  guest_->submitSegments(2, {{Layout::ram + MiB, 2048, false}});
  guest_->notify(2);
  ASSERT_TRUE(guest_->waitUsed(2));
  guest_->submitSegments(2, {{Layout::ram + 2 * MiB, static_cast<int64_t>(2 * MiB), false},
                             {Layout::ram + 8 * MiB, static_cast<int64_t>(4 * MiB), false}});
  guest_->notify(2);
  ASSERT_TRUE(guest_->waitUsed(2));
  // Logs nothing, as the first report of a page or more has been seen; with no whole block inside,
  // it adds nothing to the 6 MiB either.
  guest_->submitSegments(2, {{Layout::ram + MiB, 8192, false}});
  guest_->notify(2);
  ASSERT_TRUE(guest_->waitUsed(2));
  EXPECT_EQ(log_.count("gives back blocks of 2 KiB"), 1u);
  EXPECT_EQ(log_.count("gives back blocks of 2048 KiB"), 1u);
  EXPECT_EQ(log_.count("first free page report"), 2u);
  EXPECT_EQ(balloon_->status().reportedBytes, 6 * MiB);
}

// A guest that restarts its driver, or reports blocks under a page, over and
// over gets a bounded number of lines each, then one saying so.
TEST_F(VirtioBalloonTest, RepeatedStartsAndSmallReportsLogWithinABudget) {
  start(0);
  // With the start above this makes 21 starts, of which four are logged before the closing notice.
  for (int i = 0; i < 20; ++i) {
    guest_->reset();
    guest_->start(0);
  }
  for (int i = 0; i < 20; ++i) {
    guest_->submitSegments(2, {{Layout::ram + MiB, 2048, false}});
    guest_->notify(2);
    ASSERT_TRUE(guest_->waitUsed(2));
  }
  auto bytes = [&] {
    size_t n = 0;
    // The extra 1 per line makes even an empty line change the total.
    for (auto& l : log_.lines()) n += l.size() + 1;
    return n;
  };
  EXPECT_EQ(log_.count("balloon: the guest did not take free page reporting"), 4u);
  EXPECT_EQ(log_.count("balloon: further starts of the guest's driver are not logged"), 1u);
  EXPECT_EQ(log_.count("gives back blocks of 2 KiB"), 4u);
  EXPECT_EQ(log_.count("balloon: further free page reports of blocks under 4 KiB are not logged"),
            1u);
  size_t size = bytes();
  guest_->reset();
  guest_->start(0);
  guest_->submitSegments(2, {{Layout::ram + MiB, 2048, false}});
  guest_->notify(2);
  ASSERT_TRUE(guest_->waitUsed(2));
  // Comparing the whole log's size shows that no line of any wording was added once both budgets
  // were spent.
  EXPECT_EQ(bytes(), size);
  EXPECT_EQ(balloon_->status().reports, 21u);
}

TEST_F(VirtioBalloonTest, ConfigurationTargetAndReset) {
  balloon_->setTarget(300);  // no transport yet: no interrupt
  start();
  for (auto [intid, level] : hv_.spiHistory()) EXPECT_FALSE(level) << intid;
  EXPECT_EQ(guest_->deviceConfig(0, 4), 300u);
  // Offset 21 of the common configuration is the generation, which lets a driver notice that the
  // configuration changed between its reads.
  uint64_t generation = guest_->common(21, 1);
  balloon_->setTarget(512);
  EXPECT_EQ(guest_->deviceConfig(0, 4), 512u);
  EXPECT_EQ(guest_->common(21, 1), generation + 1);
  EXPECT_TRUE(machine_.intx(1));
  // Bit 1 of the ISR status marks a configuration change, as opposed to bit 0 for queue use.
  EXPECT_EQ(guest_->readISR(), 2);

  guest_->writeDeviceConfig(4, 2, 7);  // only a 4-byte write sets actual
  EXPECT_EQ(balloon_->status().actualPages, 0u);
  guest_->writeDeviceConfig(4, 4, 1000);
  EXPECT_EQ(guest_->deviceConfig(4, 4), 1000u);
  guest_->writeDeviceConfig(0, 4, 1);  // num_pages is the host's
  EXPECT_EQ(balloon_->status().targetPages, 512u);

  // Gives the reset something to clear: reset empties the balloon and zeroes actual, but keeps the
  // host's target and the report totals.
  send(0, {VirtioGuest::out(frames(ramFrame + 512, 10))});
  guest_->submitSegments(2, {{Layout::ram + 2 * MiB, static_cast<int64_t>(2 * MiB), false}});
  guest_->notify(2);
  ASSERT_TRUE(guest_->waitUsed(2));
  guest_->reset();
  auto s = balloon_->status();
  EXPECT_EQ(s.actualPages, 0u);
  EXPECT_EQ(s.targetPages, 512u);
  EXPECT_EQ(s.reports, 1u);
  EXPECT_EQ(s.reportedBytes, 2 * MiB);
  EXPECT_EQ(balloon_->inflatedFrames(), 0u);
  guest_->start(VirtioBalloon::fReporting);
  EXPECT_EQ(log_.count("balloon: the guest reports its free pages"), 2u);
}

}  // namespace
}  // namespace vz
