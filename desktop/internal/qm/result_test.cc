/*
 * Checks how a Result's methods read sentences, lines and origins out of plain field values, with
 * no child process involved. Two small builders make the records, and a test that needs a run
 * error sets Err on one afterwards. Tables of cases then compare each method's answer with the
 * wanted text, so a new parsing rule is covered by a new row.
 */
#include "desktop/internal/qm/result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"

namespace qm {
namespace {

// Leaves Err empty whatever the exit code, as after a plain exit; a case about a start error or a
// deadline has to set Err itself.
Result Failed(int exit_code, std::string stderr_text = "", std::string output = "") {
  Result r;
  r.ExitCode = exit_code;
  r.Stderr = std::move(stderr_text);
  r.Output = std::move(output);
  return r;
}

Result Succeeded(std::string stderr_text, std::string output = "") {
  return Failed(0, std::move(stderr_text), std::move(output));
}

TEST(FirstLineTest, TakesTheFirstLineWithText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \n\t\n", ""},
      {"one\ntwo", "one"},
      {"\n\n  two  \nthree", "two"},
      {"\u00a0 wide\u3000\r\nrest", "wide"},  // Unicode white space trimmed too
      {"last without newline", "last without newline"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(firstLine(text), want) << text;
}

TEST(ResultTest, ReasonPrefersStderrThenErrorThenOutput) {
  // Stderr is blank rather than empty and Output has text, so the wanted answer proves both that
  // white space does not count as a line and that Err comes before Output.
  Result with_err = Failed(-1, " \n", "out\n");
  with_err.Err = base::Error("start \"qm\"", base::Error("no such file"));
  // Both fields are filled, as NoteContextEnd leaves them after a deadline; the sentence with the
  // limit must win over the error's own text.
  Result timed_out = Failed(-1, "timed out after 15s");
  timed_out.Err = base::ErrDeadlineExceeded;
  struct Case {
    const char* name;
    Result r;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"stderr line", Failed(3, "\nwarning\nmore\n", "output"), "warning"},
      {"error when stderr is blank", with_err, "start \"qm\": no such file"},
      {"stderr over the error", timed_out, "timed out after 15s"},
      {"output when nothing else", Failed(1, "", "\n  output line \n"), "output line"},
      {"fixed sentence last", Failed(1), "the command failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.r.Reason(), c.want) << c.name;
}

// Each half of the condition fails alone: first exit 0 with an error, then exit 3 without one.
TEST(ResultTest, SuccessNeedsExitZeroAndNoError) {
  Result cancelled = Succeeded("cancelled");
  cancelled.Err = base::ErrCanceled;  // a context that ended as the child exited 0
  EXPECT_FALSE(cancelled.OK());
  EXPECT_FALSE(Failed(3).OK());
  EXPECT_TRUE(Succeeded("").OK());
}

TEST(ResultTest, NoticesOnlyAfterSuccess) {
  const std::string away =
      "lab-mac is not active. The change takes effect once that device is back.";
  // Exit code 0 together with an error: a notice method that looked at ExitCode alone, and not at
  // Err, would pass the failure row but not this one.
  Result errored = Succeeded(away);
  errored.Err = base::ErrCanceled;
  struct Case {
    const char* name;
    Result r;
    std::string notice;
    std::string notice_text;
    bool device_away;
  };
  // In the first row the space after "hint one" stays in the full text, which is trimmed at its
  // two ends only, but goes from the notice, which is trimmed as a line.
  const std::vector<Case> cases = {
      {"success with hint", Succeeded("\n  hint one \nhint two\n"), "hint one",
       "hint one \nhint two", false},
      {"success, device away", Succeeded(away + "\n"), away, away, true},
      {"device away must end the line", Succeeded(away + " Soon."), away + " Soon.",
       away + " Soon.", false},
      {"failure keeps quiet", Failed(1, away), "", "", false},
      {"error keeps quiet", errored, "", "", false},
      {"success, nothing said", Succeeded(""), "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.r.Notice(), c.notice);
    EXPECT_EQ(c.r.NoticeText(), c.notice_text);
    EXPECT_EQ(c.r.NoticeSaysDeviceAway(), c.device_away);
  }
}

TEST(ResultTest, LastLineOfTrimmedOutput) {
  // The third row needs both trims: trimming the whole output leaves " \t c" as its last line, and
  // trimming that line gives "c".
  const std::vector<std::pair<Result, std::string>> cases = {
      {Succeeded("", "a\nb\n\n\n"), "b"},
      {Succeeded("", "  only  "), "only"},
      {Succeeded("", "a\nb\n \t c \r\n"), "c"},
      {Succeeded("", ""), ""},
      {Failed(1, "", "a\nb\n"), ""},
  };
  for (const auto& [r, want] : cases) EXPECT_EQ(r.LastLine(), want) << r.Output;
}

TEST(ResultTest, UnreadOriginsFromWarningLines) {
  struct Case {
    const char* name;
    std::string stderr_text;
    std::vector<UnreadOrigin> want;
  };
  // The raw string hands the parser the escapes as backslash sequences, while the wanted name
  // holds the decoded characters. An empty or badly quoted name drops the line; a missing colon or
  // message does not. At most one colon goes after the name, so the text ":: odd" leaves ": odd".
  const std::vector<Case> cases = {
      {"double-quoted", "warning: origin \"lab\": not reachable\n", {{"lab", "not reachable"}}},
      {"escapes in the name",
       R"(warning: origin "a\"b\u00e9\tc": down)",
       {{"a\"b\u00e9\tc", "down"}}},
      {"back-quoted", "warning: origin `lab two`: timed out", {{"lab two", "timed out"}}},
      {"single character", "warning: origin 'x': gone", {{"x", "gone"}}},
      {"empty name", "warning: origin \"\": not reachable", {}},
      {"empty character literal", "warning: origin '': not reachable", {}},
      {"unquoted name", "warning: origin lab: not reachable", {}},
      {"unterminated quote", "warning: origin \"lab: not reachable", {}},
      {"no colon after the name",
       "warning: origin \"lab\" not reachable",
       {{"lab", "not reachable"}}},
      {"only one colon removed", "warning: origin \"lab\":: odd", {{"lab", ": odd"}}},
      {"no message", "warning: origin \"lab\"", {{"lab", ""}}},
      {"line trimmed first", "  warning: origin \"lab\": slow  \r", {{"lab", "slow"}}},
      {"in line order among other lines",
       "starting\nwarning: origin \"b\": one\nwarning: something else\n"
       "warning: origin \"a\": two\nWarning: origin \"c\": case matters\n",
       {{"b", "one"}, {"a", "two"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Succeeded(c.stderr_text).UnreadOrigins(), c.want);
  }
}

TEST(ResultTest, NoUnreadOriginsAfterFailure) {
  const std::string line = "warning: origin \"lab\": not reachable\n";
  EXPECT_TRUE(Failed(1, line).UnreadOrigins().empty());
  Result errored = Succeeded(line);
  errored.Err = base::ErrDeadlineExceeded;
  EXPECT_TRUE(errored.UnreadOrigins().empty());
}

}  // namespace
}  // namespace qm
