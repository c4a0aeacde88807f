#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/process/process.h"
#include "base/process/test_scripts.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using process_test::ExpectGroupGone;
using process_test::ScriptDir;
using process_test::Timed;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class RunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { process_test::AdoptOrphans(); }

  Command Script(std::string_view body) {
    return Command{.program = dir_.Script("script-" + std::to_string(++scripts_), body)};
  }

  ScriptDir dir_;
  int scripts_ = 0;
};

TEST_F(RunTest, CollectsOutputAndTellsHowTheChildEnded) {
  struct Case {
    std::string body;
    std::string out;
    std::string err;
    ExitStatus status;
  };
  const std::vector<Case> cases = {
      {"echo out; echo err >&2", "out\n", "err\n", ExitStatus::FromExitCode(0)},
      {"printf 'partial'; echo warning >&2; exit 3", "partial", "warning\n",
       ExitStatus::FromExitCode(3)},
      {"echo before; kill -TERM $$", "before\n", "", ExitStatus::FromSignal(SIGTERM)},
      {"kill -KILL $$", "", "", ExitStatus::FromSignal(SIGKILL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    RunResult r = base::Run(Context(), Script(c.body));
    ASSERT_TRUE(r.status) << r.status.error().Text();
    EXPECT_EQ(*r.status, c.status);
    EXPECT_EQ(r.stdout_text, c.out);
    EXPECT_EQ(r.stderr_text, c.err);
    EXPECT_FALSE(r.killed);
    EXPECT_FALSE(r.stream_error);
  }
}

TEST_F(RunTest, CollectsLargeOutputOnBothStreamsAtOnce) {
  // Each stream overfills a pipe while the other one waits: a runner that
  // read them one after the other would deadlock.
  Command cmd = Script(
      "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; head -c 1000000 /dev/zero >&2");
  cmd.stderr_to = OutputTo::Collect(8 << 20);
  RunResult r = base::Run(Context(), cmd);
  ASSERT_TRUE(r.status);
  EXPECT_TRUE(r.status->Success());
  EXPECT_EQ(r.stdout_text.size(), 2000000u);
  EXPECT_EQ(r.stderr_text.size(), 4000000u);
}

TEST_F(RunTest, CappedCollectionKeepsTheFirstBytesAndDrainsTheRest) {
  // Far more than a pipe holds past the cap: the child must still finish.
  Command cmd = Script("printf 'abcdef' >&2; head -c 3000000 /dev/zero >&2; echo done");
  cmd.stderr_to = OutputTo::CollectFirst(4);
  cmd.stdout_to = OutputTo::CollectFirst(0);
  RunResult r = base::Run(Context(), cmd);
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_TRUE(r.status->Success());
  EXPECT_EQ(r.stderr_text, "abcd");
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_FALSE(r.stream_error);
}

// A child that prints without end must not fill our memory: past the cap
// the run fails with its own error, the child's group is ended and the text
// stops at the cap. Output exactly at the cap is still whole.
TEST_F(RunTest, CollectedOutputStopsAtItsCap) {
  // The script ignores SIGPIPE, so only being killed stops it.
  const std::string endless = "trap '' PIPE; while :; do head -c 65536 /dev/zero; done";
  struct Case {
    std::string name;
    std::string body;
    std::size_t out_size;
    std::size_t err_size;
    std::string error;  // empty: no stream error
  };
  const std::vector<Case> cases = {
      {"endless standard output", endless + " 2>/dev/null", kMaxCollectedStdout, 0,
       "collect standard output: output larger than the collected limit"},
      {"endless standard error", "exec 3>&1 1>&2; " + endless + " 2>/dev/null", 0,
       kMaxCollectedStderr, "collect standard error: output larger than the collected limit"},
      {"standard error exactly at its cap", "head -c 1048576 /dev/zero >&2", 0,
       kMaxCollectedStderr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = base::Run(Context(), Script(c.body));
    ASSERT_TRUE(r.status) << r.status.error().Text();
    EXPECT_EQ(r.stdout_text.size(), c.out_size);
    EXPECT_EQ(r.stderr_text.size(), c.err_size);
    if (c.error.empty()) {
      EXPECT_TRUE(r.status->Success());
      EXPECT_FALSE(r.stream_error) << r.stream_error->Text();
      continue;
    }
    ASSERT_TRUE(r.stream_error);
    EXPECT_TRUE(Is(*r.stream_error, ErrOutputTooLarge));
    EXPECT_EQ(r.stream_error->Text(), c.error);
    EXPECT_FALSE(r.status->Success());
    ExpectGroupGone(r.pid);
  }
}

TEST_F(RunTest, StartFailuresKeepTheirCause) {
  const std::string plain = dir_.File("plain.txt", "not a program\n");
  dir_.File("bin/plain", "#!/bin/sh\n", 0644);
  struct Case {
    std::string name;
    Command cmd;
    int errnum;
    bool not_found;  // ErrExecutableNotFound
    std::string text;
  };
  const std::string bin = (dir_.path() / "bin").string();
  const std::vector<Case> cases = {
      {"bare name missing from PATH",
       {.program = "no-such-program", .search_path = bin},
       ENOENT,
       true,
       "start \"no-such-program\": executable file not found in $PATH"},
      {"path missing", {.program = bin + "/missing"}, ENOENT, false, "No such file or directory"},
      {"file not executable", {.program = plain}, EACCES, false, "Permission denied"},
      {"bare name only found not executable",
       {.program = "plain", .search_path = bin},
       EACCES,
       false,
       bin + "/plain: Permission denied"},
      {"a folder", {.program = bin}, EACCES, false, "Permission denied"},
      {"working folder missing",
       {.program = "/bin/true", .dir = bin + "/nowhere"},
       ENOENT,
       false,
       "chdir " + bin + "/nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = base::Run(Context(), c.cmd);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().Errno(), c.errnum);
    EXPECT_EQ(Is(r.status.error(), ErrExecutableNotFound), c.not_found);
    EXPECT_THAT(r.status.error().Text(), StartsWith("start \"" + c.cmd.program + "\""));
    EXPECT_THAT(r.status.error().Text(), HasSubstr(c.text));
    EXPECT_EQ(r.pid, -1);
  }
}

TEST_F(RunTest, FindsBareNamesOnTheGivenPath) {
  dir_.Script("first/tool", "echo first");
  dir_.Script("second/tool", "echo second");
  dir_.File("second/data", "");
  const std::string first = (dir_.path() / "first").string();
  const std::string second = (dir_.path() / "second").string();
  RunResult r = base::Run(
      Context(), {.program = "tool", .search_path = "/nonexistent:" + second + ":" + first});
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_EQ(r.stdout_text, "second\n");
}

TEST_F(RunTest, Environment) {
  ASSERT_EQ(::setenv("PROCESS_TEST_INHERITED", "from parent", 1), 0);
  Command cmd = Script("echo \"[$A] [$B] [$PROCESS_TEST_INHERITED]\"");

  cmd.env = std::vector<std::string>{"A=first", "B=b", "A=second"};
  RunResult r = base::Run(Context(), cmd);
  EXPECT_EQ(r.stdout_text, "[second] [b] []\n");

  cmd.env = MergeEnv(Environ(), std::vector<std::string>{"PROCESS_TEST_INHERITED=overridden"});
  r = base::Run(Context(), cmd);
  EXPECT_EQ(r.stdout_text, "[] [] [overridden]\n");

  cmd.env.reset();
  r = base::Run(Context(), cmd);
  EXPECT_EQ(r.stdout_text, "[] [] [from parent]\n");
  ::unsetenv("PROCESS_TEST_INHERITED");
}

TEST_F(RunTest, WorkingFolder) {
  const std::string sub = (dir_.path() / "sub").string();
  dir_.Script("sub/here", "pwd -P");
  // A relative program counts from the working folder, as it would after cd.
  RunResult r = base::Run(Context(), {.program = "./here", .dir = sub});
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_EQ(r.stdout_text, std::filesystem::canonical(sub).string() + "\n");
}

TEST_F(RunTest, StandardInput) {
  const std::string big(1 << 20, 'x');
  struct Case {
    std::string name;
    std::string body;
    InputFrom in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"empty", "cat; echo end", InputFrom::Empty(), "end\n"},
      {"string", "cat", InputFrom::String("line one\nline two"), "line one\nline two"},
      {"empty string", "cat; echo end", InputFrom::String(""), "end\n"},
      // Far more than a pipe holds, echoed back while it is still written.
      {"big string", "cat", InputFrom::String(big), big},
      // The child leaves without reading: the rest is dropped, and the
      // broken pipe must not take the application down with SIGPIPE.
      {"unread string", "exit 0", InputFrom::String(big), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command cmd = Script(c.body);
    cmd.stdin_from = c.in;
    RunResult r = base::Run(Context(), cmd);
    ASSERT_TRUE(r.status) << r.status.error().Text();
    EXPECT_TRUE(r.status->Success());
    EXPECT_TRUE(r.stdout_text == c.out) << r.stdout_text.size() << " bytes";
    EXPECT_FALSE(r.stream_error);
  }
}

TEST_F(RunTest, DiscardsAndInheritsOutput) {
  Command cmd = Script("echo out; echo err >&2");
  cmd.stdout_to = OutputTo::Discard();
  cmd.stderr_to = OutputTo::Collect();
  RunResult r = base::Run(Context(), cmd);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(r.stderr_text, "err\n");

  // The child's stdout is ours: point ours at a file for the run.
  const std::string file = dir_.File("inherited.txt", "");
  const int saved = ::dup(1);
  const int fd = ::open(file.c_str(), O_WRONLY);
  ::dup2(fd, 1);
  cmd.stdout_to = OutputTo::Inherit();
  r = base::Run(Context(), cmd);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fd);
  EXPECT_EQ(r.stdout_text, "");
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "out");
}

TEST_F(RunTest, StreamsLines) {
  struct Case {
    std::string name;
    std::string body;
    std::size_t max;
    std::vector<std::string> lines;
    bool too_long;
  };
  const std::vector<Case> cases = {
      {"crlf and lf",
       R"(printf 'one\r\ntwo\n\nthree\r\n')",
       100,
       {"one", "two", "", "three"},
       false},
      {"no final newline", R"(printf 'one\ntwo')", 100, {"one", "two"}, false},
      {"over-long line", R"(printf 'ok\n0123456789\nafter\n')", 5, {"ok"}, true},
      // After the long line the child writes far more than a pipe holds; it
      // must still run to its end instead of blocking.
      {"over-long line then a flood",
       R"(printf 'ok\n0123456789\n'; head -c 3000000 /dev/zero; echo done >&2)",
       5,
       {"ok"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    const auto caller = std::this_thread::get_id();
    bool same_thread = true;
    Command cmd = Script(c.body);
    cmd.stdout_to = OutputTo::Lines(
        [&](std::string_view line) {
          lines.emplace_back(line);
          same_thread = same_thread && std::this_thread::get_id() == caller;
        },
        {.initial = 2, .max = c.max});
    RunResult r = base::Run(Context(), cmd);
    ASSERT_TRUE(r.status) << r.status.error().Text();
    EXPECT_TRUE(r.status->Success());
    EXPECT_THAT(lines, ::testing::ElementsAreArray(c.lines));
    EXPECT_TRUE(same_thread);
    EXPECT_EQ(r.stdout_text, "");
    ASSERT_EQ(r.stream_error.has_value(), c.too_long);
    if (c.too_long) {
      EXPECT_TRUE(Is(*r.stream_error, ErrLineTooLong));
    }
  }
}

TEST_F(RunTest, LinesArriveWhileTheChildRuns) {
  // The callback ends the run on the first line: had lines waited for the
  // child's end, this would sit out the whole sleep.
  auto [ctx, cancel] = WithCancel(Context());
  Defer end(cancel);
  std::vector<std::string> lines;
  Command cmd = Script("echo first; exec sleep 30");
  cmd.stdout_to = OutputTo::Lines([&](std::string_view line) {
    lines.emplace_back(line);
    cancel();
  });
  RunResult r;
  EXPECT_LT(Timed([&] { r = base::Run(ctx, cmd); }), 5s);
  EXPECT_THAT(lines, ElementsAre("first"));
  EXPECT_TRUE(r.killed);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->Signal(), SIGKILL);
}

TEST_F(RunTest, DeadlineKillsTheWholeGroup) {
  // The grandchild keeps stdout open; only killing the group ends the run
  // before the sleeps do.
  // The deadline leaves a busy machine (or a sanitizer build) time to start
  // the script; the run is timed from before it is set.
  const auto start = std::chrono::steady_clock::now();
  auto [ctx, cancel] = WithTimeout(Context(), 1s);
  Defer end(cancel);
  Command cmd = Script("echo started; sleep 30 & sleep 30");
  cmd.wait_delay = 10s;  // a grandchild left alive would hold the run this long
  RunResult r = base::Run(ctx, cmd);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 6s);
  EXPECT_TRUE(r.killed);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->Signal(), SIGKILL);
  EXPECT_EQ(r.stdout_text, "started\n");
  ExpectGroupGone(r.pid);
}

TEST_F(RunTest, GrandchildHoldingTheOutputCannotHoldTheRunUp) {
  // The child exits at once; its grandchild keeps stdout open. The run
  // returns after the wait delay with what the child wrote.
  Command cmd = Script("sleep 30 & echo early");
  cmd.wait_delay = 150ms;
  RunResult r;
  const auto took = Timed([&] { r = base::Run(Context(), cmd); });
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 5s);
  ASSERT_TRUE(r.status);
  EXPECT_TRUE(r.status->Success());
  EXPECT_EQ(r.stdout_text, "early\n");
  EXPECT_FALSE(r.killed);
  ::kill(-r.pid, SIGKILL);
  ExpectGroupGone(r.pid);
}

