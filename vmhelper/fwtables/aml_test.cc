/*
 * Compares the encoders' output byte for byte with literal expectations, without any disassembler.
 * Tables of cases sit on both sides of each limit where an encoding changes form, and a last test
 * combines encoders to check that nested lengths add up. The death tests expect the process to
 * stop with a matching message on stderr.
 */
#include "vmhelper/fwtables/aml.h"

#include <gtest/gtest.h>

namespace vz::aml {
namespace {

TEST(AMLTest, PackageLengthAtEachBoundary) {
  struct Case {
    size_t length;
    Bytes want;
  };
  // The cases pair the longest content of one form with the shortest of the next. The field counts
  // itself, so 4093 + 2 = 4095 still fits two bytes, while 4094 needs three and is stored as 4097.
  const Case cases[] = {
      {0, {0x01}},
      {62, {0x3F}},
      {63, {0x41, 0x04}},
      {4093, {0x4F, 0xFF}},
      {4094, {0x81, 0x00, 0x01}},
      {0xFFFFC, {0x8F, 0xFF, 0xFF}},
      {0xFFFFD, {0xC1, 0x00, 0x00, 0x01}},
      {0xFFFFFFB, {0xCF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(pkgLength(c.length), c.want);
  }
}

TEST(AMLDeathTest, PackageTooLargeStops) {
  // Adding the four length bytes gives 0x10000000, one more than 28 bits can hold. The statement
  // runs in a child process, so the abort does not end the test run.
  EXPECT_DEATH(pkgLength(0xFFFFFFC), "AML package too large");
}

TEST(AMLTest, IntegersTakeTheShortestForm) {
  struct Case {
    uint64_t v;
    Bytes want;
  };
  // Each width is tested at its largest value and at the next one up, where the prefix changes and
  // the operand doubles in size.
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {2, {0x0A, 0x02}},
      {0xFF, {0x0A, 0xFF}},
      {0x100, {0x0B, 0x00, 0x01}},
      {0xFFFF, {0x0B, 0xFF, 0xFF}},
      {0x10000, {0x0C, 0x00, 0x00, 0x01, 0x00}},
      {0xFFFFFFFF, {0x0C, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x100000000, {0x0E, 0, 0, 0, 0, 1, 0, 0, 0}},
      {~uint64_t{0}, {0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(integer(c.v), c.want);
  }
}

TEST(AMLTest, Names) {
  struct Case {
    std::string path;
    Bytes want;
  };
  // Besides padding and each prefix form, these cover a name cut to four bytes, a skipped empty
  // segment, and paths without any segment, which still need a null name after the optional root.
  const Case cases[] = {
      {"A", {0x41, 0x5F, 0x5F, 0x5F}},
      {"GSI0", {0x47, 0x53, 0x49, 0x30}},
      {"LONGER", {'L', 'O', 'N', 'G'}},
      {"\\_SB", {0x5C, 0x5F, 0x53, 0x42, 0x5F}},
      {"\\_SB.PWRB", {0x5C, 0x2E, 0x5F, 0x53, 0x42, 0x5F, 0x50, 0x57, 0x52, 0x42}},
      {"\\_SB.PCI0.RES0",
       {0x5C, 0x2F, 3, '_', 'S', 'B', '_', 'P', 'C', 'I', '0', 'R', 'E', 'S', '0'}},
      {"A..B", {0x2E, 'A', '_', '_', '_', 'B', '_', '_', '_'}},
      {"", {0x00}},
      {"\\", {0x5C, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(name(c.path), c.want);
  }
}

TEST(AMLTest, EISAIDs) {
  struct Case {
    std::string id;
    Bytes want;
  };
  // The last two rows show the lenient side: hex digits in lower case give the same bytes, and the
  // 'X' counts as digit 0.
  const Case cases[] = {
      {"PNP0C0F", {0x0C, 0x41, 0xD0, 0x0C, 0x0F}}, {"PNP0A08", {0x0C, 0x41, 0xD0, 0x0A, 0x08}},
      {"PNP0C0C", {0x0C, 0x41, 0xD0, 0x0C, 0x0C}}, {"PNP0A03", {0x0C, 0x41, 0xD0, 0x0A, 0x03}},
      {"PNP0C02", {0x0C, 0x41, 0xD0, 0x0C, 0x02}}, {"PNP0c0f", {0x0C, 0x41, 0xD0, 0x0C, 0x0F}},
      {"PNP0X0F", {0x0C, 0x41, 0xD0, 0x00, 0x0F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(eisaID(c.id), c.want);
  }
}

TEST(AMLDeathTest, BadInputStops) {
  EXPECT_DEATH(eisaID("PNP0C0"), "shorter than 7");
  // '1' is 0x31, below the 0x40 that is subtracted from each letter.
  EXPECT_DEATH(eisaID("P1P0C0F"), "below 0x40");
  // The range would end at 0x100001000, past the 32-bit space.
  EXPECT_DEATH(dwordMemory(0xFFFFF000, 0x2000), "past 4 GiB");
  EXPECT_DEATH(dwordIO(0, 0), "length 0");
  // 256 elements are the first count that no longer fits the package's count byte.
  EXPECT_DEATH(package(std::vector<Bytes>(256, Bytes{0})), "256 or more");
}

TEST(AMLTest, ObjectsAndResources) {
  // Reading the lengths inside out: a 9-byte descriptor and the 2-byte end tag make 0x0B, and with
  // the 2-byte integer and the length byte itself the package is 0x0E.
  EXPECT_EQ(resources({interrupt(41, true)}), (Bytes{0x11, 0x0E, 0x0A, 0x0B, 0x89, 0x06, 0x00, 0x03,
                                                     0x01, 0x29, 0x00, 0x00, 0x00, 0x79, 0x00}));
  EXPECT_EQ(interrupt(33, false)[3], 0x01);
  EXPECT_EQ(string("AB"), (Bytes{0x0D, 'A', 'B', 0x00}));
  EXPECT_EQ(nameDef("_UID", integer(0)), (Bytes{0x08, '_', 'U', 'I', 'D', 0x00}));
  EXPECT_EQ(method("_SRS", 1, {}), (Bytes{0x14, 0x06, '_', 'S', 'R', 'S', 0x01}));
  // An argument count of 9 is masked to 1, and the one-byte body raises the length from 6 to 7.
  EXPECT_EQ(method("_EVT", 9, {0xA3}), (Bytes{0x14, 0x07, '_', 'E', 'V', 'T', 0x01, 0xA3}));
  EXPECT_EQ(notify("\\_SB.PWRB", 0x80),
            (Bytes{0x86, 0x5C, 0x2E, '_', 'S', 'B', '_', 'P', 'W', 'R', 'B', 0x0A, 0x80}));
  EXPECT_EQ(device("PWRB", {0xA3}), (Bytes{0x5B, 0x82, 0x06, 'P', 'W', 'R', 'B', 0xA3}));
  EXPECT_EQ(scope("\\_SB", {}), (Bytes{0x10, 0x06, 0x5C, '_', 'S', 'B', '_'}));
  // The length 5 covers itself, the element count, One in a single byte and 2 in two bytes.
  EXPECT_EQ(package({integer(1), integer(2)}), (Bytes{0x12, 0x05, 0x02, 0x01, 0x0A, 0x02}));
  // A body long enough for a two-byte package length counts those bytes.
  Bytes big(100, 0xA3);
  Bytes dev = device("XXXX", big);
  // Two opcode bytes, two length bytes, four for the name and the body; the length is computed
  // from name and body, 104 bytes.
  EXPECT_EQ(dev.size(), 2 + 2 + 4 + 100u);
  EXPECT_EQ(Bytes(dev.begin() + 2, dev.begin() + 4), pkgLength(104));
  EXPECT_EQ(memory32Fixed(0x9000000, 4096), (Bytes{0x86, 9, 0, 1, 0, 0, 0, 9, 0, 0x10, 0, 0}));
  // The last two bytes are the number of buses, 16, not the highest bus number.
  EXPECT_EQ(wordBusNumber(0, 15), (Bytes{0x88, 13, 0, 2, 0x0C, 0, 0, 0, 0, 0, 15, 0, 0, 0, 16, 0}));
  Bytes mem = dwordMemory(0x10000000, 0x2eff0000);
  EXPECT_EQ(mem.size(), 26u);
  // Bytes 14 to 17 hold the last address of the range, inclusive: 0x10000000 + 0x2eff0000 - 1 =
  // 0x3efeffff.
  EXPECT_EQ(Bytes(mem.begin() + 14, mem.begin() + 18), (Bytes{0xFF, 0xFF, 0xFE, 0x3E}));
  Bytes io = dwordIO(0x10000, 0x3eff0000);
  EXPECT_EQ(Bytes(io.begin() + 3, io.begin() + 6), (Bytes{0x01, 0x0C, 0x03}));
  // Three little-endian fields in a row: the last port 0xFFFF, the translation 0x3eff0000 and the
  // length 0x10000.
  EXPECT_EQ(Bytes(io.begin() + 14, io.begin() + 26),
            (Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0x3E, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace vz::aml
