/*
 * Pins the reconnect waits, their wording and the full mismatch sentences with tables of cases.
 * The expected sentences spell out version 45 instead of using PaneProtocol, so raising that
 * constant means updating the rows. Each check is an EXPECT, so one wrong row does not hide the
 * others.
 */
#include "desktop/internal/bridge/terminaloutcome/terminaloutcome.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::terminaloutcome {
namespace {

using namespace std::chrono_literals;

// Covers both ends of the clamp: -3 and 0 give the same wait as 1, while 6 and 99 stay at the 15 s
// of the fifth failure.
TEST(TerminalOutcomeTest, DelayBacksOffAndStopsGrowing) {
  const struct {
    int failures;
    std::chrono::milliseconds want;
  } cases[] = {{-3, 1s}, {0, 1s}, {1, 1s}, {2, 2s}, {3, 4s}, {4, 8s}, {5, 15s}, {6, 15s}, {99, 15s}};
  // The failure count is printed on a mismatch, since several rows expect the same wait.
  for (const auto& c : cases) EXPECT_EQ(Delay(c.failures), c.want) << c.failures;
}

// 1500 ms must read "1 second", which shows that fractions are dropped and that the singular is
// chosen after the cut. Zero takes the plural.
TEST(TerminalOutcomeTest, SecondsInWholeSeconds) {
  const struct {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {{1s, "1 second"}, {1500ms, "1 second"}, {2s, "2 seconds"},
               {15s, "15 seconds"}, {0s, "0 seconds"}};
  for (const auto& c : cases) EXPECT_EQ(Seconds(c.d), c.want) << c.d.count();
}

// One row for each of the five outcomes. The versions sit on either side of 45: 44 leads to
// upgrading or remaking the session depending on local, 46 to updating the app. The last row is
// local on purpose, to show that a newer server outranks that choice.
TEST(TerminalOutcomeTest, MismatchSentences) {
  const struct {
    bool local;
    int server, qm;
    std::string want;
  } cases[] = {
      {false, 45, 0,
       "This session's terminal server speaks protocol version 45, the version this app speaks, "
       "but the app's terminal client refused it, so nothing was drawn. Reinstall the Quarrymint "
       "desktop app."},
      {false, 45, 44,
       "The qm this app runs speaks terminal protocol version 44 and this session's terminal "
       "server speaks version 45, so nothing was drawn. This app speaks version 45 too, so the qm "
       "it found is not the one it ships with: reinstall the Quarrymint desktop app."},
      {false, 44, 0,
       "This session's terminal server speaks protocol version 44 and this app speaks version 45, "
       "so nothing was drawn. To attach, move the session to the current build with `qm "
       "terminalsession upgrade build -n team`, which starts its panes again."},
      {true, 44, 0,
       "This session's terminal server speaks protocol version 44 and this app speaks version 45, "
       "so nothing was drawn. To attach, delete the session with `qm localterminalsession delete "
       "build -n team` and make it again, which starts it on the current build and ends every "
       "process in it."},
      {true, 46, 0,
       "This session's terminal server speaks protocol version 46 and this app speaks version 45, "
       "so nothing was drawn. To attach, update the Quarrymint desktop app."},
  };
  for (const auto& c : cases) {
    // The namespace is "team" and the session "build", two different words, so swapping them in a
    // command would fail the comparison.
    EXPECT_EQ(MismatchSentence("team", "build", c.local, c.server, c.qm), c.want)
        << c.server << "/" << c.qm << " local=" << c.local;
  }
}

}  // namespace
}  // namespace qm::terminaloutcome
