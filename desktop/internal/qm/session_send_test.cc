/*
 * Checks the send helpers on literal tool output and hand-filled Results, without running the
 * tool. Ids are tested first, then refusals, then the unknown-outcome error.
 */
#include "desktop/internal/qm/session_send.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(ParseSentInputTest, Table) {
  struct Case {
    std::string output;
    std::int64_t input, joined;
    bool ok;
  };
  // All rows are parsed for team/s1. A number that does not read and a negative one both come out
  // as 0, and so does a missing line, which is why ok is false for each.
  const Case cases[] = {
      {"agentsession team/s1: wrote input 7 (turn)\n", 7, 0, true},
      {"agentsession team/s1: wrote input 7\nyour message was joined into input 9 of the turn\n", 7,
       0, true},
      {"agentsession team/s1: wrote input 12 for you\ninput 12 was joined into input 11\n", 12, 12,
       true},
      // Another session's line, a line not at the start, a number that does not read.
      {"agentsession team/s2: wrote input 7\n", 0, 0, false},
      {"note: agentsession team/s1: wrote input 7\n", 0, 0, false},
      {"agentsession team/s1: wrote input x7\n", 0, 0, false},
      {"agentsession team/s1: wrote input -3\n", 0, 0, false},
      {"", 0, 0, false},
      // Later lines win.
      {"agentsession team/s1: wrote input 3\nagentsession team/s1: wrote input 4\n", 4, 0, true},
  };
  for (const Case& c : cases) {
    auto [rec, ok] = parseSentInput(c.output, "team", "s1");
    EXPECT_EQ(rec.Input, c.input) << c.output;
    EXPECT_EQ(ok, c.ok) << c.output;
  }
  auto [joined, ok] = parseSentInput(
      "agentsession team/s1: wrote input 10\nmessage 10 was joined into input 9\n", "team", "s1");
  EXPECT_TRUE(ok);
  EXPECT_EQ(joined.Joined, 10);  // the last word before the phrase
  // The joined id is read even when no "wrote input" line is present.
  EXPECT_EQ(parseSentInput("it 9 was joined into input 8\n", "team", "s1").first.Joined, 9);
}

TEST(SendRefusalTest, RefusedAndItsLines) {
  Result refused;
  // The indented closing sentence still counts because lines are trimmed, and the blank lines
  // after it are skipped. The warning and that sentence then drop out, which leaves one line.
  refused.Stderr =
      "qm: warning: origin \"x\": slow\nthe agent is busy\n\n  The message was not sent.  \n\n";
  refused.ExitCode = 1;
  EXPECT_TRUE(SendRefused(refused));
  EXPECT_EQ(stderrRefusal(refused), "the agent is busy");

  Result other;
  // The sentence counts only as the last line with content; here other text follows it.
  other.Stderr = "The message was not sent.\nsomething else\n";
  other.ExitCode = 1;
  EXPECT_FALSE(SendRefused(other));

  // Nothing left after dropping: the Result's reason.
  Result bare;
  bare.Output = "out line\n";
  bare.Stderr = "The message was not sent.\n";
  bare.ExitCode = 1;
  // The expected value comes from Reason() itself, so the test does not fix its wording.
  EXPECT_EQ(stderrRefusal(bare), bare.Reason());
}

TEST(SendUnknownTest, RecognisedWrappedAndCarriesItsReason) {
  // The sentinel sits one level down as the cause, and its status reason must still be found.
  base::Error wrapped("send", sendUnknownError());
  EXPECT_EQ(sendStatusReason(wrapped), "SessionSendUnknown");
  EXPECT_EQ(sendStatusReason(base::Error("other")), "");
  EXPECT_EQ(sendUnknownError().Text(),
            "The app could not tell whether this message was sent. Check the conversation before "
            "you send it again.");
}

}  // namespace
}  // namespace qm