TEST_F(RunTest, ContextEndingWhileDrainingKillsTheStragglers) {
  // Long enough for the shell to start and exit even under a sanitizer on a
  // busy machine: the context must end while the output is drained, not
  // while the child still runs.
  auto [ctx, cancel] = WithTimeout(Context(), 2s);
  Defer end(cancel);
  Command cmd = Script("sleep 30 & echo early");
  cmd.wait_delay = 30s;
  RunResult r;
  EXPECT_LT(Timed([&] { r = base::Run(ctx, cmd); }), 5s);
  ASSERT_TRUE(r.status);
  EXPECT_TRUE(r.status->Success());  // the child itself had exited by then
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.stdout_text, "early\n");
  ExpectGroupGone(r.pid);
}

TEST_F(RunTest, CancelFromAnotherThreadEndsTheRunAtOnce) {
  auto [ctx, cancel] = WithCancel(Context());
  Defer end(cancel);
  std::promise<void> started;
  std::atomic<std::chrono::steady_clock::time_point> canceled_at{};
  std::thread canceler([&, cancel = cancel] {
    started.get_future().wait();
    canceled_at = std::chrono::steady_clock::now();
    cancel();
  });
  Command cmd = Script("echo ready; exec sleep 30");
  cmd.wait_delay = 10s;
  cmd.stdout_to = OutputTo::Lines([&](std::string_view) { started.set_value(); });
  RunResult r = base::Run(ctx, cmd);
  const auto returned_at = std::chrono::steady_clock::now();
  canceler.join();
  EXPECT_LT(returned_at - canceled_at.load(), 2s);
  EXPECT_TRUE(r.killed);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->Signal(), SIGKILL);
}

