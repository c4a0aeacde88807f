#include "desktop/internal/qm/troubleshoot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json/record.h"
#include "desktop/internal/qm/result_test_util.h"

namespace qm {
namespace {

using qmtest::FinishedRun;

Result ok(std::string out) { return FinishedRun(std::move(out)); }

TEST(TroubleshootTest, FailedRuns) {
  struct Case {
    std::string name;
    Result r;
    std::string error;
  };
  const Case cases[] = {
      {"deadline", FinishedRun("", "timed out after 1m0s", -1, base::ErrDeadlineExceeded),
       "The report took too long to read."},
      {"several tool lines",
       FinishedRun("", "warning: x\n  troubleshoot: workstation not found  \ntroubleshoot: second\n", 1),
       "troubleshoot: workstation not found"},
      {"no tool line", FinishedRun("", "Error: boom\n", 2), "Quarrymint could not read the report."},
      {"cancelled", FinishedRun("", "cancelled", -1, base::ErrCanceled),
       "Quarrymint could not read the report."},
      {"not JSON", ok("oops"), "Quarrymint returned an unreadable report."},
      {"no step list", ok(R"({"History":[]})"), "Quarrymint returned an unreadable report."},
      {"steps not a list", ok(R"({"CurrentState":{}})"),
       "Quarrymint returned an unreadable report."},
      {"wrong type in history", ok(R"({"CurrentState":[],"History":[{"ID":"7"}]})"),
       "Quarrymint returned an unreadable report."},
  };
  for (const Case& c : cases) {
    const TroubleshootReply reply = parseTroubleshoot(c.r);
    EXPECT_EQ(reply.Error, c.error) << c.name;
    EXPECT_TRUE(reply.Steps.empty()) << c.name;
  }
}

TEST(TroubleshootTest, MatchesRunsToSteps) {
  // Keys in any case; runs of other steps, successful runs and a LastRunID
  // that names a run of another step must not be shown as a step's run.
  const TroubleshootReply reply = parseTroubleshoot(ok(R"({
    "currentstate": [
      {"kind":"install","target":"go","status":"failed","lastRunID":3,"updatedAt":"t-state"},
      {"KIND":"clone","TARGET":"repo","STATUS":"failed","LASTRUNID":1,"UPDATEDAT":"t-clone"},
      {"Kind":"hook","Target":"post","Status":"failed","LastRunID":0,"UpdatedAt":"t-hook"},
      {"Kind":"hook","Target":"pre","Status":"succeeded","LastRunID":9},
      {"Kind":"dotfiles","Target":"x","Status":"failed","LastRunID":8,"UpdatedAt":"t-dot"}
    ],
    "history": [
      {"Kind":"install","Target":"go","ID":2,"Status":"failed","StartedAt":"t2","Stdout":"o2","ExitCode":2},
      {"Kind":"install","Target":"go","ID":3,"Status":"failed","StartedAt":"","Stderr":"e3","ExitCode":0,"NonFatal":true},
      {"Kind":"install","Target":"go","ID":4,"Status":"failed","StartedAt":"t4"},
      {"Kind":"clone","Target":"repo","ID":5,"Status":"failed","StartedAt":"t5","Detail":"d5"},
      {"Kind":"clone","Target":"repo","ID":6,"Status":"succeeded","StartedAt":"t6"},
      {"Kind":"hook","Target":"post","ID":7,"Status":"failed","StartedAt":"t7"},
      {"Kind":"hook","Target":"post","ID":1,"Status":"failed","StartedAt":"t1"},
      {"Kind":"dotfiles","Target":"x","ID":8,"Status":"succeeded","StartedAt":"t8"}
    ]})"));
  ASSERT_EQ(reply.Error, "");
  const std::vector<TroubleshootStep> want{
      // LastRunID 3 is its own failed run; an empty StartedAt keeps the
      // state's time.
      {.Kind = "install",
       .Target = "go",
       .LastRunAt = "t-state",
       .ExitCode = 0,
       .HasRun = true,
       .Optional = true,
       .Stderr = "e3"},
      // LastRunID 1 is a run of the hook step: the latest failed clone run.
      {.Kind = "clone", .Target = "repo", .LastRunAt = "t5", .HasRun = true, .Detail = "d5"},
      // No LastRunID: the latest failed run of the step.
      {.Kind = "hook", .Target = "post", .LastRunAt = "t7", .HasRun = true},
      // The named run did not fail and the step has no failed run.
      {.Kind = "dotfiles", .Target = "x", .LastRunAt = "t-dot"},
  };
  EXPECT_EQ(reply.Steps, want);
  EXPECT_EQ(base::EncodeJSON(reply.Steps[3]),
            R"({"kind":"dotfiles","target":"x","lastRunAt":"t-dot"})");
  EXPECT_EQ(
      base::EncodeJSON(reply.Steps[0]),
      R"({"kind":"install","target":"go","lastRunAt":"t-state","exitCode":0,"hasRun":true,"optional":true,"stderr":"e3"})");

  const TroubleshootReply none = parseTroubleshoot(ok(R"({"CurrentState":null,"History":null})"));
  EXPECT_EQ(none, TroubleshootReply{});
  EXPECT_EQ(base::EncodeJSON(none), "{}");
}

}  // namespace
}  // namespace qm
