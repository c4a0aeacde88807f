/*
 * Checks GuestMemory against a scripted hypervisor, which records map and unmap calls as text and
 * fails a chosen call on request. Many tests build and map RAM through makeMemory, then read,
 * write or discard, and compare the bytes, the recorded calls and the logged lines. That first map
 * is recorded too, so later counts start from one. The error texts and alignUp are checked here as
 * well.
 */
#include "vmhelper/monitor/guest_memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/hv/scripted.h"
#include "vmhelper/common/log_test_util.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint64_t MiB = 1 << 20;

// A failed create gives null, which callers catch with ASSERT_TRUE; a failed map is recorded but
// the memory is still returned.
std::unique_ptr<GuestMemory> makeMemory(hv::ScriptedHypervisor& hv, uint64_t size) {
  auto memory = GuestMemory::create(hv, Layout::ram, size);
  EXPECT_TRUE(memory.has_value()) << (memory ? "" : describe(memory.error()));
  if (!memory) return nullptr;
  EXPECT_TRUE((*memory)->map().has_value());
  return std::move(*memory);
}

TEST(ErrorTexts, DescribeAsLogged) {
  // The cast is needed because 0xfae94001 is too large for a positive int32_t; the code is held as
  // a negative number and printed through uint32_t.
  EXPECT_EQ(HVError({"hv_vm_map RAM", static_cast<int32_t>(0xfae94001)}).description(),
            "hv_vm_map RAM: 0xfae94001");
  EXPECT_EQ(HVError({"run", 5}).description(), "run: 0x00000005");
  EXPECT_EQ(SysError("open edk2-vars", ENOENT).description,
            "open edk2-vars: No such file or directory");
  EXPECT_EQ(describe(VMMError{"as given"}), "as given");
  EXPECT_EQ(describe(HVError{"hv_gic_create", 1}), "hv_gic_create: 0x00000001");
}

TEST(AlignUp, RoundsToThePowerOfTwo) {
  EXPECT_EQ(alignUp(0x300000, 0x40000), 0x300000u);
  EXPECT_EQ(alignUp(1, 0x40000), 0x40000u);
  EXPECT_EQ(alignUp(0, 4096), 0u);
  EXPECT_EQ(alignUp(4097, 4096), 8192u);
}

TEST(GuestMemoryTest, AssemblesRamFromBlocksAndMapsItOnce) {
  hv::ScriptedHypervisor hv;
  auto memory = makeMemory(hv, 7 * MiB);
  ASSERT_TRUE(memory);
  // The hypervisor's own mappings of the blocks are released: the pages live
  // only inside RAM's range.
  EXPECT_EQ(hv.liveAllocations(), 0u);
  // 7 MiB is three 2 MiB blocks and one of 1 MiB, yet a single map covers them all.
  EXPECT_THAT(hv.memoryCalls(), ElementsAre("map 0x40000000 0x700000 rwx"));
  // Every byte, the short last block included, is usable and starts zeroed.
  for (uint64_t at = Layout::ram; at < Layout::ram + 7 * MiB; at += 0x80000) {
    // The last stop, 0x680000, lies in the short block that begins at 0x600000. A page that
    // appeared at two places would fail this zero check, as each stop stores its address.
    ASSERT_EQ(memory->load<uint64_t>(at), 0u);
    memory->store<uint64_t>(at, at);
  }
  EXPECT_EQ(memory->load<uint64_t>(Layout::ram + 0x680000), Layout::ram + 0x680000);
}

TEST(GuestMemoryTest, AllocationFailureNamesTheCall) {
  hv::ScriptedHypervisor hv;
  hv.failNext(hv::Call::kVmAllocate, hv::kNoResources);
  auto memory = GuestMemory::create(hv, Layout::ram, 4 * MiB);
  ASSERT_FALSE(memory.has_value());
  EXPECT_EQ(describe(memory.error()), "allocating guest memory: hv_vm_allocate");
}

TEST(GuestMemoryTest, MapRefusalIsAnHVError) {
  hv::ScriptedHypervisor hv;
  auto memory = GuestMemory::create(hv, Layout::ram, 2 * MiB);
  ASSERT_TRUE(memory);
  hv.failNext(hv::Call::kVmMap, hv::kDenied);
  auto mapped = (*memory)->map();
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().description(), "hv_vm_map RAM: 0xfae94007");
}

