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

// The page's terminal client and the session's terminal server speak the
// pane protocol through the relay, which carries its bytes unchanged: the
// hello both ways, a pane chosen and greeted, keys echoed to it, the pane
// gone.
class PaneProtocolRoadTest : public TerminalRoadTest {
 protected:
  PaneProtocolRoadTest() : TerminalRoadTest({.greet = "$ ", .panes = 45}) {}
  static std::string Frame(int kind, const std::string& payload) {
    std::string f(1, static_cast<char>(kind));
    for (int i = 3; i >= 0; --i) f.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xff));
    return f + payload;
  }
  static std::string Pane(std::uint32_t id) {
    return {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
            static_cast<char>(id)};
  }
};

TEST_F(PaneProtocolRoadTest, HelloPaneChoiceEchoAndGoneCrossTheRelay) {
  const nlohmann::json a = Open("a");
  ASSERT_TRUE(a.contains("url")) << a;
  Page page(a["url"]);
  ASSERT_FALSE(page.ec) << page.ec.message();
  // Hello in two messages: the relay keeps no boundaries, the server joins them.
  const std::string hello = Frame(1, std::string("\x00\x2d", 2));
  page.Write(hello.substr(0, 3));
  page.Write(hello.substr(3));
  EXPECT_THAT(page.ReadUntil(hello), ::testing::HasSubstr(hello));
  page.Write(Frame(2, Pane(1)));
  const std::string ready = Frame(3, Pane(1) + "pane 1 ready\r\n");
  const std::string greeting = Frame(3, Pane(1) + "$ ");
  EXPECT_THAT(page.ReadUntil(ready + greeting), ::testing::HasSubstr(ready + greeting));
  ASSERT_TRUE(WaitPhase("connected"));
  page.Write(Frame(4, Pane(1) + "ls\r") + Frame(4, Pane(1) + "!gone removed"));
  const std::string echo = Frame(3, Pane(1) + "ls\r");
  const std::string gone = Frame(6, Pane(1) + "removed");
  const std::string got = page.ReadUntil(gone);
  EXPECT_THAT(got, ::testing::HasSubstr(echo));
  EXPECT_THAT(got, ::testing::HasSubstr(gone));
}

}  // namespace
}  // namespace qm::bridge
