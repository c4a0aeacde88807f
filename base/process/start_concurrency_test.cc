#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "base/process/process.h"
#include "base/process/test_scripts.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using process_test::ExpectGroupGone;
using process_test::ScriptDir;
using process_test::Timed;

class StartTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { process_test::AdoptOrphans(); }

  Command Script(std::string_view body) {
    return Command{.program = dir_.Script("script-" + std::to_string(++scripts_), body)};
  }

  // Reads from out until the text read so far ends with want.
  static std::string ReadUntil(const Context& ctx, PipeReader& out, std::string_view want) {
    std::string got;
    char buf[256];
    while (!got.ends_with(want)) {
      auto n = out.Read(ctx, buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    return got;
  }

  ScriptDir dir_;
  int scripts_ = 0;
};

TEST_F(StartTest, TalksToCatThroughPipes) {
  auto [ctx, cancel] = WithTimeout(Context(), 10s);
  Defer end(cancel);
  Command cmd{.program = "cat"};
  cmd.stdin_from = InputFrom::Pipe();
  cmd.stdout_to = OutputTo::Pipe();
  auto p = Process::Start(ctx, cmd);
  ASSERT_TRUE(p) << p.error().Text();
  std::optional<PipeWriter> in = p->TakeStdin();
  std::optional<PipeReader> out = p->TakeStdout();
  ASSERT_TRUE(in && out);
  EXPECT_FALSE(p->TakeStdin());   // once only
  EXPECT_FALSE(p->TakeStderr());  // collected, not a pipe

  for (std::string message : {"ping\n", "second message\n"}) {
    ASSERT_TRUE(in->WriteAll(ctx, message));
    EXPECT_EQ(ReadUntil(ctx, *out, "\n"), message);
  }
  in->Close();
  auto rest = out->ReadAll(ctx);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "");

  RunResult r = p->Wait(ctx);
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_TRUE(r.status->Success());
  EXPECT_EQ(r.pid, p->Pid());
}

TEST_F(StartTest, PipeReadsAndWritesEndWithTheirContext) {
  Command cmd = Script("exec sleep 30");
  cmd.stdin_from = InputFrom::Pipe();
  cmd.stdout_to = OutputTo::Pipe();
  auto p = Process::Start(Context(), cmd);
  ASSERT_TRUE(p) << p.error().Text();
  PipeReader out = *p->TakeStdout();
  PipeWriter in = *p->TakeStdin();

  // Timed from before the deadline is set: a busy machine may take a while
  // to get from setting it to the read.
  const auto start = std::chrono::steady_clock::now();
  auto [ctx, cancel] = WithTimeout(Context(), 100ms);
  Defer end(cancel);
  char buf[16];
  Expected<std::size_t> n = out.Read(ctx, buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(Is(n.error(), ErrDeadlineExceeded));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

  // sleep never reads: the write fills the pipe and then waits for room.
  auto [write_ctx, write_cancel] = WithTimeout(Context(), 100ms);
  Defer write_end(write_cancel);
  auto wrote = in.WriteAll(write_ctx, std::string(1 << 20, 'x'));
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(Is(wrote.error(), ErrDeadlineExceeded));
}

TEST_F(StartTest, WriteToAChildThatLeftIsAnErrorNotASignal) {
  Command cmd = Script("exit 0");
  cmd.stdin_from = InputFrom::Pipe();
  auto p = Process::Start(Context(), cmd);
  ASSERT_TRUE(p) << p.error().Text();
  PipeWriter in = *p->TakeStdin();
  RunResult r = p->Wait(Context());
  ASSERT_TRUE(r.status);
  auto wrote = in.WriteAll(Context(), "too late\n");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().Errno(), EPIPE);
}

TEST_F(StartTest, CollectsWhileTheCallerIsBusyElsewhere) {
  // The child fills stderr (collected) far past a pipe's size before it
  // answers on stdout. Unless the collecting goes on without a Wait, the
  // caller, reading stdout first, would wait forever.
  Command cmd = Script("head -c 2000000 /dev/zero >&2; echo done");
  cmd.stdout_to = OutputTo::Pipe();
  cmd.stderr_to = OutputTo::Collect(4 << 20);  // past the default cap of standard error
  auto [ctx, cancel] = WithTimeout(Context(), 10s);
  Defer end(cancel);
  auto p = Process::Start(ctx, cmd);
  ASSERT_TRUE(p) << p.error().Text();
  PipeReader out = *p->TakeStdout();
  EXPECT_EQ(ReadUntil(ctx, out, "\n"), "done\n");
  RunResult r = p->Wait(ctx);
  ASSERT_TRUE(r.status);
  EXPECT_TRUE(r.status->Success());
  EXPECT_EQ(r.stderr_text.size(), 2000000u);
  EXPECT_FALSE(r.killed);
}