TEST(GuestMemoryTest, AccessIsLittleEndianUnalignedAndBoundsChecked) {
  hv::ScriptedHypervisor hv;
  auto memory = makeMemory(hv, 2 * MiB);
  ASSERT_TRUE(memory);
  uint64_t last = Layout::ram + 2 * MiB;
  memory->store<uint32_t>(Layout::ram + 1, 0x11223344);
  // The bytes from offset 1 are 44 33 22 11, so the two at offset 2 are 33 22 and load as 0x2233.
  EXPECT_EQ(memory->host()[1], 0x44);
  EXPECT_EQ(memory->host()[4], 0x11);
  EXPECT_EQ(memory->load<uint16_t>(Layout::ram + 2), 0x2233u);

  memory->store<uint16_t>(last - 2, 0xBEEF);
  EXPECT_EQ(memory->load<uint16_t>(last - 2), 0xBEEFu);
  // A four-byte value at the last two bytes reaches past RAM.
  EXPECT_EQ(memory->load<uint32_t>(last - 2), std::nullopt);
  // A store that does not fit changes nothing, not even the two bytes that lie in RAM.
  memory->store<uint32_t>(last - 2, 0);
  EXPECT_EQ(memory->load<uint16_t>(last - 2), 0xBEEFu);

  EXPECT_EQ(memory->load<uint8_t>(Layout::ram - 1), std::nullopt);
  EXPECT_EQ(memory->load<uint8_t>(last), std::nullopt);
  EXPECT_EQ(memory->pointer(Layout::ram, -1), nullptr);
  EXPECT_EQ(memory->pointer(Layout::ram, 2 * MiB + 1), nullptr);
  // An empty range may start right at the end of RAM, though no byte there can be loaded.
  EXPECT_EQ(memory->pointer(last, 0), memory->host() + 2 * MiB);
  // The sum UINT64_MAX + 2 wraps to 1, so a check of the end alone would miss this range.
  EXPECT_EQ(memory->pointer(UINT64_MAX, 2), nullptr);
  EXPECT_TRUE(memory->contains(last - 1));
  EXPECT_FALSE(memory->contains(last));
}

struct DiscardCase {
  const char* name;
  uint64_t size;    // RAM
  uint64_t offset;  // from the base of RAM
  uint64_t length;
  bool given;
  uint64_t firstBlock;  // offset of the first block given back
  uint64_t blocks;
};

