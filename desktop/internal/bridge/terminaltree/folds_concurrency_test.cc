// Folding while saves run on other threads: the lock order (folds, then the
// App lock) holds and the last save writes the last folds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/terminaltree/folds.h"
#include "desktop/internal/qm/prefs.h"
#include "testing/temp_home.h"

namespace qm::terminaltree {
namespace {

TEST(TreeFoldsConcurrency, SavesRacingFoldsEndWithTheLastFoldsOnDisk) {
  qmtest::TempHome home;
  std::mutex mu;
  Folds f;
  f.Load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        {
          std::lock_guard lock(mu);
          f.Set("row/" + std::to_string(t) + "/" + std::to_string(i % 5), i % 2 == 0);
          // The App reads the folds under its lock while saves run.
          (void)f.For("terminals").size();
        }
        f.Save(mu);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  f.Save(mu);
  std::vector<std::string> want;
  {
    std::lock_guard lock(mu);
    want = f.IDs("terminals");
  }
  EXPECT_EQ(LoadTerminalsCollapsed(), want);
}

}  // namespace
}  // namespace qm::terminaltree
