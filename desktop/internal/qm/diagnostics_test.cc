/*
 * Checks how a bundle's path and notes are read from the tool's output, and when a finished run
 * counts as having written one. The inputs are literal texts and ready-made Results, so no tool
 * runs and no zip file is needed.
 */
#include "desktop/internal/qm/diagnostics.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/result_test_util.h"

namespace qm {
namespace {

using qmtest::FinishedRun;

TEST(DiagnosticsTest, PathOfTheWrittenLine) {
  struct Case {
    std::string out;
    std::string path;
  };
  // The second row needs both clean-ups: the line split drops the carriage return, then trimming
  // drops the spaces. Of two marker lines the first wins, and an indented one does not count
  // because the match starts at column 0.
  const Case cases[] = {
      {"collecting\ndiagnostics written to /h/q.zip (4.1 MB)\n", "/h/q.zip"},
      {"diagnostics written to  /h/q.zip  \r\n", "/h/q.zip"},
      // The last " (" is the remark; one inside the path stays.
      {"diagnostics written to /h/a (1)/q.zip (2 files)\n", "/h/a (1)/q.zip"},
      // A remark right at the start is no remark.
      {"diagnostics written to  (x)\n", "(x)"},
      {"diagnostics written to /a.zip\ndiagnostics written to /b.zip\n", "/a.zip"},
      {"  diagnostics written to /a.zip\n", ""},
      {"nothing here\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DiagnosticsPath(c.out), c.path) << c.out;
}

TEST(DiagnosticsTest, NotesAfterTheWrittenLine) {
  using Notes = std::vector<std::string>;
  struct Case {
    std::string out;
    Notes notes;
  };
  // In the first row the blank indented line is skipped, while "next" ends the notes, so "late" is
  // not collected although it is indented. An entirely empty line or a single leading space ends
  // them too.
  const Case cases[] = {
      {"diagnostics written to /q.zip\n  daemon log: INCOMPLETE\n  \n  vm: ok\r\nnext\n  late\n",
       {"daemon log: INCOMPLETE", "vm: ok"}},
      {"  before\ndiagnostics written to /q.zip\n\n  after blank\n", {}},
      {"diagnostics written to /q.zip\n one space\n  two\n", {}},
      {"diagnostics written to /q.zip\n  last", {"last"}},
      {"  no written line\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DiagnosticsNotes(c.out), c.notes) << c.out;
  EXPECT_TRUE(DiagnosticsNoteIsIncomplete("daemon log: INCOMPLETE (timed out)"));
  // The match is case-sensitive, so lower-case "incomplete" does not mark a note.
  EXPECT_FALSE(DiagnosticsNoteIsIncomplete("daemon log: incomplete"));
  EXPECT_EQ(DiagnosticsButton(true), "Collecting…");
  EXPECT_EQ(DiagnosticsButton(false), "Generate bundle");
}

TEST(DiagnosticsTest, ZipPathByHowTheRunEnded) {
  struct Case {
    std::string name;
    Result r;
    std::string want;
  };
  const std::string printed = "diagnostics written to /elsewhere.zip\n";
  // The exit 2 and timed-out rows print a path on purpose: how the run ended must outweigh what it
  // printed. The silent row shows the fallback to the destination.
  const Case cases[] = {
      {"exit 0, printed", FinishedRun(printed), "/elsewhere.zip"},
      {"exit 0, silent", FinishedRun(""), "/dest.zip"},
      {"exit 1 still wrote it", FinishedRun(printed, "", 1), "/elsewhere.zip"},
      {"exit 2", FinishedRun(printed, "", 2), ""},
      {"timed out", FinishedRun(printed, "timed out after 5m0s", -1, base::ErrDeadlineExceeded), ""},
      {"did not start", FinishedRun("", "", -1, base::Error("start qm")), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnosticsZipPath("/dest.zip", c.r), c.want) << c.name;
}

}  // namespace
}  // namespace qm