TEST(GuestMemoryTest, DiscardGivesBackWholeBlocksOnly) {
  // Blocks are 2 MiB, counted from the base of RAM. A discard from 1 to 5 MiB holds just one whole
  // block, 2 to 4 MiB. A range that leaves RAM is refused outright, even where it covers a whole
  // block, as 6 to 10 MiB of 8 does. The offset 0 - 2 MiB wraps, and adding the base wraps it back
  // to 0x3FE00000, below RAM.
  const DiscardCase cases[] = {
      {"whole block", 8 * MiB, 2 * MiB, 2 * MiB, true, 2 * MiB, 1},
      {"4 MiB from 1 MiB past a boundary", 8 * MiB, 1 * MiB, 4 * MiB, true, 2 * MiB, 1},
      {"two blocks", 8 * MiB, 0, 4 * MiB, true, 0, 2},
      {"less than a block", 8 * MiB, 0, 2 * MiB - 1, false, 0, 0},
      {"short last block of odd RAM", 7 * MiB, 6 * MiB, 1 * MiB, false, 0, 0},
      {"past the end of RAM", 8 * MiB, 6 * MiB, 4 * MiB, false, 0, 0},
      {"below RAM", 8 * MiB, 0 - 2 * MiB, 4 * MiB, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hv::ScriptedHypervisor hv;
    auto memory = makeMemory(hv, c.size);
    ASSERT_TRUE(memory);
    for (uint64_t at = 0; at < c.size; at += MiB) memory->store<uint8_t>(Layout::ram + at, 0xAA);

    EXPECT_EQ(memory->discard(Layout::ram + c.offset, c.length), c.given);
    for (uint64_t at = 0; at < c.size; at += MiB) {
      bool inside = c.given && at >= c.firstBlock && at < c.firstBlock + c.blocks * 2 * MiB;
      EXPECT_EQ(memory->load<uint8_t>(Layout::ram + at), inside ? 0 : 0xAA) << "at " << at;
    }
    // One call is the first map; a discard adds one unmap and one map, even for two adjoining
    // blocks.
    EXPECT_EQ(hv.memoryCalls().size(), c.given ? 3u : 1u);
    EXPECT_EQ(hv.liveAllocations(), 0u);
  }
}

TEST(GuestMemoryTest, DiscardRefusesWrappingRanges) {
  hv::ScriptedHypervisor hv;
  auto memory = makeMemory(hv, 4 * MiB);
  ASSERT_TRUE(memory);
  // This address plus one 2 MiB block is exactly 2^64, so adding a block to it wraps to 0. The
  // second range wraps as well and would end at ram - 1.
  EXPECT_FALSE(memory->discard(0xFFFFFFFFFFE00000ull, 1));
  EXPECT_FALSE(memory->discard(Layout::ram, UINT64_MAX));
  EXPECT_EQ(hv.memoryCalls().size(), 1u);
}

TEST(GuestMemoryTest, DiscardUnmapsAndMapsTheRangeBack) {
  hv::ScriptedHypervisor hv;
  auto memory = makeMemory(hv, 8 * MiB);
  ASSERT_TRUE(memory);
  ASSERT_TRUE(memory->discard(Layout::ram + 2 * MiB, 4 * MiB));
  EXPECT_THAT(hv.memoryCalls(),
              ElementsAre("map 0x40000000 0x800000 rwx", "unmap 0x40200000 0x400000",
                          "map 0x40200000 0x400000 rwx"));
}

TEST(GuestMemoryTest, OnlyTheFirstGiveBackFailureIsLogged) {
  test::HelperLog log;
  hv::ScriptedHypervisor hv;
  auto memory = makeMemory(hv, 8 * MiB);
  ASSERT_TRUE(memory);
  // The two discards fail in different calls and on different blocks, yet just the first adds a
  // line.
  hv.failNext(hv::Call::kVmUnmap, hv::kError);
  EXPECT_FALSE(memory->discard(Layout::ram, 2 * MiB));
  hv.failNext(hv::Call::kVmAllocate, hv::kNoResources);
  EXPECT_FALSE(memory->discard(Layout::ram + 2 * MiB, 2 * MiB));
  EXPECT_THAT(log.lines(),
              ElementsAre("memory: could not give back a block the guest reported free: "
                          "hv_vm_unmap of 2097152 bytes at 0x40000000: unmap: 0xfae94001"));
}

TEST(GuestMemoryTest, BlockReplacementFailureMapsBackAndLogs) {
  test::HelperLog log;
  hv::ScriptedHypervisor hv;
  auto memory = makeMemory(hv, 8 * MiB);
  ASSERT_TRUE(memory);
  memory->store<uint8_t>(Layout::ram + 4 * MiB, 7);
  // The second of two blocks cannot be replaced: it keeps its contents, and the
  // range is in the guest again.
  std::string lost;
  memory->setLost([&](const std::string& why) { lost = why; });
  hv.failNext(hv::Call::kVmAllocate, hv::kNoResources);
  EXPECT_FALSE(memory->discard(Layout::ram + 4 * MiB, 2 * MiB));
  EXPECT_EQ(memory->load<uint8_t>(Layout::ram + 4 * MiB), 7);
  // The last call puts the range back, so the guest can go on using it and the lost callback stays
  // silent.
  EXPECT_EQ(hv.memoryCalls().back(), "map 0x40400000 0x200000 rwx");
  EXPECT_TRUE(lost.empty());
  EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("giving back 2097152 bytes at 0x40400000 "
                                                 "(hv_vm_allocate)")));
}

TEST(GuestMemoryTest, MapBackFailureLosesTheMemory) {
  test::HelperLog log;
  hv::ScriptedHypervisor hv;
  auto memory = makeMemory(hv, 8 * MiB);
  ASSERT_TRUE(memory);
  std::vector<std::string> lost;
  memory->setLost([&](const std::string& why) { lost.push_back(why); });
  // Armed after makeMemory, whose own map would otherwise use up the failure; here it hits the map
  // that ends the discard.
  hv.failNext(hv::Call::kVmMap, hv::kNoResources);
  EXPECT_FALSE(memory->discard(Layout::ram + 2 * MiB, 2 * MiB));
  EXPECT_THAT(lost, ElementsAre("guest memory at 0x40200000 could not be mapped back after it "
                                "was given back: hv_vm_map: 0xfae94005"));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vz
