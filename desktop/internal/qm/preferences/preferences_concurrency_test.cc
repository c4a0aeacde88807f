/*
 * Lets eight threads merge ten distinct keys each into one device file through a shared File, then
 * expects all 80; a lost update would leave fewer.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "desktop/internal/qm/preferences/preferences.h"
#include "testing/temp_dir.h"

namespace qm::preferences {
namespace {

TEST(FileConcurrencyTest, ParallelMergesKeepEveryKey) {
  const qmtest::TempDir home;
  File file;
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  {
    // A jthread joins when it is destroyed at the end of this block, so Load runs after the last
    // Merge.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
          EXPECT_TRUE(file.Merge(home.Path(), {{key, "v"}}));
        }
      });
    }
  }
  EXPECT_EQ(file.Load(home.Path()).size(), static_cast<std::size_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace qm::preferences