TEST_F(RunTest, EndedContextStartsNothing) {
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  const std::string marker = (dir_.path() / "ran").string();
  RunResult r = base::Run(ctx, Script("touch " + marker));
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(Is(r.status.error(), ErrCanceled));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(RunTest, ChildStartsClean) {
  // An unrelated descriptor without close-on-exec, an ignored SIGPIPE and a
  // blocked signal in the application must not reach the child.
  const int leaked = ::fcntl(::open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD, 60);
  ASSERT_GE(leaked, 60);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  // The masks are read by grep itself, started directly: a shell would block
  // signals around its own forks and could be caught doing so.
  RunResult fds = base::Run(
      Context(), Script("[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo leaked; true"));
  RunResult r = base::Run(Context(), Command{.program = "grep",
                                             .args = {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}});

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::close(leaked);
  EXPECT_EQ(fds.stdout_text, "");
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(std::sscanf(r.stdout_text.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
      << r.stdout_text;
  EXPECT_EQ(blocked, 0u);
  // Only the classic signals: glibc's posix_spawn has the child ignore the
  // real-time signals it keeps for itself.
  EXPECT_EQ(ignored & 0x7fffffffu, 0u);
}

TEST_F(RunTest, NewSessionOrNot) {
  // Field 5 of /proc/<pid>/stat is the process group, field 6 the session.
  const std::string body = "set -- $(cat /proc/$$/stat); echo $$ $5 $6";
  RunResult own = base::Run(Context(), Script(body));
  EXPECT_EQ(own.stdout_text, std::to_string(own.pid) + " " + std::to_string(own.pid) + " " +
                                 std::to_string(own.pid) + "\n");

  Command cmd = Script(body);
  cmd.new_session = false;
  RunResult shared = base::Run(Context(), cmd);
  EXPECT_EQ(shared.stdout_text, std::to_string(shared.pid) + " " + std::to_string(::getpgrp()) +
                                    " " + std::to_string(::getsid(0)) + "\n");
}

TEST_F(RunTest, ReapsWithoutPidfdToo) {
  // Kernels without pidfd_open fall back to polling waitpid; the same runs
  // must end the same way.
  for (bool use_pidfd : {true, false}) {
    SCOPED_TRACE(use_pidfd ? "pidfd" : "polling");
    const process_internal::StartOptions options{
        .helper_thread = false, .kill_on_done = false, .use_pidfd = use_pidfd};

    auto p = process_internal::Start(Context(), Script("echo hi; exit 7"), options);
    ASSERT_TRUE(p) << p.error().Text();
    RunResult r = p->Wait(Context());
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.status->Code(), 7);
    EXPECT_EQ(r.stdout_text, "hi\n");

    // Long enough for a busy machine to start the script first.
    auto [ctx, cancel] = WithTimeout(Context(), 1s);
    Defer end(cancel);
    p = process_internal::Start(ctx, Script("exec sleep 30"), options);
    ASSERT_TRUE(p) << p.error().Text();
    r = p->Wait(ctx);
    EXPECT_TRUE(r.killed);
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.status->Signal(), SIGKILL);
  }
}

}  // namespace
}  // namespace base
