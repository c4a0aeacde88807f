/*
 * Checks that large reservations, and only those, carry the kernel's huge page advice, and that
 * reserving leaves the string's content alone. The advice has no visible effect on the string, so
 * flagsAt reads it back from the process's own memory map.
 */
#include "base/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace base {
namespace {

// The VmFlags of the mapping that holds address, from /proc/self/smaps;
// empty when none does.
std::string flagsAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    // A mapping starts with a line such as "7f00-7f80 rw-p", which parses as hex, dash, hex.
    // Attribute lines fail this test, even those that begin with a hex digit, like "Anonymous:".
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      // The end address is exclusive. Each header sets this anew, so a VmFlags line is matched to
      // the mapping right above it.
      inside = at >= from && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

bool hugePagesBuiltIn() {
  return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good();
}

TEST(ReserveLargeTest, AdvisesHugePagesOnlyForLargeBuffers) {
  if (!hugePagesBuiltIn()) GTEST_SKIP() << "this kernel has no transparent huge pages";
  struct Case {
    std::size_t bytes;
    // 64 KiB is below the 8 MiB threshold and 32 MiB is above it.
    bool huge;
  } cases[] = {{std::size_t{64} << 10, false}, {std::size_t{32} << 20, true}};
  for (const Case& c : cases) {
    std::string s;
    ReserveLarge(s, c.bytes);
    ASSERT_GE(s.capacity(), c.bytes);
    // The middle is looked at because the edges outside whole 2 MiB pages get no advice and may
    // show up as separate mappings.
    const std::string flags = flagsAt(s.data() + c.bytes / 2);
    EXPECT_EQ(flags.find(" hg") != std::string::npos, c.huge) << c.bytes << ": " << flags;
  }
}

TEST(ReserveLargeTest, KeepsWhatTheStringHeld) {
  std::string s = "{\"note\":1}\n";
  ReserveLarge(s, std::size_t{16} << 20);
  EXPECT_EQ(s, "{\"note\":1}\n");
  s.append(std::size_t{16} << 20, 'x');
  // The 11 is the length of the note line with its line feed.
  EXPECT_EQ(s.size(), (std::size_t{16} << 20) + 11);
}

}  // namespace
}  // namespace base
