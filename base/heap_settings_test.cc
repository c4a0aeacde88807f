#include "base/heap_settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace base {
namespace {

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Page faults of touching a fresh block of n bytes, freed afterwards.
long faultsOfAWave(std::size_t n) {
  const long before = minorFaults();
  void* block = std::malloc(n);
  if (block == nullptr) return -1;
  std::memset(block, 1, n);
  // Keeps the compiler from dropping the block as unused.
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
  return minorFaults() - before;
}

// A second wave as large as the first reuses the first one's pages instead of
// faulting in new ones. Run in a child: the settings are the process's own.
TEST(HeapSettingsTest, ASecondWaveReusesTheFirstOnesPages) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP()
      << "the sanitizer's allocator stands in for the C library's and keeps its own settings";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!KeepFreedMemoryForReuse()) _exit(2);
    constexpr std::size_t kWave = std::size_t{64} << 20;
    if (faultsOfAWave(kWave) < 0) _exit(3);
    const long second = faultsOfAWave(kWave);
    // A fresh 64 MiB block would take 16,384 faults of 4 KiB pages.
    _exit(second >= 0 && second < 512 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the second wave faulted its pages in again";
}

}  // namespace
}  // namespace base
