#include "desktop/internal/shell/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/shell/envelope.h"
#include "desktop/internal/shell/gates.h"

namespace qm::shell {
namespace {

TEST(LaunchTest, DecisionAndItsLogLine) {
  struct Case {
    int launch;
    bool at_login;
    bool opens;
    std::string line;
  };
  const std::vector<Case> cases = {
      {LaunchUnlessAtLogin, false, true, "launch: opening the window"},
      {LaunchUnlessAtLogin, true, false, "launch: started at login, so the window stays closed"},
      {LaunchOpen, true, true, "launch: opening the window"},
      {LaunchBackground, false, false,
       "launch: started with -background, so the window stays closed"},
      {LaunchBackground, true, false,
       "launch: started with -background, so the window stays closed"},
      {7, true, false, "launch: started at login, so the window stays closed"},
      {-1, false, true, "launch: opening the window"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpensAtLaunch(c.launch, c.at_login), c.opens) << c.launch << c.at_login;
    EXPECT_EQ(LaunchLogLine(c.launch, c.at_login), c.line) << c.launch << c.at_login;
  }
  EXPECT_EQ(LaunchFor(true, true), LaunchOpen);
  EXPECT_EQ(LaunchFor(false, true), LaunchBackground);
  EXPECT_EQ(LaunchFor(false, false), LaunchUnlessAtLogin);
}

TEST(LaunchTest, TerminalsURLIsExact) {
  struct Case {
    std::string url;
    bool want;
  };
  const std::vector<Case> cases = {
      {"quarrymint://terminals", true},
      {"quarrymint://terminals/", false},
      {"QUARRYMINT://TERMINALS", false},
      {"quarrymint://terminals?x", false},
      {"quarrymint://terminals#a", false},
      {"quarrymint://terminal", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTerminalsURL(c.url), c.want) << c.url;
}

TEST(LaunchTest, AtLoginMarkerOnlyAfterTheFlags) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
  const std::vector<Case> cases = {
      {{"--", "--launched-at-login"}, true},
      {{"-open", "--", "--launched-at-login"}, true},
      {{"--launched-at-login"}, false},
      {{"--", "quarrymint://terminals"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(LaunchedAtLoginFrom(c.args), c.want);
}

TEST(EnvelopeTest, NoticeChosenIsEscapedJSON) {
  EXPECT_EQ(NoticeChosenEnvelope("share-1"), R"({"fn":"noticeChosen","args":["share-1"]})");
  EXPECT_EQ(NoticeChosenEnvelope("a\"b\\c\n"), R"({"fn":"noticeChosen","args":["a\"b\\c\n"]})");
  EXPECT_EQ(NoticeChosenEnvelope("\xff"), "{\"fn\":\"noticeChosen\",\"args\":[\"\xEF\xBF\xBD\"]}");
}

TEST(TerminalLinkGateTest, HoldsUntilTheFirstLoadThenServesAtOnce) {
  struct Case {
    std::string name;
    bool pending_at_launch;
    // 'r' request, 'p' page ready; after each step the count of opens so far.
    std::string steps;
    std::vector<int> opens;
  };
  const std::vector<Case> cases = {
      {"launch request served after first load", true, "pp", {1, 1}},
      {"no request, loads open nothing", false, "pp", {0, 0}},
      {"requests during load collapse", false, "rrp", {0, 0, 1}},
      {"after the load requests open at once", false, "prr", {0, 1, 2}},
      {"launch request plus link during load: once", true, "rpp", {0, 1, 1}},
  };
  for (const auto& c : cases) {
    int opened = 0;
    TerminalLinkGate gate(c.pending_at_launch, [&] { ++opened; });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      if (c.steps[i] == 'r') gate.Request();
      if (c.steps[i] == 'p') gate.PageReady();
      EXPECT_EQ(opened, c.opens[i]) << c.name << " step " << i;
    }
  }
}

TEST(ChooserGateTest, OneAtATimeAndCancelIsForGood) {
  ChooserGate gate;
  EXPECT_TRUE(gate.Begin());
  EXPECT_FALSE(gate.Begin()) << "a second panel while one is up";
  gate.End();
  EXPECT_TRUE(gate.Begin());
  gate.Cancel();
  gate.End();
  EXPECT_FALSE(gate.Begin()) << "after cancel";
  gate.End();
  EXPECT_FALSE(gate.Begin()) << "cancel is never undone";
}

}  // namespace
}  // namespace qm::shell
