/*
 * Checks the writer's output byte by byte, with no outside tool. structure() uses the offset and
 * size in the blob's own header to cut out the structure block, and be32At reads single words from
 * it. Nodes and properties are mostly written with no enclosing node, so that expected positions
 * count from zero.
 */
#include "vmhelper/monitor/fdt.h"

#include <gtest/gtest.h>

namespace vz {
namespace {

// Bytes are widened before shifting; a high byte such as 0xd0 shifted by 24 as a plain int would
// reach the sign bit.
uint32_t be32At(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The structure block's bytes as written so far (without the END token).
std::vector<uint8_t> structure(const FDT& fdt) {
  auto blob = fdt.blob();
  // Words 8 and 36 of the header hold the structure's offset and its size, which includes the 4
  // bytes of END.
  uint32_t off = be32At(blob, 8), size = be32At(blob, 36);
  return std::vector<uint8_t>(blob.begin() + off, blob.begin() + off + size - 4);
}

TEST(FDTTest, NodeNamesArePaddedToWholeCells) {
  struct Case {
    const char* name;
    size_t bytes;
  };
  // The size is 4 for the token plus the name and its zero rounded up to 4: "abc" fills one cell
  // exactly, while "cpus" needs 5 bytes and so takes 8, 12 in all.
  for (auto c : {Case{"", 8}, Case{"cpus", 12}, Case{"abcdefg", 12}, Case{"abc", 8},
                 Case{"memory@40000000", 20}}) {
    FDT fdt;
    fdt.begin(c.name);
    EXPECT_EQ(structure(fdt).size(), c.bytes) << c.name;
  }
}

TEST(FDTTest, PropertyLayout) {
  FDT fdt;
  fdt.prop("interrupt-controller");
  auto s = structure(fdt);
  ASSERT_EQ(s.size(), 12u) << "token, length 0, name offset";
  EXPECT_EQ(be32At(s, 0), 3u);
  EXPECT_EQ(be32At(s, 4), 0u);
  EXPECT_EQ(be32At(s, 8), 0u) << "the first name gets offset 0";

  fdt.propStrings("compatible", {"arm,pl011", "arm,primecell"});
  s = structure(fdt);
  ASSERT_EQ(s.size(), 12u + 12 + 24);
  EXPECT_EQ(be32At(s, 16), 24u);
  EXPECT_EQ(be32At(s, 20), 21u) << "after \"interrupt-controller\" and its zero";
  // The length 24 is given because the literal contains a zero byte, where the string would
  // otherwise stop.
  EXPECT_EQ(std::string(s.begin() + 24, s.begin() + 48),
            std::string("arm,pl011\0arm,primecell\0", 24));

  fdt.propString("status", "ok");  // 3 bytes, one of padding
  fdt.propU64("reg", {0x0000000900000000, 0x1000});
  fdt.prop("cells", 1, 0xFFFFFFFFu);
  s = structure(fdt);
  // "status" takes bytes 48 to 63, the last being padding; "reg" starts at 64 with its value at
  // 76, and "cells" at 92 with its value at 104.
  ASSERT_EQ(s.size(), 48u + 16 + 28 + 20);
  EXPECT_EQ(s[63], 0);
  EXPECT_EQ(be32At(s, 76), 9u);
  EXPECT_EQ(be32At(s, 80), 0u);
  EXPECT_EQ(be32At(s, 84), 0u);
  EXPECT_EQ(be32At(s, 88), 0x1000u);
  EXPECT_EQ(be32At(s, 104), 1u);
  EXPECT_EQ(be32At(s, 108), 0xFFFFFFFFu);
}

TEST(FDTTest, NamesAreStoredOnce) {
  FDT fdt;
  fdt.prop("reg", 1);
  fdt.prop("phandle", 2);
  fdt.prop("reg", 3);
  auto s = structure(fdt);
  // Each of these properties takes 16 bytes, so 8 and 40 are the name offsets of the first and
  // third.
  EXPECT_EQ(be32At(s, 8), be32At(s, 40));
  auto blob = fdt.blob();
  EXPECT_EQ(be32At(blob, 32), 12u) << "\"reg\\0phandle\\0\"";
}

TEST(FDTTest, HeaderDescribesTheBlob) {
  FDT fdt;
  EXPECT_EQ(fdt.phandle(), 1u);
  EXPECT_EQ(fdt.phandle(), 2u);
  fdt.node("", [&] { fdt.propString("model", "linux,dummy-virt"); });
  auto blob = fdt.blob();
  EXPECT_EQ(blob, fdt.blob()) << "blob leaves the writer as it was";
  EXPECT_EQ(be32At(blob, 0), 0xd00dfeedu);
  EXPECT_EQ(be32At(blob, 4), blob.size());
  EXPECT_EQ(be32At(blob, 8), 56u);
  EXPECT_EQ(be32At(blob, 12), 56u + be32At(blob, 36));
  EXPECT_EQ(be32At(blob, 16), 40u);
  EXPECT_EQ(be32At(blob, 20), 17u);
  EXPECT_EQ(be32At(blob, 24), 16u);
  EXPECT_EQ(be32At(blob, 28), 0u);
  EXPECT_EQ(be32At(blob, 12) + be32At(blob, 32), blob.size());
  for (size_t i = 40; i < 56; ++i) EXPECT_EQ(blob[i], 0);
  EXPECT_EQ(be32At(blob, be32At(blob, 12) - 4), 9u) << "the structure ends with END";
  // The strings come last, so nothing after them needs alignment; 6 bytes after a multiple of 4
  // leave 2.
  EXPECT_EQ(blob.size() % 4, 2u) << "\"model\\0\" is not padded";
}

}  // namespace
}  // namespace vz
