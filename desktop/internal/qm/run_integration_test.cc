/*
 * Starts real child processes through the run functions and checks what the child received and how
 * its end is classified in the Result. A test scripts the fake tool first, then runs it through a
 * launcher for a fake application, and last reads the recorded invocations. Where the process tree
 * itself matters, a shell script takes the fake tool's place. Hanging children would last 30
 * seconds, so the much shorter time limits show that the run was really cut off.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/process/environment.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/run.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/timed.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeTool;
using qmtest::Invocation;
using qmtest::Match;
using testapp::FakeApp;

using qmtest::Timed;

// An application with the fake tool in <exe folder>/bin.
class RunTest : public ::testing::Test {
 protected:
  // Expects exactly one recorded run, so a test that starts several must clear the record in
  // between. With none recorded it returns an empty Invocation, and the test fails on its checks
  // instead of reading past the end.
  Invocation OnlyRun() const {
    std::vector<Invocation> runs = tool_.Invocations();
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? Invocation{} : runs[0];
  }

  // The order of these members matters: the folder is made in app_, the tool is installed in that
  // folder, and the launcher takes app_ and env_.
  FakeApp app_;
  std::string bin_ = app_.MakeDir("app/bin");
  FakeTool tool_{bin_};
  // Both colour switches start at 0, so a starter that sets them must replace a value and not
  // merely add one; KEEP shows that unrelated entries pass through.
  std::vector<std::string> env_ = {"HOME=/home/u", "QUARRYMINT_NO_COLOR=0", "NO_COLOR=0", "KEEP=me",
                                   "PATH=/usr/bin:/bin"};
  Launcher launcher_ = app_.Launch(env_);
};

TEST_F(RunTest, EachStarterGivesItsOwnEnvironment) {
  const std::string tool_path = bin_ + ":/usr/bin:/bin";
  tool_.InstallAs(bin_, "kind");
  const base::Context ctx;
  struct Case {
    const char* name;
    std::function<void()> run;
    // Expected values; nullopt: as in the application's environment.
    std::optional<std::string> path, no_color, qm_no_color;
  };
  // An empty expectation means the value from env_. RunTool thus gets the tool folder in front of
  // PATH but keeps the colour values, as it passes no extras to childEnv.
  const std::vector<Case> cases = {
      {"RunContext", [&] { RunContext(ctx, 5s, {"env"}, launcher_); }, tool_path, "1", "1"},
      {"RunStream",
       [&] {
         RunStream(
             ctx, [](std::string_view) {}, {"env"}, launcher_);
       },
       tool_path, "1", "1"},
      {"RunInUserEnv", [&] { RunInUserEnv(ctx, 5s, {"env"}, launcher_); }, {}, {}, {}},
      {"RunTool",
       [&] { RunTool(base::Context::Background(), "kind", 5s, {"--version"}, launcher_); },
       tool_path,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tool_.ClearInvocations();
    c.run();
    const Invocation run = OnlyRun();
    auto app_value = [&](std::string_view key) { return base::EnvValue(env_, key); };
    EXPECT_EQ(run.Env("PATH"), c.path.value_or(*app_value("PATH")));
    EXPECT_EQ(run.Env("NO_COLOR"), c.no_color.value_or(*app_value("NO_COLOR")));
    EXPECT_EQ(run.Env("QUARRYMINT_NO_COLOR"),
              c.qm_no_color.value_or(*app_value("QUARRYMINT_NO_COLOR")));
    EXPECT_EQ(run.Env("KEEP"), "me");
    // Overrides replace entries rather than pile up beside them.
    EXPECT_EQ(run.env.size(), env_.size());
  }
  tool_.ClearInvocations();
  RunInUserEnv(ctx, 5s, {"env"}, launcher_);
  // Compares the whole list, order included, which the lookups by key above cannot show.
  EXPECT_EQ(OnlyRun().env, env_);  // unchanged, in order
}

TEST(RunPathTest, PathReachesTheChildUnchangedWithoutToolFolders) {
  FakeApp app;
  FakeTool tool(app.At("app"));  // beside the executable: not a tool folder
  for (std::optional<std::string> path :
       {std::optional<std::string>("/usr/bin"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    SCOPED_TRACE(path.value_or("unset"));
    tool.ClearInvocations();
    std::vector<std::string> env = {"HOME=/home/u"};
    if (path) env.push_back("PATH=" + *path);
    EXPECT_TRUE(RunContext(base::Context(), 5s, {"x"}, app.Launch(env)).OK());
    std::vector<Invocation> runs = tool.Invocations();
    ASSERT_EQ(runs.size(), 1u);
    // An unset PATH is expected to read as an empty string, so this check does not tell the unset
    // row from the empty one.
    EXPECT_EQ(runs[0].Env("PATH"), path.value_or(""));
  }
}

TEST_F(RunTest, PlainExitKeepsOutputsAndStatus) {
  tool_.On(Match::Exact({"status"}), {.out = "partial\n", .err = "warning\n", .exit_code = 3});
  const Result r = RunContext(base::Context(), 5s, {"status"}, launcher_);
  EXPECT_FALSE(r.OK());
  EXPECT_EQ(r.Reason(), "warning");
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(r.Output, "partial\n");
  EXPECT_EQ(OnlyRun().args, (std::vector<std::string>{"status"}));
}

TEST_F(RunTest, DeadlineIsReportedWithTheCommandsTimeout) {
  // The tool writes a line, then hangs.
  tool_.Default({.lines = {"partial", "never"}, .line_pause = 30s});
  struct Case {
    const char* name;
    std::chrono::nanoseconds parent_timeout;  // 0: none
    std::chrono::nanoseconds timeout;
    std::string want;
  };
  // In the second row the parent ends the run after 200ms, yet the text names the command's own
  // limit of 180s, written as "3m0s".
  const std::vector<Case> cases = {
      {"own deadline", 0s, 200ms, "timed out after 200ms"},
      {"caller's shorter deadline", 200ms, 180s, "timed out after 3m0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Context parent;
    // Does nothing, so that the deferred call below is valid in the row without a parent deadline.
    base::CancelFunc cancel_parent = [] {};
    if (c.parent_timeout > 0s)
      std::tie(parent, cancel_parent) = base::WithTimeout(parent, c.parent_timeout);
    base::Defer end(cancel_parent);
    Result r;
    EXPECT_LT(Timed([&] { r = RunContext(parent, c.timeout, {"hang"}, launcher_); }), 5s);
    EXPECT_EQ(r.Stderr, c.want);
    EXPECT_EQ(r.Reason(), c.want);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_TRUE(base::Is(*r.Err, base::ErrDeadlineExceeded));
    // The kill is a signal, which FromRun maps to -1; NoteContextEnd then sets Err and replaces
    // Stderr but leaves Output alone.
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.Output, "partial\n");  // what came before the kill stays
  }
}

TEST_F(RunTest, CancelledRun) {
  tool_.Default({.delay = 30s});
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Cancels only once the tool has recorded its start, so that a running child is hit and not the
  // start itself. The wait gives up after 5 seconds and cancels anyway. The thread is joined when
  // the test's scope ends.
  std::jthread canceller([&, cancel = cancel] {
    auto [wait_ctx, stop] = base::WithTimeout(base::Context(), 5s);
    tool_.WaitForInvocations(wait_ctx, 1);
    stop();
    cancel();
  });
  Result r;
  EXPECT_LT(Timed([&] { r = RunContext(ctx, 30s, {"wait"}, launcher_); }), 5s);
  EXPECT_EQ(r.Stderr, "cancelled");
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_TRUE(base::Is(*r.Err, base::ErrCanceled));
  EXPECT_EQ(r.ExitCode, -1);
}

TEST_F(RunTest, ContextEndedBeforeTheStartRunsNothing) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  const Result r = RunContext(ctx, 5s, {"x"}, launcher_);
  EXPECT_EQ(r.Stderr, "cancelled");
  EXPECT_EQ(r.ExitCode, -1);
  // Shows that no child got as far as recording itself, which the "cancelled" text alone would not
  // prove.
  EXPECT_TRUE(tool_.Invocations().empty());
}

TEST_F(RunTest, SignalOfItsOwnIsNoError) {
  tool_.Default({.err = "dying\n", .kill_signal = SIGTERM});
  const Result r = RunContext(base::Context(), 5s, {"x"}, launcher_);
  EXPECT_EQ(r.ExitCode, -1);
  // Without an ended context a signal gives -1 and no error, so Reason has to come from what the
  // tool wrote.
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(r.Stderr, "dying\n");
  EXPECT_EQ(r.Reason(), "dying");
}

TEST(RunStartTest, StartFailures) {
  struct Case {
    const char* name;
    bool bundled_not_executable;
    std::optional<int> errnum;
  };
  // In the first row nothing is found and ToolProgram answers with NotFound before any start. In
  // the second the bundled file is chosen although its mode 0644 forbids running it, so the start
  // itself fails with EACCES.
  for (const Case& c : {Case{"nowhere to be found", false, ENOENT},
                        Case{"bundled but not executable", true, EACCES}}) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    if (c.bundled_not_executable) app.WriteFile("app/bin/qm", "#!/bin/sh\n", 0644);
    const Result r = RunContext(base::Context(), 5s, {"x"}, app.Launch({"PATH=" + app.Root()}));
    EXPECT_EQ(r.ExitCode, -1);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Err->Errno(), c.errnum) << r.Err->Text();
    EXPECT_EQ(r.Reason(), r.Err->Text());
    EXPECT_TRUE(r.Stderr.empty());
  }
}

// A tool that starts a grandchild in a session of its own, which keeps the
// tool's standard output open for 30 seconds, then `then`.
class GrandchildTest : public ::testing::Test {
 protected:
  // The background shell writes its own process id and then becomes sleep through exec, so the
  // file names the process that holds the output open. Because setsid puts it in another session,
  // killing the tool's group does not reach it. The text in then decides whether the tool itself
  // hangs or exits.
  void WriteTool(std::string_view then) {
    app_.WriteFile("app/bin/qm",
                   "#!/bin/sh\necho started\n"
                   "setsid sh -c 'echo $$ >\"$1\"; exec sleep 30' sh " +
                       pid_file_ + " &\n" + std::string(then) + "\n",
                   0755);
  }
  // Ends the grandchild, which outlives the run by design. A missing or empty file yields no id,
  // and the test for a positive one matters because kill with 0 would signal the test's own
  // process group.
  ~GrandchildTest() override {
    std::ifstream in(pid_file_);
    if (pid_t pid = 0; in >> pid && pid > 0) ::kill(pid, SIGKILL);
  }

  FakeApp app_;
  std::string pid_file_ = app_.At("grandchild.pid");
};

// The kill ends the tool but not the grandchild, so a run that waited for the end of the output
// would take about 30 seconds.
TEST_F(GrandchildTest, DeadlineIsNotHeldUpByAnOutputLeftOpen) {
  WriteTool("exec sleep 30");
  Result r;
  EXPECT_LT(Timed([&] {
              r = RunContext(base::Context(), 200ms, {}, app_.Launch({"PATH=/usr/bin:/bin"}));
            }),
            3s);
  EXPECT_EQ(r.Stderr, "timed out after 200ms");
  EXPECT_EQ(r.Output, "started\n");
  EXPECT_TRUE(std::filesystem::exists(pid_file_)) << "the grandchild never ran";
}

TEST_F(GrandchildTest, ExitIsNotHeldUpByAnOutputLeftOpen) {
  WriteTool("exit 0");
  Result r;
  EXPECT_LT(
      Timed([&] { r = RunContext(base::Context(), 20s, {}, app_.Launch({"PATH=/usr/bin:/bin"})); }),
      5s);
  // The output left open must not count as a stream error either, since FromRun would turn exit 0
  // with such an error into -1.
  EXPECT_TRUE(r.OK()) << r.Reason();
  EXPECT_EQ(r.Output, "started\n");
  EXPECT_TRUE(std::filesystem::exists(pid_file_)) << "the grandchild never ran";
}

TEST_F(RunTest, RunToolFindsTheProgramAndHasNoTimedOutRewrite) {
  tool_.InstallAs(bin_, "helm");
  tool_.On(Match::Exact({"version", "--short"}), {.out = "v3.16.2\n"});
  tool_.On(Match::Exact({"hang"}), {.delay = 30s});
  Result r = RunTool(base::Context::Background(), "helm", 5s, {"version", "--short"}, launcher_);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.LastLine(), "v3.16.2");
  EXPECT_EQ(OnlyRun().program, bin_ + "/helm");

  // Killed at its deadline: a failed run like any other.
  EXPECT_LT(
      Timed([&] { r = RunTool(base::Context::Background(), "helm", 200ms, {"hang"}, launcher_); }),
      5s);
  EXPECT_EQ(r.ExitCode, -1);
  // RunTool never calls NoteContextEnd, so the deadline shows only as a child ended by a signal.
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_TRUE(r.Stderr.empty());

  // Not bundled: from the application's PATH, else not found.
  FakeApp other;
  const std::string path_dir = other.MakeDir("path");
  tool_.InstallAs(path_dir, "docker");
  tool_.ClearInvocations();
  r = RunTool(base::Context::Background(), "docker", 5s, {"--version"},
              other.Launch({"PATH=" + path_dir}));
  EXPECT_TRUE(r.OK()) << r.Reason();
  EXPECT_EQ(OnlyRun().program, path_dir + "/docker");
  r = RunTool(base::Context::Background(), "kubectl", 5s, {"version"},
              other.Launch({"PATH=" + path_dir}));
  EXPECT_EQ(r.ExitCode, -1);
  ASSERT_TRUE(r.Err.has_value());
  // Neither the application's folders nor its PATH hold this program, so the error comes from
  // NotFound and no child is started.
  EXPECT_EQ(r.Err->Errno(), ENOENT);
}

TEST_F(RunTest, DocsURLAsksTheTool) {
  // Scripted for exactly these arguments, so getting the address back shows that DocsURL passed
  // them.
  tool_.On(Match::Exact({"docs", "--url"}), {.out = "https://docs.example.com/\n"});
  const Result r = DocsURL(base::Context(), launcher_);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.LastLine(), "https://docs.example.com/");
}

TEST_F(RunTest, RunCommandRunsWhatTheCallerPrepared) {
  tool_.On(Match::Exact({"note", "add"}), {.read_input = true, .out = "ok\n"});
  base::Command cmd;
  cmd.program = Path(launcher_);
  cmd.args = {"note", "add"};
  cmd.env = childEnv({}, launcher_);
  // The other starters take only arguments and leave standard input unset; a caller that has input
  // to pass prepares the command itself.
  cmd.stdin_from = base::InputFrom::String("the note\n");
  const Result r = runCommand(base::Context(), 5s, cmd);
  EXPECT_TRUE(r.OK()) << r.Reason();
  EXPECT_EQ(r.Output, "ok\n");
  EXPECT_EQ(OnlyRun().input, "the note\n");
}

}  // namespace
}  // namespace qm
