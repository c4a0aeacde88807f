// The whole road of a pane on loopback: "openTerminalPane" through Handle,
// the page's websocket admitted with the answered URL, output of the fake
// attach child behind the fake tool; parking and showing again.
#include "desktop/internal/bridge/terminal_road_test_util.h"

namespace qm::bridge {
namespace {

TEST_F(TerminalRoadTest, OpenParkAndShowAgainOnTheSameConnection) {
  const nlohmann::json a = Open("a");
  ASSERT_TRUE(a.contains("url")) << a;
  EXPECT_EQ(a["pane"], "main");
  EXPECT_EQ(a["paneId"], 1);
  Page pageA(a["url"]);
  ASSERT_FALSE(pageA.ec) << pageA.ec.message();
  EXPECT_THAT(pageA.ReadUntil("$ "), ::testing::HasSubstr("$ "));
  ASSERT_TRUE(WaitPhase("connected"));

  // Opening b parks a, which stays connected.
  const nlohmann::json b = Open("b");
  ASSERT_TRUE(b.contains("url")) << b;
  EXPECT_EQ(b["id"], a["id"].get<std::uint64_t>() + 1);
  EXPECT_TRUE(WaitParked({a["id"]}));
  Page pageB(b["url"]);
  ASSERT_FALSE(pageB.ec);
  EXPECT_THAT(pageB.ReadUntil("$ "), ::testing::HasSubstr("$ "));
  ASSERT_TRUE(WaitPhase("connected"));

  // Opening a again shows it on its connection; b is parked in turn.
  const nlohmann::json again = Open("a");
  EXPECT_EQ(again["id"], a["id"]);
  EXPECT_EQ(again["parked"], true);
  EXPECT_EQ(again["showing"], 1);
  EXPECT_FALSE(again.contains("url"));
  EXPECT_TRUE(WaitParked({b["id"]}));
  EXPECT_EQ(P::Pane(*app_)["phase"], "connected");
  pageA.Write("hello");
  EXPECT_THAT(pageA.ReadUntil("hello"), ::testing::HasSubstr("hello"));

  // A close with an old showing count of the shown relay changes nothing.
  EXPECT_EQ(SendCall(*app_, rec_, "closeTerminalPane",
                     "[" + std::to_string(a["id"].get<std::uint64_t>()) + ",false,0]"),
            "true,true");
  EXPECT_EQ(P::Pane(*app_)["id"], a["id"]);

  // b's park ends 2 h after it was parked.
  clock_ += std::chrono::duration_cast<Clock::duration>(2h + 1s).count();
  EXPECT_TRUE(WaitParked({}));
}

TEST_F(TerminalRoadTest, ListeningPanesAreStoppedNotParked) {
  const nlohmann::json a = Open("a");
  ASSERT_TRUE(a.contains("url"));
  const nlohmann::json b = Open("b");
  ASSERT_TRUE(b.contains("url"));
  EXPECT_TRUE(P::Parked(*app_).empty());
}

TEST_F(TerminalRoadTest, UnlistedSessionsNeverReachTheTool) {
  const std::string answer =
      SendCall(*app_, rec_, "openTerminalPane", R"(["team","--evil","main",false,false])");
  EXPECT_THAT(answer, ::testing::HasSubstr("This pane is no longer listed."));
}

}  // namespace
}  // namespace qm::bridge
