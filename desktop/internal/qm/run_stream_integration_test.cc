/*
 * Runs RunStream against a scripted fake tool and checks the lines handed over, the exit code and
 * the error. The fixture places the tool in the fake app's folder and derives a launcher from that
 * app; a test scripts the tool first, then streams it and compares the collected lines with the
 * StreamEnd. Long scripted pauses make a run that fails to stop early show up as a slow test or a
 * process still alive.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/run.h"
#include "testing/fake_tool/fake_tool.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeTool;
using qmtest::Match;
using testapp::FakeApp;

// Members are built in declaration order: app_ must exist before tool_ takes a folder in it and
// before launcher_ is made from it.
class RunStreamTest : public ::testing::Test {
 protected:
  // Runs the tool with args, collecting the lines it hands over.
  StreamEnd Stream(std::vector<std::string> args, const base::Context& ctx = base::Context()) {
    // Each view is copied into a string because RunStream reuses its read buffer. lines_ is not
    // cleared between calls, so a test that streams twice collects both runs.
    return RunStream(
        ctx, [&](std::string_view line) { lines_.emplace_back(line); }, std::move(args), launcher_);
  }

  FakeApp app_;
  FakeTool tool_{app_.MakeDir("app/bin")};
  Launcher launcher_ = app_.Launch({"PATH=/usr/bin:/bin"});
  std::vector<std::string> lines_;
};

TEST_F(RunStreamTest, HandsLinesOverAsTheyArrive) {
  tool_.Default({.lines = {"one", "two"}, .line_pause = 200ms, .err = "not a line\n"});
  std::vector<bool> tool_finished;
  const StreamEnd end = RunStream(
      base::Context(),
      [&](std::string_view line) {
        lines_.emplace_back(line);
        // Sampled inside the callback: the 200 ms pause keeps the tool alive when "one" arrives,
        // so a true here would mean the output was held back until exit.
        tool_finished.push_back(tool_.Invocations().at(0).finished);
      },
      {"connect"}, launcher_);
  EXPECT_EQ(end.ExitCode, 0);
  EXPECT_FALSE(end.Err.has_value());
  EXPECT_EQ(lines_, (std::vector<std::string>{"one", "two"}));  // standard error left out
  ASSERT_FALSE(tool_finished.empty());
  EXPECT_FALSE(tool_finished[0]) << "the first line waited for the tool to end";
}

TEST_F(RunStreamTest, LineEndings) {
  // A carriage return is dropped only right before the newline, an empty line still counts, and
  // the unended "last" is delivered when the read returns 0.
  tool_.Default({.out = "crlf\r\n\nkept\r inside\nlast"});
  EXPECT_EQ(Stream({}).ExitCode, 0);
  EXPECT_EQ(lines_, (std::vector<std::string>{"crlf", "", "kept\r inside", "last"}));
}

TEST_F(RunStreamTest, ExitStatusAndSignal) {
  tool_.On(Match::Exact({"fail"}), {.out = "a\n", .exit_code = 4});
  tool_.On(Match::Exact({"die"}), {.kill_signal = SIGTERM});
  StreamEnd end = Stream({"fail"});
  EXPECT_EQ(end.ExitCode, 4);
  EXPECT_FALSE(end.Err.has_value());
  // Death by signal gives -1 with no error, so callers must look at Err to tell it from a run that
  // failed.
  end = Stream({"die"});
  EXPECT_EQ(end.ExitCode, -1);
  EXPECT_FALSE(end.Err.has_value());
}

TEST_F(RunStreamTest, LineOfOneMebibyteIsAccepted) {
  // The limit is inclusive and leaves out the newline: 1048576 bytes pass, though they span at
  // least 16 reads of 64 KiB.
  tool_.Default({.out = std::string(1 << 20, 'y') + "\nnext\n"});
  const StreamEnd end = Stream({});
  EXPECT_EQ(end.ExitCode, 0);
  EXPECT_FALSE(end.Err.has_value());
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].size(), 1u << 20);
}

TEST_F(RunStreamTest, OverlongLineEndsTheRunWithAnError) {
  // After the long line the tool would go on for half a minute.
  tool_.Default({.out = "first\n" + std::string((1 << 20) + 1, 'x') + "\n",
                 .lines = {"then", "much later"},
                 .line_pause = 30s});
  StreamEnd end;
  const auto start = std::chrono::steady_clock::now();
  end = Stream({});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the tool was left running";
  EXPECT_EQ(end.ExitCode, -1);
  ASSERT_TRUE(end.Err.has_value());
  EXPECT_TRUE(base::Is(*end.Err, ErrStreamLineTooLong));
  EXPECT_EQ(lines_, std::vector<std::string>{"first"});
  const std::vector<qmtest::Invocation> runs = tool_.Invocations();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].finished);
  // Signal 0 only probes for the process. An unreaped child would still be found, so this also
  // relies on RunStream waiting for the tool before it returns.
  EXPECT_NE(::kill(runs[0].pid, 0), 0) << "the tool is still running";
}

TEST_F(RunStreamTest, OverlongLastLineWithoutEnding) {
  // With no newline to complete the line, the limit has to hold for the pending partial line too.
  tool_.Default({.out = std::string((1 << 20) + 1, 'x')});
  const StreamEnd end = Stream({});
  ASSERT_TRUE(end.Err.has_value());
  EXPECT_TRUE(base::Is(*end.Err, ErrStreamLineTooLong));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(RunStreamTest, ContextEndKillsTheTool) {
  tool_.Default({.lines = {"waiting", "never"}, .line_pause = 30s});
  auto [ctx, cancel] = base::WithCancel(base::Context());
  const StreamEnd end = RunStream(
      ctx,
      [&, cancel = cancel](std::string_view line) {
        lines_.emplace_back(line);
        cancel();  // the caller gives up once it has seen the first line
      },
      {}, launcher_);
  EXPECT_EQ(end.ExitCode, -1);
  ASSERT_TRUE(end.Err.has_value());
  // The killed tool also breaks off the reading, but RunStream checks the context first, so the
  // caller sees the cancellation.
  EXPECT_TRUE(base::Is(*end.Err, base::ErrCanceled));
  EXPECT_EQ(lines_, std::vector<std::string>{"waiting"});
}

TEST(RunStreamStartTest, MissingToolFailsToStart) {
  FakeApp app;
  const StreamEnd end = RunStream(
      base::Context(), [](std::string_view) {}, {"x"}, app.Launch({"PATH=" + app.Root()}));
  EXPECT_EQ(end.ExitCode, -1);
  ASSERT_TRUE(end.Err.has_value());
  EXPECT_EQ(end.Err->Errno(), ENOENT);
}

}  // namespace
}  // namespace qm
