/*
 * Checks the sizing arithmetic and the cache with made-up measurements, then the real system calls
 * on the machine running the tests. The first two tests pass their own Measurements, so their
 * numbers are exact; the last can mostly ask only for values above 0, and also pins the JSON keys
 * and their order.
 */
#include "desktop/internal/qm/hostsize/hostsize.h"

#include <gtest/gtest.h>

#include "base/json/record.h"
#include "testing/temp_dir.h"

namespace qm::hostsize {
namespace {

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

TEST(LocalTest, SizesFromMeasurements) {
  struct Case {
    std::string name;
    std::uint64_t memory, disk;
    std::string platform;
    LocalSize want;
  };
  const std::string wsl =
      "Not used when this computer runs workstations on WSL2, which sizes them from its own "
      "settings.";
  // The wanted values follow LocalSize's field order: three defaults, three maxima, the note. 3
  // GiB + 5 bytes gives default 1 and maximum 3; one byte of disk gives default 1 but maximum 0.
  const Case cases[] = {
      {"16 GiB, 500 GiB", 16 * GiB, 500 * GiB, "darwin", {10, 8, 250, 10, 16, 500, ""}},
      {"odd sizes round down", 3 * GiB + 5, 7 * GiB, "linux", {10, 1, 3, 10, 3, 7, ""}},
      {"tiny memory still offers 1", GiB, 1, "linux", {10, 1, 1, 10, 1, 0, ""}},
      {"memory unknown", 0, 500 * GiB, "linux", {10, 0, 250, 10, 0, 500, ""}},
      {"windows note", 16 * GiB, 500 * GiB, "windows", {10, 8, 250, 10, 16, 500, wsl}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Measurements m{.CPUs = [] { return std::int64_t{10}; },
                         .MemoryBytes = [&] { return c.memory; },
                         .DiskBytes = [&](const std::string&) { return c.disk; }};
    EXPECT_EQ(Local("/home/u/.quarrymint", c.platform, m), c.want);
  }
}

TEST(CacheTest, AFailedReadingIsMeasuredAgain) {
  int reads = 0;
  std::uint64_t memory = 0;
  const Measurements m{.CPUs = [] { return std::int64_t{4}; },
                       .MemoryBytes =
                           [&] {
                             // Local asks for the memory once per measurement, so this counts how
                             // often the cache measured.
                             ++reads;
                             return memory;
                           },
                       .DiskBytes = [](const std::string&) { return 100 * GiB; }};
  Cache cache;
  EXPECT_EQ(cache.Read("/h", "linux", m).MaxMemoryGiB, 0);
  EXPECT_EQ(cache.Read("/h", "linux", m).MaxMemoryGiB, 0);
  EXPECT_EQ(reads, 2);
  memory = 8 * GiB;
  EXPECT_EQ(cache.Read("/h", "linux", m).MaxMemoryGiB, 8);
  // The entry stored at 8 GiB keeps answering: the new amount is not seen and reads stays at 3.
  memory = 32 * GiB;
  EXPECT_EQ(cache.Read("/h", "linux", m).MaxMemoryGiB, 8);
  EXPECT_EQ(reads, 3);
  // Another platform word is another entry.
  EXPECT_EQ(cache.Read("/h", "windows", m).MaxMemoryGiB, 32);
}

TEST(HostSizeTest, ThisComputer) {
  const qmtest::TempDir home;
  EXPECT_GE(CPUs(), 1);
  EXPECT_GT(MemoryBytes(), 0u);
  EXPECT_GT(DiskBytes(home.Path()), 0u);
  EXPECT_EQ(DiskBytes(""), 0u);
  // statvfs fails on a path that does not exist, which reads as 0.
  EXPECT_EQ(DiskBytes(home.Join("missing/deeper")), 0u);
  const LocalSize size = Read(home.Path(), "linux");
  EXPECT_EQ(size.CPUs, CPUs());
  EXPECT_GT(size.MaxDiskGiB, 0);
  EXPECT_EQ(
      base::EncodeJSON(LocalSize{1, 2, 3, 4, 5, 6, ""}),
      R"({"cpus":1,"memoryGiB":2,"diskGiB":3,"maxCpus":4,"maxMemoryGiB":5,"maxDiskGiB":6,"note":""})");
}

}  // namespace
}  // namespace qm::hostsize
