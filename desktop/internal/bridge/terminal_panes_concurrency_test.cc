// Close while panes are open, connected and parked: it returns with every
// relay, pump and park timer ended.
#include "desktop/internal/bridge/terminal_road_test_util.h"

namespace qm::bridge {
namespace {

TEST_F(TerminalRoadTest, CloseEndsOpenPanesAndParkTimers) {
  const nlohmann::json a = Open("a");
  ASSERT_TRUE(a.contains("url")) << a;
  Page pageA(a["url"]);
  ASSERT_FALSE(pageA.ec);
  EXPECT_THAT(pageA.ReadUntil("$ "), ::testing::HasSubstr("$ "));
  ASSERT_TRUE(WaitPhase("connected"));
  const nlohmann::json b = Open("b");
  ASSERT_TRUE(b.contains("url")) << b;
  ASSERT_TRUE(WaitParked({a["id"]}));
  Page pageB(b["url"]);
  ASSERT_FALSE(pageB.ec);
  ASSERT_TRUE(WaitPhase("connected"));
  // A third relay, never connected, is listening.
  P::List(*app_, {SessionRow("team", "a", {{"main", 1}}), SessionRow("team", "b", {{"main", 1}}),
                  SessionRow("team", "c", {{"main", 1}})});
  ASSERT_TRUE(Open("c").contains("url"));

  app_->Close();
  EXPECT_TRUE(P::Parked(*app_).empty());
  // Both pages see their connections end.
  pageA.ReadUntil("never sent");
  pageB.ReadUntil("never sent");
  EXPECT_TRUE(pageA.ec);
  EXPECT_TRUE(pageB.ec);
}

}  // namespace
}  // namespace qm::bridge
