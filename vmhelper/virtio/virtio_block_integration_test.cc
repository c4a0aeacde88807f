// The block device on temporary image files, driven through the guest driver.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/hv/scripted.h"
#include "testing/temp_dir.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/monitor/vmm_layout.h"
#include "vmhelper/virtio/virtio_block.h"

namespace vz {
namespace {

using qmtest::GuestMachine;
using qmtest::VirtioGuest;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A guest address the machine's memory does not resolve, so a segment placed here is one the
// device cannot reach.
constexpr uint64_t outsideRAM = 0x1000;

// The 16 bytes that begin a block request, little-endian: type in 0-3, zeros in 4-7, sector in
// 8-15. Sectors are 512 bytes, so sector 3 means byte 1536 of the image.
std::vector<uint8_t> header(uint32_t type, uint64_t sector) {
  auto h = le32(type);
  append(h, le32(0));
  append(h, le64(sector));
  return h;
}

// A discard or write-zeroes request of one range, with its status byte.
uint16_t submitRange(VirtioGuest& g, uint32_t type, uint64_t sector, uint32_t count,
                     uint32_t flags = 0) {
  auto range = header(type, 0);
  append(range, le64(sector));
  append(range, le32(count));
  append(range, le32(flags));
  return g.submit(0, {VirtioGuest::out(range), VirtioGuest::in(1)});
}

// Byte i is seed + 7i modulo 256. As 7 is odd, the values repeat after 256 bytes, so a
// sector-aligned piece of an image equals the start of the same pattern: pattern(512, 3) matches
// any untouched sector of an image.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// Member order matters: machine_ is built on hv_ and must be declared after it, and disk_ is
// released first on teardown. The image lives in dir_, which goes last.
class VirtioBlockTest : public ::testing::Test {
 protected:
  // Creates or truncates the file and fills it with pattern(size, 3), which the tests later
  // rebuild to tell untouched bytes from changed ones.
  std::string image(uint64_t size, const std::string& name = "disk.img") {
    std::string path = dir_.Join(name);
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    auto bytes = pattern(size, 3);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(size));
    ::close(fd);
    return path;
  }
  // Opens the image, adds the device to the machine and brings the guest driver up, so the caller
  // can submit at once. disk_ keeps a reference of its own to the device.
  VirtioGuest& start(const std::string& path, bool readOnly = false,
                     const std::string& serial = "disk") {
    auto disk = VirtioBlock::open(path, readOnly, serial);
    EXPECT_TRUE(disk.has_value());
    disk_ = *disk;
    auto& g = machine_.add(disk_);
    g.start();
    return g;
  }
  // Submits, notifies and waits; the used length.
  uint32_t run(VirtioGuest& g, uint16_t head) {
    // Only one request may be outstanding here, because the next used element is taken to be the
    // one for head. When none arrives the result is ~0u, which matches no length a test expects.
    g.notify(0);
    auto used = g.waitUsed(0);
    EXPECT_TRUE(used);
    if (!used) return ~0u;
    EXPECT_EQ(used->id, head);
    return used->len;
  }
  // Reads through a descriptor of its own, so it shows what reached the file and not what the
  // device would answer. A range that runs past the file's end fails the expectation.
  std::vector<uint8_t> fileBytes(const std::string& path, uint64_t offset, size_t n) {
    std::vector<uint8_t> out(n);
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, out.data(), n, static_cast<off_t>(offset)), static_cast<ssize_t>(n));
    ::close(fd);
    return out;
  }
  // index counts the chain's buffers from 0, header included: header, data, status puts the status
  // at 2, and a request without data has it at 1.
  uint8_t status(VirtioGuest& g, uint16_t head, size_t index) {
    return g.buffer(0, head, index).back();
  }

  qmtest::TempDir dir_;
  hv::ScriptedHypervisor hv_;
  GuestMachine machine_{hv_, 16 << 20};
  std::shared_ptr<VirtioBlock> disk_;
};

