/*
 * Pins the bytes of the structure table and checks the entry point's layout and zero sum. The
 * offsets depend on the string lengths, so changing a string in smbiosTables moves whatever
 * follows it.
 */
#include "vmhelper/fwtables/smbios.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace vz {
namespace {

TEST(SMBIOSTest, StructureTable) {
  std::array<uint8_t, 16> uuid;
  // Sixteen different values, so a swapped or shifted UUID byte shows.
  std::iota(uuid.begin(), uuid.end(), 0);
  auto t = smbiosTables(uuid);
  // 24 + 30 bytes for the first structure and its strings, 27 + 28 for the second. A wrong size
  // stops the test before fixed offsets are used.
  ASSERT_EQ(t.size(), 109u);
  std::vector<uint8_t> type0{0, 0x18, 0, 0, 1, 2, 0, 0,    3, 0, 8,    0,
                             0, 0,    0, 0, 0, 0, 0, 0x1C, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + 24), type0);
  // The explicit length keeps the embedded zero bytes, where a plain literal would end: 11 + 7 +
  // 11 + 1 = 30.
  EXPECT_EQ(std::string(t.begin() + 24, t.begin() + 54), std::string("Quarrymint\0EDK II\0"
                                                                     "11/08/2025\0\0",
                                                                     30));
  const uint8_t* type1 = t.data() + 54;
  EXPECT_EQ(std::vector<uint8_t>(type1, type1 + 8),
            (std::vector<uint8_t>{1, 0x1B, 1, 0, 1, 2, 3, 0}));
  EXPECT_EQ(std::vector<uint8_t>(type1 + 8, type1 + 24),
            std::vector<uint8_t>(uuid.begin(), uuid.end()));
  EXPECT_EQ(std::vector<uint8_t>(type1 + 24, type1 + 27), (std::vector<uint8_t>{6, 0, 0}));
  EXPECT_EQ(std::string(t.begin() + 54 + 27, t.end()), std::string("Quarrymint\0Quarrymint VM\0"
                                                                   "1\0\0",
                                                                   28));
}

TEST(SMBIOSTest, AnchorSumsToZeroForAnySize) {
  for (uint32_t size : {0u, 109u, 0xFFu, 0x12345678u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    auto a = smbiosAnchor(size);
    ASSERT_EQ(a.size(), 24u);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 5), "_SM3_");
    EXPECT_EQ((std::vector<uint8_t>(a.begin() + 6, a.begin() + 12)),
              (std::vector<uint8_t>{0x18, 3, 0, 0, 1, 0}));
    // The top byte is widened before its shift because 0xFF << 24 does not fit in an int.
    uint32_t max = a[12] | a[13] << 8 | a[14] << 16 | uint32_t(a[15]) << 24;
    EXPECT_EQ(max, size);
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 16, a.end()), std::vector<uint8_t>(8, 0));
    uint8_t sum = 0;
    for (uint8_t b : a) sum += b;
    EXPECT_EQ(sum, 0);
  }
}

}  // namespace
}  // namespace vz
