// The tree's calls racing each other, the tree reads and Close: moves from
// many tasks still reach the daemon one at a time, and Close returns with
// every task ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/terminal_panes_test_util.h"
#include "desktop/internal/bridge/terminal_tree_test_util.h"
#include "desktop/internal/bridge/terminaltree/tree_test_util.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeDaemon;
using qmtest::RecordedRequest;
using qmtest::Response;
using P = TerminalTreeTestPeer;
namespace tu = terminaltree::testutil;

// The daemon's handler measures how many posts overlap while four tasks move sessions and a fifth
// refreshes the fleet. It repeats three times with a new home, daemon and app, since a race may
// not show in one run.
TEST(TerminalTreeConcurrencyTest, MovesFromManyTasksAreSentOneAtATime) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    qmtest::TempHome home;
    auto daemon = FakeDaemon::Start({.socket_path = home.Join("api.sock")});
    ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
    api::TerminalTree tree{.Rows = {tu::WorkstationTreeRow("team", "ws1")}};
    std::vector<TerminalSession> listed;
    for (int i = 0; i < 8; ++i) {
      tree.Rows.push_back(tu::SessionRow("team", "s" + std::to_string(i), 1));
      listed.push_back(tu::Listed("team", "s" + std::to_string(i)));
    }
    (*daemon)->Serve(TreeRoute("terminals"), Response::Json(200, base::EncodeJSON(tree)));
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    std::atomic<int> posted{0};
    (*daemon)->Handle(TreeActionsRoute(), [&](const RecordedRequest&) {
      const int now = ++inFlight;
      int seen = most.load();
      // Raises most to now without losing a higher value. If now is 2 and seen is 1, the exchange
      // stores 2; if another thread stored 3 first, the failed exchange loads 3 into seen and the
      // loop ends.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Holds the request open for a moment, so that a second sender would be seen overlapping it.
      std::this_thread::sleep_for(2ms);
      --inFlight;
      ++posted;
      return Response::Json(200, "{}");
    });

    HostRecorder rec;
    Host h = rec.MakeHost();
    h.TerminalsEnabled = true;
    auto app = New(std::move(h));
    P::Open(*app, /*gate=*/true);
    P::ApplyTree(*app, TreeRead("terminals", 1, tree));
    TerminalPanesTestPeer::List(*app, listed);
    P::Edit(*app, [](auto& t) { t.onScreen = true; });

    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&, t] {
        for (int i = 0; i < 4; ++i) {
          // Each task has its own session: t from 0 to 3 gives s1, s3, s5 and s7. The direction
          // flips on every turn, so a session keeps having a neighbour to trade places with.
          SendCall(*app, rec, "moveTerminalSession",
                   "[\"team\",\"s" + std::to_string(2 * t + 1) + "\",\"\"," +
                       (i % 2 ? "true" : "false") + ",false]");
          SendCall(*app, rec, "collapseTerminalRow", R"(["workstation/team/ws1",true])");
        }
      });
    }
    // Tree reads and their settling run against the moves still in the queue.
    callers.emplace_back([&] {
      for (int i = 0; i < 4; ++i) P::RefreshFleetTree(*app);
    });
    // All callers are joined first, so Close races only the app's own tasks.
    for (auto& c : callers) c.join();
    // Close while moves may still be queued or in flight.
    app->Close();
    // Checks an upper bound only, since how many moves get out before Close depends on timing.
    EXPECT_LE(most.load(), 1);
  }
}

}  // namespace
}  // namespace qm::bridge
