/*
 * Checks the conversions to Result and the closed gate with values made in memory, so no daemon or
 * tool is needed. Documents and errors go through resultOf and fromAPI, and the lost answer is
 * compared with near copies that must not count as lost.
 */
#include "desktop/internal/qm/daemon_first.h"

#include <gtest/gtest.h>

#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/lost_answer.h"

namespace qm {
namespace {

TEST(DaemonFirstTest, ADocumentBecomesAResultFromTheDaemon) {
  // Each field set here is compared with its counterpart in the Result below, so a copy dropped
  // from resultOf shows up.
  const apiread::Doc d{.Stdout = "[]\n",
                       .Stderr = "warning: origin \"east\": down\n",
                       .ExitCode = 2,
                       .Reason = "Gone",
                       .SessionAbsent = true,
                       .Cursor = {.Revision = 9, .Heads = "h"}};
  const Result r = resultOf(d);
  EXPECT_EQ(r.Output, d.Stdout);
  EXPECT_EQ(r.Stderr, d.Stderr);
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.StatusReason, "Gone");
  EXPECT_TRUE(r.SessionAbsent);
  EXPECT_EQ(r.Cursor, d.Cursor);
  EXPECT_TRUE(r.ViaAPI);
  EXPECT_FALSE(r.Err.has_value());

  EXPECT_EQ(fromAPI(d)->Output, "[]\n");
  EXPECT_FALSE(fromAPI(base::Fail(apiread::ErrAnswerLost)).has_value());
}

TEST(DaemonFirstTest, TheLostAnswer) {
  const Result lost = LostAnswer();
  EXPECT_EQ(lost.Stderr,
            "The daemon received this request but its answer was lost, so the next refresh shows "
            "whether it took effect.\n");
  EXPECT_EQ(lost.ExitCode, 1);
  EXPECT_TRUE(lost.ViaAPI);
  EXPECT_EQ(lost.Output, "");
  EXPECT_EQ(lost.StatusReason, "");
  EXPECT_FALSE(lost.Err.has_value());
  EXPECT_TRUE(lost.AnswerLost());
  EXPECT_EQ(lost.Reason(),
            "The daemon received this request but its answer was lost, so the next refresh shows "
            "whether it took effect.");

  struct Case {
    const char* name;
    Result r;
  };
  // Edits a fresh lost answer in one place, so each case tests one condition of AnswerLost() with
  // the others still met.
  auto changed = [](auto edit) {
    Result r = LostAnswer();
    edit(r);
    return r;
  };
  // The text is 108 characters long with its line end, so substr(0, 107) drops just that. Together
  // with the added "x" this shows that Stderr must match exactly, not by prefix.
  for (const Case& c : std::vector<Case>{
           {"from the tool", changed([](Result& r) { r.ViaAPI = false; })},
           {"exit code 0", changed([](Result& r) { r.ExitCode = 0; })},
           {"without the line end",
            changed([](Result& r) { r.Stderr = std::string(lostAnswerText.substr(0, 107)); })},
           {"with more after it", changed([](Result& r) { r.Stderr += "x"; })},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.r.AnswerLost());
  }
}

TEST(DaemonFirstTest, AClosedGateNeverCallsTheDaemon) {
  bool sent = false;
  Result tool;
  tool.Output = "tool";
  const Result r = throughAPI(
      WriteGate(),
      [&]() -> base::Expected<apiread::Doc> {
        // Reaching this would set sent and return a document whose Output is not "tool", so both
        // checks would fail.
        sent = true;
        return apiread::Doc{};
      },
      [&] { return tool; });
  EXPECT_FALSE(sent);
  EXPECT_EQ(r.Output, "tool");
}

}  // namespace
}  // namespace qm
