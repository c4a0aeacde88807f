/*
 * Drives the UART and the clock as a guest would, through register writes and reads, and the
 * serial log directly. UART tests send bytes through a real SerialLog into a temporary file and
 * read that file back, while interrupts are seen through the scripted hypervisor. Clock tests
 * replace the host's time with a lambda, so that time moves only when a test changes it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/hv/scripted.h"
#include "testing/temp_dir.h"
#include "vmhelper/monitor/pl011.h"
#include "vmhelper/monitor/pl031.h"
#include "vmhelper/monitor/serial_log.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PL011Test : public ::testing::Test {
 protected:
  // The interrupt controller is set up before any test writes a register, since those writes can
  // drive an SPI.
  PL011Test() { EXPECT_TRUE(hv_.gicCreate({Layout::gicDist, Layout::gicRedist})); }
  void type(std::string_view text) {
    // The cast keeps a negative char from being sign-extended.
    for (char c : text) uart_.write(0, 4, static_cast<uint8_t>(c));
  }

  // Order matters: the log needs the directory, and the UART uses the log and the hypervisor, so
  // each is built before and destroyed after its user.
  qmtest::TempDir dir_;
  hv::ScriptedHypervisor hv_;
  SerialLog serial_{dir_.Join("serial.log")};
  PL011 uart_{SPI{Layout::uartSPI, &hv_}, [this](auto line) { serial_.write(line); }};
};

TEST_F(PL011Test, LinesReachTheSerialLogAtTheirLineFeed) {
  type("hi");
  EXPECT_EQ(readFile(dir_.Join("serial.log")), "");
  type("\n");
  EXPECT_EQ(readFile(dir_.Join("serial.log")), "hi\n");
  // Bytes pass as they are, the high bits of the register dropped.
  uart_.write(0, 4, 0x1FF);
  uart_.write(0, 1, '\r');
  uart_.write(0, 1, '\n');
  EXPECT_EQ(readFile(dir_.Join("serial.log")), "hi\n\xFF\r\n");
}

TEST_F(PL011Test, LongLinesArePassedOnEvery256Bytes) {
  type(std::string(300, 'x'));
  EXPECT_EQ(readFile(dir_.Join("serial.log")), std::string(256, 'x'));
  // The first call leaves 44 bytes waiting, and 44 + 212 = 256 fills the buffer again.
  type(std::string(212, 'y'));
  EXPECT_EQ(readFile(dir_.Join("serial.log")),
            std::string(256, 'x') + std::string(44, 'x') + std::string(212, 'y'));
}

TEST_F(PL011Test, RegistersRead) {
  struct Case {
    uint64_t offset;
    uint64_t want;
  };
  uart_.write(0x038, 4, 0xFFFF);  // UARTIMSC keeps 11 bits
  uart_.write(0x024, 4, 0x1A);    // UARTIBRD, remembered
  // The raw status at 0x03C shows 0x20 whatever the mask; 0x030 was never written and reads 0.
  for (auto c : {Case{0x000, 0}, Case{0x018, 0x90}, Case{0x038, 0x7FF}, Case{0x03C, 0x20},
                 Case{0x040, 0x20}, Case{0x024, 0x1A}, Case{0x030, 0}, Case{0xFE0, 0x11},
                 Case{0xFE4, 0x10}, Case{0xFE8, 0x14}, Case{0xFEC, 0x00}, Case{0xFF0, 0x0D},
                 Case{0xFF4, 0xF0}, Case{0xFF8, 0x05}, Case{0xFFC, 0xB1}}) {
    EXPECT_EQ(uart_.read(c.offset, 4), c.want) << std::hex << c.offset;
  }
}

TEST_F(PL011Test, InterruptFollowsTheTransmitMask) {
  uart_.write(0x038, 4, 0x20);
  EXPECT_TRUE(hv_.spiLevel(33));
  EXPECT_EQ(uart_.read(0x040, 4), 0x20u);
  uart_.write(0x044, 4, 0x7FF);  // UARTICR clears nothing, but drives the level again
  EXPECT_TRUE(hv_.spiLevel(33));
  uart_.write(0x038, 4, 0x10);
  EXPECT_FALSE(hv_.spiLevel(33));
  EXPECT_EQ(uart_.read(0x040, 4), 0u);
  type("a");   // a byte that ends no line drives the level too
  type("\n");  // one that passes a line on does not
  // The three register writes and the "a" make four entries; the line feed adds none.
  EXPECT_THAT(hv_.spiHistory(),
              ElementsAre(Pair(33, true), Pair(33, true), Pair(33, false), Pair(33, false)));
}

TEST(SerialLogTest, AppendsWithOwnerOnlyMode) {
  qmtest::TempDir dir;
  std::string path = dir.Join("serial.log");
  {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // SerialLog opens it.
    std::ofstream(path) << "earlier run\n";
    chmod(path.c_str(), 0600);
  }
  SerialLog log(path);
  std::string text = "booted\n";
  log.write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  log.write({});
  EXPECT_EQ(readFile(path), "earlier run\nbooted\n");

  std::string fresh = dir.Join("fresh.log");
  SerialLog created(fresh);
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SerialLogTest, UnopenableFileDropsOutput) {
  qmtest::TempDir dir;
  // Opening can create the file but not its missing directory, so it fails.
  SerialLog log(dir.Join("missing/serial.log"));
  EXPECT_FALSE(log.opened());
  std::string text = "lost\n";
  log.write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(PL031Test, ClockFollowsTheHostShiftedByWhatTheGuestLoads) {
  int64_t now = 1'700'000'000;
  PL031 rtc([&] { return now; });
  EXPECT_EQ(rtc.read(0x00, 4), 1'700'000'000u);
  EXPECT_EQ(rtc.read(0x08, 4), 1'700'000'000u);
  // Loading 0 makes the offset -1'700'000'000, so the count starts from this moment.
  rtc.write(0x08, 4, 0);  // load 0 into RTCLR
  now += 42;
  EXPECT_EQ(rtc.read(0x00, 4), 42u) << "the seconds elapsed since the load";
  rtc.write(0x08, 4, 0x1'0000'0064);  // only the low 32 bits count
  EXPECT_EQ(rtc.read(0x00, 4), 100u);
  // 100 - 1000 is negative, which reads as 0.
  now -= 1000;  // the host's clock stepped back past the loaded time
  EXPECT_EQ(rtc.read(0x00, 4), 0u);
}

TEST(PL031Test, RegistersReadAndWrite) {
  PL031 rtc([] { return int64_t{5}; });
  rtc.write(0x04, 4, 0x1'2345'6789);
  rtc.write(0x10, 4, 0xFF);
  rtc.write(0x0C, 4, 0);  // cannot disable the clock
  rtc.write(0x14, 4, 1);
  struct Case {
    uint64_t offset;
    uint64_t want;
  };
  // Four offsets share one identification byte, so 0xFE2 reads the same as 0xFE0; a write to an
  // unknown register such as 0x14 is not remembered.
  for (auto c : {Case{0x04, 0x23456789}, Case{0x0C, 1}, Case{0x10, 1}, Case{0x14, 0}, Case{0x18, 0},
                 Case{0xFE0, 0x31}, Case{0xFFC, 0xB1}, Case{0xFE2, 0x31}}) {
    EXPECT_EQ(rtc.read(c.offset, 4), c.want) << std::hex << c.offset;
  }
}

TEST(PL031Test, ExtremeOffsetsDoNotOverflow) {
  int64_t now = 0;
  PL031 rtc([&] { return now; });
  rtc.write(0x08, 4, 0xFFFFFFFF);
  // The offset is 0xFFFFFFFF, since the clock stood at 0 during the load; adding it to INT64_MAX
  // would overflow, so the result is clamped.
  now = INT64_MAX;
  EXPECT_EQ(rtc.read(0x00, 8), static_cast<uint64_t>(INT64_MAX));
}

}  // namespace
}  // namespace vz