TEST_F(VirtioBlockTest, CapacityFeaturesAndOpenFailure) {
  // 1 MiB is 2048 sectors of 512 bytes. The other offsets are fields of the virtio block
  // configuration: 12 the segment limit, 20 the block size, 36 the largest discard in sectors, 44
  // the discard alignment, where 8 sectors are 4096 bytes.
  auto& g = start(image(1 << 20));
  EXPECT_EQ(g.deviceConfig(0, 8), 2048u);
  EXPECT_EQ(g.deviceConfig(12, 4), 126u);
  EXPECT_EQ(g.deviceConfig(20, 4), 512u);
  EXPECT_EQ(g.deviceConfig(36, 4), 0x400000u);
  EXPECT_EQ(g.deviceConfig(44, 4), 8u);
  // Bits 2, 6, 9, 13, 14 and 28: segment limit, block size, flush, discard, write-zeroes and
  // indirect descriptors.
  EXPECT_EQ(g.deviceFeatures() & 0xFFFFFFFF, 0x10006244u);

  // 1000 bytes hold one whole sector; the other 488 bytes are not offered to the guest.
  auto small = VirtioBlock::open(image(1000, "small.img"), true, "seed");
  ASSERT_TRUE(small);
  EXPECT_EQ((*small)->sectors(), 1u);
  // Bits 2, 5, 6 and 9. Opened read-only, the device offers bit 5 (read-only) and neither discard
  // nor write-zeroes.
  EXPECT_EQ((*small)->features(), 0x264u);

  auto missing = VirtioBlock::open(dir_.Join("missing.img"), false, "disk");
  ASSERT_FALSE(missing);
  EXPECT_EQ(describe(missing.error()),
            "open " + dir_.Join("missing.img") + ": No such file or directory");
}

TEST_F(VirtioBlockTest, WritesAndReadsTheImageAcrossSegments) {
  std::string path = image(1 << 20);
  auto& g = start(path);
  // Header and the first data bytes share one readable segment.
  auto first = header(VirtioBlock::out, 3);
  // Nine sectors, written from sector 3 on: bytes 1536 to 6143 of the image. The first segment
  // carries 16 + 512 bytes, so the device must split header from data by byte count and not by
  // segment.
  auto data = pattern(4096 + 512, 100);
  first.insert(first.end(), data.begin(), data.begin() + 512);
  uint16_t w =
      g.submit(0, {VirtioGuest::out(first), VirtioGuest::out({data.begin() + 512, data.end()}),
                   VirtioGuest::in(1)});
  // The used length counts bytes the device wrote into guest memory. For a write that is the
  // status byte alone.
  EXPECT_EQ(run(g, w), 1u);
  EXPECT_EQ(status(g, w, 2), VirtioBlock::ok);
  EXPECT_EQ(fileBytes(path, 3 * 512, data.size()), data);

  uint16_t r = g.submit(0,
                        {VirtioGuest::out(header(VirtioBlock::in, 3)), VirtioGuest::in(1024),
                         VirtioGuest::in(3584), VirtioGuest::in(1)},
                        /*asIndirect=*/true);
  // 1024 + 3584 data bytes and the status byte. The read is split at another point than the write
  // was, so the two halves are joined before comparing.
  EXPECT_EQ(run(g, r), 4609u);
  EXPECT_EQ(status(g, r, 3), VirtioBlock::ok);
  auto a = g.buffer(0, r, 1), b = g.buffer(0, r, 2);
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(a, data);

  uint16_t f = g.submit(0, {VirtioGuest::out(header(VirtioBlock::flush, 0)), VirtioGuest::in(1)});
  EXPECT_EQ(run(g, f), 1u);
  EXPECT_EQ(status(g, f, 1), VirtioBlock::ok);
  EXPECT_TRUE(machine_.waitIntx(1));
}

