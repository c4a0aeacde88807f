// The flow under real threads: starts, cancels, events, reads and views
// from several threads at once, with tool runs that emit until stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/githubflow/flow.h"

namespace qm::githubflow {
namespace {

TEST(FlowConcurrencyTest, StartsCancelsAndViewsInterleaveSafely) {
  std::mutex tasksMu;
  std::vector<std::jthread> tasks;
  std::atomic<int> opens{0};
  Deps d;
  d.Spawn = [&](std::function<void()> work) {
    std::lock_guard lock(tasksMu);
    tasks.emplace_back(std::move(work));
    return true;
  };
  d.Open = [&](const std::string&) -> base::Expected<> {
    ++opens;
    return {};
  };
  d.Push = [] {};
  // A tool that prints a code and waits until its attempt is stopped.
  d.Connect = [](const base::Context& ctx, std::string_view, std::string_view,
                 const gc::EventFunc& f) {
    f(gc::Event{.Phase = "code", .URL = "https://github.com/login/device", .UserCode = "C"});
    ctx.Wait(std::chrono::seconds(30));
    f(gc::Event{.Phase = "cancelled"});
  };
  d.Read = [](const base::Context&) { return gc::Snapshot{}; };
  Flow flow(d);

  std::vector<std::jthread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&flow, t] {
      for (int i = 0; i < 25; ++i) {
        if (t == 0) flow.StartConnect("GlobalCredentialProvider", "github");
        if (t == 1) flow.Call("cancelGitHubFlow", [](int) { return std::string(); });
        if (t == 2) flow.Refresh();
        if (t == 3) {
          auto v = nlohmann::json::parse(flow.View(true, true, true, termtree::Subjects()));
          EXPECT_TRUE(v.contains("flow"));
        }
      }
    });
  }
  callers.clear();
  // Stop whatever still runs, then wait for every task.
  flow.Call("cancelGitHubFlow", [](int) { return std::string(); });
  {
    std::vector<std::jthread> done;
    {
      std::lock_guard lock(tasksMu);
      done.swap(tasks);
    }
  }
  auto v = nlohmann::json::parse(flow.View(true, true, true, termtree::Subjects()));
  EXPECT_TRUE(v["flow"].is_null());
  EXPECT_LE(opens.load(), 25);
}

}  // namespace
}  // namespace qm::githubflow
