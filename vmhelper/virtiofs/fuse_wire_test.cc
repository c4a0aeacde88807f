// The FUSE message layer's pure parts: error and flag translation, the
// request cursor, the INIT answer and the opcode set.
#include "vmhelper/virtiofs/fuse_wire.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "testing/virtio_guest/fuse_messages.h"

namespace vz {
namespace {

using qmtest::FuseBody;
using qmtest::leAt;

// Darwin and Linux agree on low numbers such as 1, 2, 13 and 34, but 11 and 35 trade places, so a
// table that copied unlisted numbers through would confuse a deadlock with a retry. Numbers
// outside the table, including 0 and negative ones, come out as 5 (EIO).
TEST(FuseWireTest, DarwinErrorNumbersBecomeLinuxOnes) {
  struct Case {
    int32_t darwin, linux;
  } cases[] = {
      {1, 1},    {2, 2},   {13, 13},  {34, 34},  {11, 35}, {35, 11}, {45, 95},  {60, 110}, {62, 40},
      {63, 36},  {66, 39}, {69, 122}, {70, 116}, {77, 37}, {78, 38}, {84, 75},  {89, 125}, {93, 61},
      {102, 95}, {0, 5},   {-1, 5},   {36, 5},   {40, 5},  {103, 5}, {1000, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(linuxErrno(c.darwin), c.linux) << c.darwin;
}

TEST(FuseWireTest, HostErrorNumbersPassUnchangedButNeverAsSuccess) {
  EXPECT_EQ(hostErrno(ELOOP), ELOOP);
  EXPECT_EQ(hostErrno(ESTALE), ESTALE);
  // An error field of 0 means success in a FUSE reply, so a failure that left errno at 0 must
  // still turn into an error.
  EXPECT_EQ(hostErrno(0), EIO);
}

// Linux O_SYNC (0x101000) contains the O_DSYNC bit (0x1000), so the two need separate rows: the
// full pair must give 0x80 alone, without the 0x400000 that 0x1000 gives by itself.
TEST(FuseWireTest, OpenFlagsKeepAccessModeAndTranslateTheListedBits) {
  struct Case {
    uint32_t linux;
    int32_t darwin;
    int32_t host;
  } cases[] = {
      {0, 0, O_RDONLY},
      {1, 1, O_WRONLY},
      {2, 2, O_RDWR},
      {0x400 | 2, 0x8 | 2, O_APPEND | O_RDWR},
      {0x200 | 1, 0x400 | 1, O_TRUNC | O_WRONLY},
      {0x80, 0x800, O_EXCL},
      {0x101000, 0x80, O_SYNC},
      {0x1000, 0x400000, O_DSYNC},
      // Creation, non-blocking, directory, no-follow, close-on-exec, direct,
      // no-atime, large-file and path bits are the caller's business.
      {0x40 | 0x800 | 0x10000 | 0x20000 | 0x80000 | 0x4000 | 0x40000 | 0x8000 | 0x200000, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linuxToDarwinOpenFlags(c.linux), c.darwin) << std::hex << c.linux;
    EXPECT_EQ(openFlags(c.linux), c.host) << std::hex << c.linux;
  }
}

TEST(FuseWireTest, ReaderYieldsZeroPastTheEndAndKeepsAdvancing) {
  // Ten bytes in all: the u64 takes eight, leaving two for the reads that follow.
  std::vector<uint8_t> data = FuseBody().u32(0x11223344).u32(5).zeros(2).bytes();
  Reader r(data, 0);
  EXPECT_EQ(r.u64(), 0x0000000511223344u);
  EXPECT_EQ(r.u32(), 0u);  // two bytes left: too few
  // A short read still moves the cursor by its full width, 8 to 12 and then 16, so later fields
  // keep their offsets and read as zero too.
  EXPECT_EQ(r.offset(), 12u);
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_EQ(r.offset(), 16u);
}

TEST(FuseWireTest, ReaderNamesNeedTheirZeroAndRepairBrokenText) {
  // The literals are split because b is a hex digit and would otherwise be taken into the escape
  // before it. The lone 0xFF byte is not valid UTF-8 and comes back as U+FFFD.
  std::vector<uint8_t> data = FuseBody()
                                  .name(
                                      "a\xff"
                                      "b")
                                  .name("")
                                  .raw({'c', 'd'})
                                  .bytes();
  Reader r(data, 0);
  EXPECT_EQ(r.name(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(r.name(), "");
  // Unlike the integer reads, a failed name leaves the cursor where it was.
  size_t before = r.offset();
  EXPECT_EQ(r.name(), std::nullopt);  // "cd" has no terminating zero
  EXPECT_EQ(r.offset(), before);
  Reader past(data, data.size() + 8);
  EXPECT_EQ(past.name(), std::nullopt);
}

TEST(FuseWireTest, InitAnswersVersion731WithTheOfferedFlagsOnly) {
  std::vector<uint8_t> body = FuseBody().u32(7).u32(38).u32(4 << 20).u32(0xFFFFFFFF).bytes();
  Reader r(body, 0);
  auto out = initReply(r);
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(leAt(out, 0, 4), 7u);
  EXPECT_EQ(leAt(out, 4, 4), 31u);
  // The read-ahead is the smaller of the offer and 1 MiB: 4 MiB is cut here, while 4096 passes
  // unchanged below.
  EXPECT_EQ(leAt(out, 8, 4), 1u << 20);
  // With every bit offered, the answer shows the full set the device is willing to grant.
  EXPECT_EQ(leAt(out, 12, 4), 0x00C4F029u);
  EXPECT_EQ(leAt(out, 16, 2), 64u);
  EXPECT_EQ(leAt(out, 18, 2), 48u);
  EXPECT_EQ(leAt(out, 20, 4), 1u << 20);
  EXPECT_EQ(leAt(out, 24, 4), 1u);
  // 256 pages of 4096 bytes make up the 1 MiB maximum write.
  EXPECT_EQ(leAt(out, 28, 2), 256u);
  for (size_t i = 30; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;

  std::vector<uint8_t> some = FuseBody().u32(7).u32(26).u32(4096).u32(0x1 | 0x2 | 0x8).bytes();
  Reader r2(some, 0);
  auto out2 = initReply(r2);
  EXPECT_EQ(leAt(out2, 8, 4), 4096u);
  EXPECT_EQ(leAt(out2, 12, 4), 0x1u | 0x8u);  // 0x2 (POSIX_LOCKS) is not granted
}

TEST(FuseWireTest, OpcodeSetHasTheThirtyNineOperations) {
  int known = 0;
  for (uint32_t op = 0; op < 256; ++op) {
    if (auto f = fuseOp(op)) {
      ++known;
      // The enumerators carry the wire numbers, so converting one back must give the opcode it
      // came from.
      EXPECT_EQ(static_cast<uint32_t>(*f), op);
    }
  }
  EXPECT_EQ(known, 39);
  for (uint32_t op : {0u, 7u, 19u, 31u, 32u, 33u, 37u, 39u, 40u, 41u, 48u, 49u, 51u}) {
    EXPECT_FALSE(fuseOp(op)) << op;
  }
}

TEST(FuseWireTest, RepliesCarryLengthErrorAndUnique) {
  std::vector<uint8_t> payload{1, 2, 3};
  auto ok = fuseReply(0x1122334455667788, payload);
  // The length counts the 16-byte header as well: 16 + 3 = 19.
  EXPECT_EQ(qmtest::replyLen(ok), 19u);
  EXPECT_EQ(qmtest::replyError(ok), 0);
  EXPECT_EQ(qmtest::replyUnique(ok), 0x1122334455667788u);
  auto failed = fuseErrorReply(9, ENOSYS);
  EXPECT_EQ(failed.size(), 16u);
  // The error travels negated, so ENOSYS (38) is sent as -38 with no payload.
  EXPECT_EQ(qmtest::replyError(failed), -38);
}

}  // namespace
}  // namespace vz
