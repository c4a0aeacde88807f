// The engine's lock and tasks under load: actions, choices and reads from
// several threads while uploads and saves run, then Close.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/task_group.h"
#include "desktop/internal/files/engine.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_files/fake_files.h"
#include "testing/temp_dir.h"

namespace qm::files {
namespace {

using namespace std::chrono_literals;

// Final states are left unchecked because the actors may pause, cancel or dismiss a transfer at
// different moments in each run. The test asks that rows were published and that no staging file
// outlives the shutdown.
TEST(EngineConcurrencyTest, ActionsChoicesAndReadsRaceRunningTransfers) {
  auto daemon = qmtest::FakeDaemon::Start();
  ASSERT_TRUE(daemon);
  qmtest::FakeFiles files(**daemon, "ns1", "w1", "/home/u");
  files.AddFolder("/home/u/dest");
  files.AddFile("/home/u/dest/f3", "taken");
  for (int i = 0; i < 4; ++i) files.AddFile("/home/u/s" + std::to_string(i), std::string(1 << 16, 's'));
  qmtest::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(dir.Join("f" + std::to_string(i)));
    std::ofstream(paths.back()) << std::string(1 << 14, 'x');
  }
  // Declared before the engine, as is the counter, because the engine's callbacks hold references
  // to both. Locals are destroyed in reverse order, so the engine goes first.
  base::TaskGroup tasks;
  std::atomic<int> published{0};
  Engine engine(Config{
      .Socket = [&] { return (*daemon)->SocketPath(); },
      .Spawn = [&](std::function<void()> fn) { return tasks.Go(std::move(fn)); },
      .Publish = [&](std::vector<Record>, std::int64_t) { ++published; },
      .RetryDelays = {5ms},
      .CommitDelays = {1ms},
  });
  std::atomic<bool> stop{false};
  std::vector<std::thread> actors;
  for (const char* action : {"pause", "resume", "retry", "cancel", "dismiss"}) {
    actors.emplace_back([&, action] {
      for (int round = 0; !stop; ++round) {
        // The remainder runs from 0 to 13, so the ids go from host-2 to host-15, and round 14
        // starts again at host-2. An id may have no row at that moment, which the engine has to
        // bear.
        engine.Act(action, "host-" + std::to_string(2 + round % 14));
        engine.Settle({"host-" + std::to_string(2 + round % 14)}, "keep-both", round % 2 == 0);
        (void)engine.Records();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ASSERT_TRUE(engine.Upload({"ns1", "w1"}, "/home/u/dest", paths));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(engine.Save({"ns1", "w1"}, "/home/u/s" + std::to_string(i), false,
                            dir.Join("saved" + std::to_string(i))));
  }
  std::this_thread::sleep_for(300ms);
  engine.ResumeWaiting();
  stop = true;
  // The actors are joined before Close, so the load is over when shutdown begins.
  for (auto& t : actors) t.join();
  engine.Close();
  tasks.Close();
  // After Wait no spawned task is running, so the folder scan below sees the final set of files.
  tasks.Wait();
  EXPECT_GT(published.load(), 0);
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_EQ(e.path().filename().string().find(".qm-save-"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace qm::files