TEST_F(VirtioBlockTest, RequestFaultsBecomeStatuses) {
  std::string path = image(1 << 20);
  auto& g = start(path);
  struct Case {
    const char* name;
    std::vector<VirtioGuest::Buffer> buffers;
    uint32_t used;
    uint8_t status;
  };
  // Each used length is 1, the status byte alone. Sector 2047 is the last, so a 4096-byte read has
  // only 512 bytes left; sector 2048 is the first past the end. Sector 2^55 times 512 is 2^64,
  // which wraps to offset 0 in 64 bits and would look valid if only the product were checked. A
  // discard with no ranges has nothing to do and succeeds.
  std::vector<Case> cases = {
      {"read past the last sector",
       {VirtioGuest::out(header(VirtioBlock::in, 2047)), VirtioGuest::in(4096), VirtioGuest::in(1)},
       1,
       VirtioBlock::ioerr},
      {"write past the end",
       {VirtioGuest::out(header(VirtioBlock::out, 2048)), VirtioGuest::out(pattern(512, 1)),
        VirtioGuest::in(1)},
       1,
       VirtioBlock::ioerr},
      {"sector whose offset overflows",
       {VirtioGuest::out(header(VirtioBlock::in, uint64_t{1} << 55)), VirtioGuest::in(512),
        VirtioGuest::in(1)},
       1,
       VirtioBlock::ioerr},
      {"type not served",
       {VirtioGuest::out(header(2, 0)), VirtioGuest::in(1)},
       1,
       VirtioBlock::unsupp},
      {"discard header only",
       {VirtioGuest::out(header(VirtioBlock::discard, 0)), VirtioGuest::in(1)},
       1,
       VirtioBlock::ok},
  };
  // One device takes the cases in turn, so a refused request must leave the queue able to serve
  // the next.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t head = g.submit(0, c.buffers);
    EXPECT_EQ(run(g, head), c.used);
    // The status buffer is the last of the chain, whether or not data buffers come before it.
    EXPECT_EQ(status(g, head, c.buffers.size() - 1), c.status);
  }
  // Too many sectors in one discard.
  uint16_t d = submitRange(g, VirtioBlock::discard, 0, 0x400001);
  // 0x400001 sectors is one more than the limit of 0x400000 the configuration announces.
  EXPECT_EQ(run(g, d), 1u);
  EXPECT_EQ(status(g, d, 1), VirtioBlock::ioerr);
  // Nothing was written by any of them.
  EXPECT_EQ(fileBytes(path, 0, 1 << 20), pattern(1 << 20, 3));
}

TEST_F(VirtioBlockTest, ChainsWithoutHeaderOrStatusCompleteEmpty) {
  // With nowhere to put a status, or no complete header to act on, the device can only hand the
  // chain back with length 0. That zero is how the guest learns that no status was written.
  auto& g = start(image(1 << 20));
  uint16_t noStatus = g.submit(0, {VirtioGuest::out(header(VirtioBlock::in, 0))});
  EXPECT_EQ(run(g, noStatus), 0u);
  // Four bytes of a 16-byte header. The status buffer is there, yet it stays untouched.
  uint16_t shortHeader = g.submit(0, {VirtioGuest::out({0, 0, 0, 0}), VirtioGuest::in(1)});
  EXPECT_EQ(run(g, shortHeader), 0u);
  EXPECT_EQ(g.buffer(0, shortHeader, 1)[0], 0);  // no status written
  uint16_t emptyStatus =
      g.submit(0, {VirtioGuest::out(header(VirtioBlock::in, 0)), VirtioGuest::in(0)});
  EXPECT_EQ(run(g, emptyStatus), 0u);
}

