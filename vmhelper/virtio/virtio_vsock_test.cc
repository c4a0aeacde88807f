// The socket device's packet header and host port search.
#include "vmhelper/virtio/virtio_vsock.h"

#include <gtest/gtest.h>

#include <set>

#include "vmhelper/virtio/vsock_packet.h"

namespace vz {
namespace {

TEST(VsockHeaderTest, ReadsAndWritesTheLittleEndianLayout) {
  // Each checked byte pins a field's offset and byte order. The two 64-bit ids take bytes 0 to 15,
  // the ports start at 16 and 20, and bufAlloc starts at 36, so 0x40000 shows its only non-zero
  // byte, 4, at 38.
  VsockHeader h{.srcCID = 0x0102030405060708,
                .dstCID = 3,
                .srcPort = 0xA1A2A3A4,
                .dstPort = 22,
                .len = 5,
                .type = 1,
                .op = 4,
                .flags = 3,
                .bufAlloc = 0x40000,
                .fwdCnt = 0xFFFFFFFF};
  auto wire = h.bytes();
  EXPECT_EQ(wire[0], 0x08);
  EXPECT_EQ(wire[7], 0x01);
  EXPECT_EQ(wire[16], 0xA4);
  EXPECT_EQ(wire[20], 22);
  EXPECT_EQ(wire[24], 5);
  EXPECT_EQ(wire[28], 1);
  EXPECT_EQ(wire[30], 4);
  EXPECT_EQ(wire[32], 3);
  EXPECT_EQ(wire[38], 4);  // 0x40000
  EXPECT_EQ(wire[43], 0xFF);
  EXPECT_EQ(VsockHeader::parse(wire), h);
  // The header is 44 bytes, its last being byte 43, so a buffer one byte short has to be refused.
  EXPECT_FALSE(VsockHeader::parse(std::span(wire).first(43)));
}

// Ports below 1024 are not handed out: a lower start is raised to 1024, and the search goes on
// from 1024 after 0xFFFFFFFF.
TEST(VsockPortTest, SearchSkipsPortsInUseAndWraps) {
  struct Case {
    uint32_t start;
    std::set<uint32_t> taken;
    uint32_t want;
  } cases[] = {
      {1024, {}, 1024},
      {1024, {1024, 1025}, 1026},
      {0, {}, 1024},
      {1023, {1024}, 1025},
      {0xFFFFFFFF, {}, 0xFFFFFFFF},
      {0xFFFFFFFF, {0xFFFFFFFF}, 1024},
      {0xFFFFFFFE, {0xFFFFFFFE, 0xFFFFFFFF, 1024}, 1025},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pickVsockPort(c.start, [&](uint32_t p) { return c.taken.contains(p); }), c.want)
        << "from " << c.start;
  }
}

}  // namespace
}  // namespace vz