TEST_F(StartTest, EndOfTheStartContextKillsTheGroup) {
  auto [ctx, cancel] = WithCancel(Context());
  Command cmd = Script("sleep 30 & echo started; exec sleep 30");
  cmd.stdout_to = OutputTo::Pipe();
  auto p = Process::Start(ctx, cmd);
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_TRUE(p->OwnGroup());
  PipeReader out = *p->TakeStdout();
  // Only once the grandchild runs does killing the group mean anything.
  ASSERT_EQ(ReadUntil(Context(), out, "\n"), "started\n");
  cancel();
  RunResult r = p->Wait(Context());
  EXPECT_TRUE(r.killed);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->Signal(), SIGKILL);
  ExpectGroupGone(p->Pid());
}

TEST_F(StartTest, EndOfTheWaitContextKills) {
  auto p = Process::Start(Context(), Script("exec sleep 30"));
  ASSERT_TRUE(p) << p.error().Text();
  auto [ctx, cancel] = WithTimeout(Context(), 100ms);
  Defer end(cancel);
  RunResult r;
  EXPECT_LT(Timed([&] { r = p->Wait(ctx); }), 5s);
  EXPECT_TRUE(r.killed);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->Signal(), SIGKILL);
}

TEST_F(StartTest, SignalKillAndLateCalls) {
  auto p = Process::Start(Context(), Script("exec sleep 30"));
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_TRUE(p->Signal(SIGTERM));
  RunResult r = p->Wait(Context());
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->Signal(), SIGTERM);
  EXPECT_FALSE(r.killed);

  // Waiting again gives the same end; signals have nobody left to reach.
  RunResult again = p->Wait(Context());
  ASSERT_TRUE(again.status);
  EXPECT_EQ(*again.status, *r.status);
  EXPECT_TRUE(Is(p->Signal(SIGTERM).error(), ErrProcessFinished));
  EXPECT_TRUE(Is(p->Kill().error(), ErrProcessFinished));

  auto q = Process::Start(Context(), Script("exec sleep 30"));
  ASSERT_TRUE(q) << q.error().Text();
  ASSERT_TRUE(q->Kill());
  r = q->Wait(Context());
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->Signal(), SIGKILL);
  EXPECT_FALSE(r.killed);  // the caller's kill, not a context's
}

TEST_F(StartTest, DroppingAnUnwaitedProcessKillsAndReapsIt) {
  pid_t pid;
  {
    Command cmd = Script("sleep 30 & echo started; exec sleep 30");
    cmd.stdout_to = OutputTo::Pipe();
    auto p = Process::Start(Context(), cmd);
    ASSERT_TRUE(p) << p.error().Text();
    pid = p->Pid();
    PipeReader out = *p->TakeStdout();
    ASSERT_EQ(ReadUntil(Context(), out, "\n"), "started\n");
  }
  // Reaped: not even a zombie is left that kill() could reach.
  int status;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ExpectGroupGone(pid);
}

TEST_F(StartTest, ReleasedProcessOutlivesItsContextAndIsReapedLater) {
  auto [ctx, cancel] = WithCancel(Context());
  Command cmd = Script("read line; echo \"$line\" > " + (dir_.path() / "got").string());
  cmd.stdin_from = InputFrom::Pipe();
  cmd.stdout_to = OutputTo::Discard();
  cmd.stderr_to = OutputTo::Discard();
  auto p = Process::Start(ctx, cmd);
  ASSERT_TRUE(p) << p.error().Text();
  const pid_t pid = p->Pid();
  PipeWriter in = *p->TakeStdin();
  p->Release();
  cancel();  // no longer the child's business
  ASSERT_TRUE(in.WriteAll(Context(), "still here\n"));
  in.Close();

  // The helper reaps it once it has ended; until then kill(pid, 0) works,
  // a zombie included.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  std::ifstream got(dir_.path() / "got");
  std::string line;
  std::getline(got, line);
  EXPECT_EQ(line, "still here");
}

TEST_F(StartTest, LineCallbacksOfAStartedProcess) {
  std::vector<std::string> lines;
  Command cmd = Script(R"(printf 'a\r\nb\nc')");
  cmd.stdout_to = OutputTo::Lines([&](std::string_view line) { lines.emplace_back(line); });
  cmd.stdin_from = InputFrom::String("unused");
  auto p = Process::Start(Context(), cmd);
  ASSERT_TRUE(p) << p.error().Text();
  RunResult r = p->Wait(Context());
  ASSERT_TRUE(r.status);
  EXPECT_THAT(lines, ::testing::ElementsAre("a", "b", "c"));
}

}  // namespace
}  // namespace base