TEST_F(VirtioBlockTest, ReadIntoMemoryPastRamKeepsTheEarlierSegments) {
  std::string path = image(1 << 20);
  auto& g = start(path);
  // The chain is laid out by hand because one segment must point outside RAM. Each entry is
  // address, length and whether the device may write to it.
  uint64_t h = machine_.heap().alloc(16);
  auto hb = header(VirtioBlock::in, 0);
  std::memcpy(machine_.memory().pointer(h, 16), hb.data(), 16);
  uint64_t good = machine_.heap().alloc(512);
  uint64_t st = machine_.heap().alloc(1);
  uint16_t head = g.submitSegments(
      0, {{h, 16, false}, {good, 512, true}, {outsideRAM, 512, true}, {st, 1, true}});
  // 512 bytes that arrived plus the status byte; the unreachable segment adds nothing. The error
  // is still reported in the last segment.
  EXPECT_EQ(run(g, head), 513u);
  EXPECT_EQ(g.read(st, 1), std::vector<uint8_t>{VirtioBlock::ioerr});
  EXPECT_EQ(g.read(good, 512), fileBytes(path, 0, 512));
}

TEST_F(VirtioBlockTest, ReadOnlySeedRefusesWritesAndDiscards) {
  std::string path = image(64 * 1024, "seed.img");
  auto& g = start(path, true, "seed");
  uint16_t w = g.submit(0, {VirtioGuest::out(header(VirtioBlock::out, 0)),
                            VirtioGuest::out(pattern(512, 9)), VirtioGuest::in(1)});
  // A refusal is an ordinary completion: the chain comes back with its status byte, and the file
  // stays as it was.
  EXPECT_EQ(run(g, w), 1u);
  EXPECT_EQ(status(g, w, 2), VirtioBlock::ioerr);
  uint16_t z = submitRange(g, VirtioBlock::writeZeroes, 0, 1);
  EXPECT_EQ(run(g, z), 1u);
  EXPECT_EQ(status(g, z, 1), VirtioBlock::ioerr);
  EXPECT_EQ(fileBytes(path, 0, 512), pattern(512, 3));
  uint16_t r = g.submit(
      0, {VirtioGuest::out(header(VirtioBlock::in, 0)), VirtioGuest::in(512), VirtioGuest::in(1)});
  // Reads still work after the refusals: 512 data bytes and the status.
  EXPECT_EQ(run(g, r), 513u);
  EXPECT_EQ(g.buffer(0, r, 1), pattern(512, 3));
}

TEST_F(VirtioBlockTest, GetIDCopiesTheSerialIntoTheFirstBuffer) {
  auto& g = start(image(4096), false, "disk");
  uint16_t full = g.submit(0, {VirtioGuest::out(header(VirtioBlock::getID, 0)), VirtioGuest::in(20),
                               VirtioGuest::in(1)});
  // The serial field is 20 bytes wide, so "disk" is followed by 16 zeros; with the status byte
  // that makes 21.
  EXPECT_EQ(run(g, full), 21u);
  std::vector<uint8_t> want(20, 0);
  std::memcpy(want.data(), "disk", 4);
  EXPECT_EQ(g.buffer(0, full, 1), want);
  uint16_t small = g.submit(
      0, {VirtioGuest::out(header(VirtioBlock::getID, 0)), VirtioGuest::in(2), VirtioGuest::in(1)});
  // A buffer shorter than the field takes what fits: 2 bytes of the serial and the status.
  EXPECT_EQ(run(g, small), 3u);
  EXPECT_THAT(g.buffer(0, small, 1), ElementsAreArray({'d', 'i'}));
}

class VirtioBlockZeroTest : public VirtioBlockTest {
 protected:
  uint16_t zeroRange(VirtioGuest& g, uint32_t type, uint64_t sector, uint32_t count) {
    return submitRange(g, type, sector, count, 1);  // unmap: ignored
  }
  // The offset of the first hole at or after offset, or the file's end.
  off_t hole(const std::string& path, off_t offset) {
    int fd = ::open(path.c_str(), O_RDONLY);
    // SEEK_HOLE treats the end of a file as a hole, so a file without real holes, or on a file
    // system that does not report them, gives its size.
    off_t at = lseek(fd, offset, SEEK_HOLE);
    ::close(fd);
    return at;
  }
};

TEST_F(VirtioBlockZeroTest, UnalignedRangesAreZeroFilledAlignedOnesBecomeHoles) {
  std::string path = image(1 << 20);
  auto& g = start(path);
  // Sector 1 is bytes 512 to 1023, inside the first 4096-byte block. Its neighbours in that block
  // must survive, so it has to be overwritten with zeros.
  uint16_t one = zeroRange(g, VirtioBlock::writeZeroes, 1, 1);
  EXPECT_EQ(run(g, one), 1u);
  EXPECT_EQ(status(g, one, 1), VirtioBlock::ok);
  EXPECT_EQ(fileBytes(path, 512, 512), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(fileBytes(path, 0, 512), pattern(512, 3));
  const auto original = pattern(1 << 20, 3);
  auto originalAt = [&](size_t offset, size_t n) {
    return std::vector<uint8_t>(original.begin() + offset, original.begin() + offset + n);
  };
  EXPECT_EQ(fileBytes(path, 1024, 16), originalAt(1024, 16));
  EXPECT_EQ(hole(path, 0), 1 << 20) << "a sub-block range must not punch";

  // Sectors 8 to 23 are bytes 4096 to 12287, exactly two 4096-byte blocks.
  uint16_t aligned = zeroRange(g, VirtioBlock::discard, 8, 16);
  EXPECT_EQ(run(g, aligned), 1u);
  EXPECT_EQ(status(g, aligned, 1), VirtioBlock::ok);
  EXPECT_EQ(fileBytes(path, 4096, 8192), std::vector<uint8_t>(8192, 0));
  EXPECT_EQ(fileBytes(path, 12288, 8), originalAt(12288, 8));
  // Where the file system keeps holes, the range is one now.
  if (hole(path, 0) != 1 << 20) {
    EXPECT_EQ(hole(path, 0), 4096);
    int fd = ::open(path.c_str(), O_RDONLY);
    // Data must resume right at the range's end, which shows that the hole is not too long.
    EXPECT_EQ(lseek(fd, 4096, SEEK_DATA), 12288);
    ::close(fd);
  }

  // A range that straddles blocks: zeros at both ends, the middle released.
  uint16_t mixed = zeroRange(g, VirtioBlock::writeZeroes, 30, 20);
  // Sectors 30 to 49 are bytes 15360 to 25599. The whole blocks inside are 16384 to 24575; 1024
  // bytes remain at either end. Sectors 29 and 50 lie just outside and must keep their content.
  EXPECT_EQ(run(g, mixed), 1u);
  EXPECT_EQ(fileBytes(path, 30 * 512, 20 * 512), std::vector<uint8_t>(20 * 512, 0));
  EXPECT_EQ(fileBytes(path, 29 * 512, 512), originalAt(29 * 512, 512));
  EXPECT_EQ(fileBytes(path, 50 * 512, 512), originalAt(50 * 512, 512));
}

TEST_F(VirtioBlockZeroTest, RangesPastTheDiskAreRefused) {
  std::string path = image(1 << 20);
  auto& g = start(path);
  // 2040 + 9 is 2049, one sector more than the disk has. The part that would fit is not zeroed
  // either.
  uint16_t past = zeroRange(g, VirtioBlock::writeZeroes, 2040, 9);
  EXPECT_EQ(run(g, past), 1u);
  EXPECT_EQ(status(g, past, 1), VirtioBlock::ioerr);
  // The range starts at byte 2^64 - 512, and adding its 4096 bytes wraps to 3584. An end computed
  // that way would seem to lie on the disk.
  uint16_t huge = zeroRange(g, VirtioBlock::discard, (uint64_t{1} << 55) - 1, 8);
  EXPECT_EQ(run(g, huge), 1u);
  EXPECT_EQ(status(g, huge, 1), VirtioBlock::ioerr);
  EXPECT_EQ(fileBytes(path, 0, 1 << 20), pattern(1 << 20, 3));
}

}  // namespace
}  // namespace vz
