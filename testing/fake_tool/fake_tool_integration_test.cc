/*
 * Runs the script that FakeTool installs as a real child process and checks what it prints, how it
 * ends and what the record says about it. Start spawns a program with a pipe on each standard
 * stream, Finish feeds it, drains both outputs and reaps it, and RunTool does both in one call.
 * Tests that look at a run halfway, signal it or talk to it line by line call Start and Finish
 * themselves; a started Child has to reach Finish, as nothing else waits for the process. Rules
 * are set before the run that should meet them, and Invocations() is read after it or, for a run
 * still going, after WaitForInvocations.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/files/files.h"
#include "base/unique_fd.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

// POSIX provides this variable but leaves its declaration to the program that reads it.
extern char** environ;

namespace qmtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using ::testing::ElementsAre;

std::vector<std::string> OwnEnv() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// A started script with pipes on its three standard streams, in a process
// group of its own.
struct Child {
  // Also the id of the child's process group, since Start makes the child the leader of a new one.
  // LiveMembers(pid) and kill(-pid, ...) depend on that.
  pid_t pid = -1;
  // This process's ends of the pipes: in is written, out and err are read.
  base::UniqueFd in, out, err;
};

struct Options {
  // Evaluated each time an Options is made without an env, so a change to this process's
  // environment reaches the child only if it comes before that.
  std::vector<std::string> env = OwnEnv();
  // Empty means the child starts in this process's own folder.
  std::string cwd;
  bool search_path = false;  // look program up on this process's PATH
};

// Returns as soon as the child is spawned. Failures on the way are reported with EXPECT, so the
// test goes on and shows them beside its own results.
Child Start(const std::string& program, const std::vector<std::string>& args,
            const Options& opt = {}) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these descriptors out of the child, apart from the copies adddup2 makes on
  // 0, 1 and 2, which do not carry the flag. Without it the child would hold the write end of its
  // own input and never see that input end, and overlapping children would keep each other's pipes
  // open.
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!opt.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, opt.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The separate group lets a test count or kill the script together with its helpers. The empty
  // mask is needed because a child inherits blocked signals, and a blocked SIGTERM would never
  // interrupt the script's wait.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 stands for a new group whose id is the child's own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  // The spawn call wants pointers to non-const char but does not write through them. They point
  // into program, args and opt.env, which all outlive the call.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : opt.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Child child;
  int rc = (opt.search_path ? posix_spawnp : posix_spawn)(&child.pid, program.c_str(), &actions,
                                                          &attr, argv.data(), envp.data());
  // posix_spawn returns the error number itself instead of setting errno, so only 0 is success.
  EXPECT_EQ(rc, 0) << "spawn " << program;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child has its own copies by now. If this process kept out[1] or err[1] open, the reads in
  // Finish would never come to an end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  child.in = base::UniqueFd(in[1]);
  child.out = base::UniqueFd(out[0]);
  child.err = base::UniqueFd(err[0]);
  return child;
}

struct Outcome {
  std::string out, err;
  int status = 0;  // as waitpid gives it
};

// Feeds input, reads both outputs to their end, then reaps the child.
Outcome Finish(Child& child, const std::string& input = "") {
  if (!input.empty()) {
    // The few bytes the tests send fit in the pipe's buffer, so this write does not wait for the
    // script to read them.
    EXPECT_TRUE(base::WriteAll(child.in.get(), input));
  }
  // Closing the write end is what ends the script's input; a rule with read_input would otherwise
  // wait in cat forever.
  child.in.Reset();
  Outcome o;
  // Both outputs are watched at once. Reading one to its end first could hang, with the script
  // blocked on a full pipe for the other.
  pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open_streams = 2;
  while (open_streams > 0) {
    // The ten seconds start anew with each poll, so they limit how long the outputs may stay
    // silent, not how long the run may take.
    if (poll(fds, 2, 10000) <= 0) {
      ADD_FAILURE() << "outputs still open after 10s";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event rather than POLLIN, because a closed writer may be reported as POLLHUP
      // alone; the read then returns 0 and the stream is retired.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        // poll skips entries with a negative descriptor, so the finished stream no longer wakes
        // the loop while the other is still open.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  EXPECT_EQ(waitpid(child.pid, &o.status, 0), child.pid);
  return o;
}

Outcome RunTool(const std::string& program, const std::vector<std::string>& args,
                const Options& opt = {}, const std::string& input = "") {
  Child child = Start(program, args, opt);
  return Finish(child, input);
}

// Processes of group pgid that have not ended. Ended ones may linger as
// zombies for a while when the machine's init is slow to reap orphans.
int LiveMembers(pid_t pgid) {
  int live = 0;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* e = readdir(proc)) {
      // A process that ends between readdir and this read yields an empty text, and an entry that
      // is no process has no ")" to find; both are skipped below.
      std::string stat = base::ReadFile(std::string("/proc/") + e->d_name + "/stat").value_or("");
      // pid (comm) state ppid pgrp ...; comm may hold spaces, so parse after ')'.
      std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0, pgrp = 0;
      // For "42 (my sh) S 7 42 ..." the scan starts at " S 7 42" and gives state S, parent 7 and
      // group 42, so the process counts for pgid 42.
      if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
          pgrp == pgid && state != 'Z' && state != 'X') {
        ++live;
      }
    }
    closedir(proc);
  }
  return live;
}

// A run ended by a signal gives -1, which no real exit code (0 to 255) can equal.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
// Gives 0 for a run that exited by itself, as no signal has that number.
int DeathSignal(int status) { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

TEST(FakeToolTest, RecordsArgumentsEnvironmentAndFolderExactly) {
  FakeTool tool;
  TempDir work;
  // Splitting, globbing or expansion in the script would change many of these. They come back
  // intact because it quotes "$@" and ends each argument with a NUL, the one byte an argument
  // cannot hold; that also keeps empty arguments and trailing newlines.
  const std::vector<std::string> args = {
      "plain", "with space", "it's \"quoted\"", "line\nbreak",  "",          "-n",
      "--",    "*",          "$HOME `x`",       "\xff\xfe raw", "trail\n\n",
  };
  // An empty PATH: the script has to find its helpers without it.
  Options opt;
  // The child gets this list as it stands, with QM_DUP in it twice. The record has to keep both
  // entries in order, while Env gives the first.
  opt.env = {"PATH=", "QM_DUP=first", "EMPTY=", "QM_DUP=second", "SPACED=a b\nc"};
  opt.cwd = work.Path();
  Outcome o = RunTool(tool.Path(), args, opt);
  EXPECT_EQ(ExitCode(o.status), 0) << o.err;
  EXPECT_EQ(o.out, "");

  std::vector<Invocation> calls = tool.Invocations();
  ASSERT_EQ(calls.size(), 1u);
  const Invocation& call = calls[0];
  EXPECT_EQ(call.program, tool.Path());
  EXPECT_EQ(call.args, args);
  EXPECT_EQ(call.env, opt.env);
  EXPECT_EQ(call.Env("QM_DUP"), "first");
  EXPECT_EQ(call.Env("EMPTY"), "");
  EXPECT_EQ(call.Env("SPACED"), "a b\nc");
  // QM is only the beginning of QM_DUP: a lookup must compare the whole name up to the "=".
  EXPECT_EQ(call.Env("QM"), std::nullopt);
  EXPECT_EQ(call.Env("PATH"), "");
  EXPECT_EQ(call.cwd, work.Path());
  EXPECT_GT(call.pid, 0);
  // No rule asked for the input to be read, which is different from input that was read and found
  // empty.
  EXPECT_EQ(call.input, std::nullopt);
  EXPECT_TRUE(call.finished);
}

// Rules are tried in the order of the On calls, and the default answers only runs that none of
// them matched.
TEST(FakeToolTest, FirstMatchingRuleAnswers) {
  FakeTool tool;
  tool.On(Match::Exact({"version"}), {.out = "exact version\n"});
  tool.On(Match::Exact({}), {.out = "no arguments\n"});
  tool.On(Match::Prefix({"fleet", "ls"}), {.out = "fleet ls\n"});
  tool.On(Match::Exact({"fleet", "ls", "--all"}), {.out = "shadowed\n"});
  tool.On(Match::Glob("ssh * --force*"), {.out = "forced ssh\n", .exit_code = 4});
  tool.On(Match::Glob("*two words*"), {.out = "glob across args\n"});
  tool.On(Match::Prefix({"fleet"}), {.out = "fleet other\n"});
  tool.On(Match::Exact({"it's", "a\nb", "\xff\x81", "$x", "`y`", "\\"}), {.out = "odd bytes\n"});
  tool.On(Match::Exact({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}),
          {.out = "eleven\n"});
  tool.On(Match::Glob("quote 'it'*"), {.out = "quoted glob\n"});
  // Exit code 2 is used by the default alone, so the loop below can tell from a case's exit code
  // which standard error to expect.
  tool.Default({.err = "unknown\n", .exit_code = 2});

  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{"version"}, "exact version\n", 0},
      {{}, "no arguments\n", 0},
      {{"version", "--json"}, "", 2},               // exact means exact
      {{"fleet", "ls", "--all"}, "fleet ls\n", 0},  // the earlier prefix wins
      {{"fleet", "lsx"}, "fleet other\n", 0},       // prefixes match whole arguments
      {{"fleet"}, "fleet other\n", 0},
      {{"fleetx"}, "", 2},
      {{"ssh", "box", "--force"}, "forced ssh\n", 4},
      {{"ssh", "box", "--force=yes"}, "forced ssh\n", 4},
      {{"ssh", "box"}, "", 2},
      {{"say", "two", "words"}, "glob across args\n", 0},
      {{"say", "two words"}, "glob across args\n", 0},
      {{"Version"}, "", 2},
      {{"it's", "a\nb", "\xff\x81", "$x", "`y`", "\\"}, "odd bytes\n", 0},
      {{"it's", "a\nb", "\xff\x81", "$x", "`y`", "\\\\"}, "", 2},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, "eleven\n", 0},
      // With braces missing, "$10" would read as "$1" followed by "0".
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "12"}, "", 2},
      {{"quote", "'it'", "now"}, "quoted glob\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = RunTool(tool.Path(), c.args);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(ExitCode(o.status), c.exit_code);
    EXPECT_EQ(o.err, c.exit_code == 2 ? "unknown\n" : "");
  }
  // Runs that fell to the default count too, since the script writes its record before it looks
  // for a rule.
  EXPECT_EQ(tool.Invocations().size(), cases.size());
}

TEST(FakeToolTest, OutputsKeepEveryByte) {
  std::string all_bytes, no_nul;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  // Dropping byte 0 leaves 255 bytes without a NUL, short enough to be written inline in the rules
  // file, while all_bytes has to go through a side file.
  no_nul = all_bytes.substr(1);
  // Short text goes into the rules file, NUL bytes and long text into side
  // files: every way must give the bytes back unchanged.
  const std::vector<Reply> replies = {
      {.out = "no newline at the end " + all_bytes,
       .lines = {R"({"a":1})", "", "%s %d \\n 'q' $HOME"},
       .err = std::string("err\0bytes\n\n", 11),
       .exit_code = 255},
      {.out = no_nul, .lines = {no_nul}, .err = "it's \"quoted\"\n"},
      {.out = std::string(100000, 'x') + "\n", .err = std::string(5000, '\'')},
  };
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    const Reply& reply = replies[i];
    FakeTool tool;
    tool.Default(reply);
    Outcome o = RunTool(tool.Path(), {"bytes"});
    // Nothing separates out from the first line: the newline follows each line and is not put
    // before it.
    std::string want = reply.out;
    for (const std::string& line : reply.lines) want += line + "\n";
    EXPECT_EQ(o.out, want);
    EXPECT_EQ(o.err, reply.err);
    EXPECT_EQ(ExitCode(o.status), reply.exit_code);
  }
}

// With no match the script's rule variable stays empty, and it finishes with 0 before any answer
// function is called.
TEST(FakeToolTest, NoRuleAndNoDefaultExitsQuietly) {
  FakeTool tool;
  tool.On(Match::Exact({"other"}), {.out = "x", .exit_code = 1});
  Outcome o = RunTool(tool.Path(), {"anything"});
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(ExitCode(o.status), 0);
}

// A second Default takes the place of the first, unlike a second On, which would come behind the
// earlier rule.
TEST(FakeToolTest, DefaultCanBeReplaced) {
  FakeTool tool;
  tool.Default({.out = "old\n"});
  tool.Default({.out = "new\n", .exit_code = 7});
  Outcome o = RunTool(tool.Path(), {"x"});
  EXPECT_EQ(o.out, "new\n");
  EXPECT_EQ(ExitCode(o.status), 7);
}

// The script signals itself as its last step, when both outputs are already in the pipes, so even
// SIGKILL loses none of them.
TEST(FakeToolTest, DiesBySignalAfterItsOutput) {
  FakeTool tool;
  tool.On(Match::Exact({"crash"}), {.out = "partial", .err = "dying\n", .kill_signal = SIGKILL});
  tool.On(Match::Exact({"term"}), {.kill_signal = SIGTERM});
  Outcome o = RunTool(tool.Path(), {"crash"});
  EXPECT_EQ(DeathSignal(o.status), SIGKILL);
  EXPECT_EQ(o.out, "partial");
  EXPECT_EQ(o.err, "dying\n");
  // The script's traps are set only while it naps, so here SIGTERM has its default effect and is
  // seen as a death by signal.
  EXPECT_EQ(DeathSignal(RunTool(tool.Path(), {"term"}).status), SIGTERM);
}

TEST(FakeToolTest, ExecHandsTheRunToAnotherProgram) {
  FakeTool tool;
  tool.On(Match::Prefix({"terminal", "attach"}),
          {.exec = {"/bin/sh", "-c", "printf 'pid %s ' $$; cat; echo \"it's me\" >&2; exit 7"}});
  Outcome o = RunTool(tool.Path(), {"terminal", "attach", "s1"}, {}, "typed");
  // The raw wait status: the exit code sits in the second byte and the low byte is 0, so this is a
  // plain exit with 7 and no signal.
  EXPECT_EQ(o.status, 7 << 8);
  EXPECT_EQ(o.err, "it's me\n");
  std::vector<Invocation> calls = tool.Invocations();
  ASSERT_EQ(calls.size(), 1u);
  // The same process, so a kill of the tool reaches the program.
  EXPECT_EQ(o.out, "pid " + std::to_string(calls[0].pid) + " typed");
  // The mark is made by the script's finish function, which is not reached once exec has replaced
  // the shell.
  EXPECT_FALSE(calls[0].finished);
}

TEST(FakeToolTest, ReadsInputIntoTheRecordBeforeAnswering) {
  FakeTool tool;
  tool.On(Match::Prefix({"secret", "set"}), {.read_input = true, .out = "stored\n"});
  std::string input = "token\nwith\0nul", raw(input.data(), 14);
  Outcome o = RunTool(tool.Path(), {"secret", "set", "gh"}, {}, raw);
  EXPECT_EQ(o.out, "stored\n");
  // A rule that does not read leaves input alone and the record empty.
  RunTool(tool.Path(), {"other"}, {}, "ignored");

  std::vector<Invocation> calls = tool.Invocations();
  // The two runs do not overlap, so the record lists them in the order they were made.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].input, raw);
  EXPECT_EQ(calls[1].input, std::nullopt);
}

// The caller removes its file once the run ends; the record keeps what the
// tool was given.
TEST(FakeToolTest, RecordsTheFileNamedByFilename) {
  FakeTool tool;
  TempDir work;
  const std::string path = work.Join("binding.json");
  // The length is given because the text holds a NUL, where a plain C string would stop: 7
  // characters of JSON, a newline, the NUL and "end" make 12.
  const std::string content("{\"a\":1}\n\0end", 12);
  {
    // The mode given here is the one expected back from the record. The block closes the file
    // before the tool runs.
    base::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(base::WriteAll(fd.get(), content));
  }
  // The script stops at the first --filename= argument, so the folder named by the second must not
  // disturb the result.
  RunTool(tool.Path(), {"apply", "--filename=" + path, "--filename=" + work.Path()});
  ASSERT_EQ(unlink(path.c_str()), 0);
  RunTool(tool.Path(), {"apply", "--filename=" + path});
  RunTool(tool.Path(), {"apply", "-f", work.Path()});

  std::vector<Invocation> calls = tool.Invocations();
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_TRUE(calls[0].file.has_value());
  EXPECT_EQ(calls[0].file->content, content);
  EXPECT_EQ(calls[0].file->mode, 0600u);
  EXPECT_FALSE(calls[1].file.has_value()) << "a file that is gone";
  EXPECT_FALSE(calls[2].file.has_value()) << "no --filename= argument";
}

TEST(FakeToolTest, RunShowsUpWhileItWaitsForInput) {
  FakeTool tool;
  tool.On(Match::Exact({"login"}), {.read_input = true, .out = "ok\n"});
  Child child = Start(tool.Path(), {"login"});
  auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(5));
  base::Defer end(cancel);
  // The script completes the record before it picks a rule, so the run is listed while it still
  // waits for its input.
  ASSERT_TRUE(tool.WaitForInvocations(ctx, 1));
  std::vector<Invocation> calls = tool.Invocations();
  EXPECT_THAT(calls[0].args, ElementsAre("login"));
  // Input is reported only once it has been read to its end, so at this point it is unset rather
  // than empty.
  EXPECT_EQ(calls[0].input, std::nullopt);
  EXPECT_FALSE(calls[0].finished);

  Outcome o = Finish(child, "password\n");
  EXPECT_EQ(o.out, "ok\n");
  calls = tool.Invocations();
  EXPECT_EQ(calls[0].input, "password\n");
  EXPECT_TRUE(calls[0].finished);
}

TEST(FakeToolTest, WaitForInvocationsGivesUpWithItsContext) {
  FakeTool tool;
  auto [ctx, cancel] = base::WithTimeout(base::Context(), milliseconds(20));
  base::Defer end(cancel);
  EXPECT_FALSE(tool.WaitForInvocations(ctx, 1));
  // Zero runs are there from the start, so the answer is true although the context has already run
  // out.
  EXPECT_TRUE(tool.WaitForInvocations(ctx, 0));
}

TEST(FakeToolTest, DelayComesBeforeTheAnswer) {
  FakeTool tool;
  tool.On(Match::Exact({"slow"}), {.delay = milliseconds(150), .out = "late\n"});
  // Taken before the spawn, so start-up time can only lengthen the measured span. There is no
  // upper bound, as a busy machine may take longer.
  auto start = steady_clock::now();
  Outcome o = RunTool(tool.Path(), {"slow"});
  EXPECT_GE(steady_clock::now() - start, milliseconds(150));
  EXPECT_EQ(o.out, "late\n");
}

TEST(FakeToolTest, AKillEndsTheDelayAndFreesTheOutputs) {
  // Only the script itself is signalled, not its group: its output pipes must
  // still close at once, and a catchable signal must also end the sleep.
  for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    FakeTool tool;
    // Thirty seconds is far beyond every limit in this test, so a delay that is not cut short
    // shows up as a failure.
    tool.On(Match::Exact({"hang"}), {.delay = milliseconds(30000), .out = "never\n"});
    Child child = Start(tool.Path(), {"hang"});
    auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(5));
    base::Defer end(cancel);
    // A recorded run may not be sleeping yet. The loop below therefore waits for two live group
    // members, the shell and its sleep.
    ASSERT_TRUE(tool.WaitForInvocations(ctx, 1));
    // Kill only once the script sleeps, so the signal meets the wait itself.
    while (LiveMembers(child.pid) < 2 && !ctx.Done()) ctx.Wait(milliseconds(2));
    ASSERT_EQ(kill(child.pid, sig), 0);
    auto start = steady_clock::now();
    Outcome o = Finish(child);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    // On a trapped signal the script removes its traps and sends itself the same signal, so the
    // parent sees a death by signal and not an exit code.
    EXPECT_EQ(DeathSignal(o.status), sig);
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(tool.Invocations()[0].finished);
    // SIGKILL cannot be trapped, so in that case the sleep outlives the script and is left to the
    // group kill below.
    if (sig != SIGKILL) {
      // The trap ended the sleep too: nothing is left running in the group.
      auto deadline = steady_clock::now() + std::chrono::seconds(5);
      // Finish has reaped only the script; the sleep it killed may take a moment longer to
      // disappear.
      while (LiveMembers(child.pid) > 0 && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
      }
      EXPECT_EQ(LiveMembers(child.pid), 0);
    }
    // The negative pid addresses the whole group, and if no member is left the call merely fails.
    kill(-child.pid, SIGKILL);  // an orphaned sleep after SIGKILL
  }
}

TEST(FakeToolTest, LinesArriveOneByOne) {
  FakeTool tool;
  const milliseconds pause(150);
  tool.On(Match::Prefix({"watch"}),
          {.lines = {R"({"n":1})", R"({"n":2})", R"({"n":3})"}, .line_pause = pause});
  Child child = Start(tool.Path(), {"watch"});
  child.in.Reset();

  std::vector<std::string> lines;
  std::vector<steady_clock::time_point> arrived;
  std::string pending;
  char buf[256];
  ssize_t n;
  while ((n = read(child.out.get(), buf, sizeof buf)) > 0) {
    pending.append(buf, static_cast<std::size_t>(n));
    // A read may stop inside a line or bring several, so the unfinished rest stays in pending:
    // from "a\nb" the loop takes "a" and keeps "b" for the next read.
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      lines.push_back(pending.substr(0, nl));
      arrived.push_back(steady_clock::now());
      pending.erase(0, nl + 1);
    }
  }
  // Standard output has already been read to its end, so this only drains standard error and reaps
  // the child.
  Outcome o = Finish(child);
  EXPECT_EQ(ExitCode(o.status), 0);
  EXPECT_THAT(lines, ElementsAre(R"({"n":1})", R"({"n":2})", R"({"n":3})"));
  // Noticing one line late shortens the measured gap to the next, hence the 20 ms of slack below.
  // The size must hold before arrived is indexed.
  ASSERT_EQ(arrived.size(), 3u);
  // Each line came in a read of its own, a pause after the one before.
  EXPECT_GE(arrived[1] - arrived[0], pause - milliseconds(20));
  EXPECT_GE(arrived[2] - arrived[1], pause - milliseconds(20));
}

TEST(FakeToolTest, AnswersEachInputLineAsItArrives) {
  FakeTool tool;
  tool.On(Match::Prefix({"attach"}),
          {.answer_each_line = R"({"line":{n},"pct":"100%","again":{n},"bs":"a\\b"})",
           .err = "done\n",
           .exit_code = 3});
  Child child = Start(tool.Path(), {"attach"});
  // Reads one byte at a time so that it never takes bytes beyond the newline, which would be lost
  // to the next call.
  auto readLine = [&] {
    std::string line;
    char c;
    while (read(child.out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  };
  // Each answer comes before the next line is written.
  for (int i = 1; i <= 2; ++i) {
    // The "%s" shows that input is recorded as data and does not get used as a printf format.
    std::string in = "input " + std::to_string(i) + " %s\n";
    ASSERT_EQ(write(child.in.get(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
    // Both "{n}" become the ordinal, while the percent sign and the backslashes come out unchanged
    // even though the script prints this text through a printf format.
    EXPECT_EQ(readLine(), R"({"line":)" + std::to_string(i) + R"(,"pct":"100%","again":)" +
                              std::to_string(i) + R"(,"bs":"a\\b"})");
  }
  // The end of input ends the script's reading loop; only after that come the standard error text,
  // exit code 3 and the completed input in the record.
  child.in.Reset();
  Outcome o = Finish(child);
  EXPECT_EQ(ExitCode(o.status), 3);
  std::vector<Invocation> calls = tool.Invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input, "input 1 %s\ninput 2 %s\n");
}

TEST(FakeToolTest, CopiesUnderOtherNamesShareRulesAndRecord) {
  TempDir app;
  ASSERT_TRUE(base::MakeDirs(app.Join("bin"), 0755));
  FakeTool tool(app.Join("bin"), "quarrymint");
  EXPECT_EQ(tool.Path(), app.Join("bin/quarrymint"));
  EXPECT_EQ(tool.Dir(), app.Join("bin"));
  TempDir elsewhere;
  // The copy is made before the rule is added and still obeys it, since each run reads the rules
  // afresh from the state folder it shares with the first script.
  std::string qm = tool.InstallAs(elsewhere.Path(), "qm");
  tool.On(Match::Exact({"whoami"}), {.out = "fake\n"});

  EXPECT_EQ(RunTool(tool.Path(), {"whoami"}).out, "fake\n");
  EXPECT_EQ(RunTool(qm, {"whoami"}).out, "fake\n");
  {
    // Found through PATH by name, ahead of anything else called that.
    ScopedEnv path("PATH", tool.PathPrepended("/usr/bin:/bin"));
    // Made while the changed PATH is in force, so the child's environment carries it as well as
    // the lookup.
    Options opt;
    opt.search_path = true;
    EXPECT_EQ(RunTool("quarrymint", {"whoami"}, opt).out, "fake\n");
  }
  std::vector<Invocation> calls = tool.Invocations();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].program, tool.Path());
  EXPECT_EQ(calls[1].program, qm);
  // The run was started by its bare name, yet $0 is the full path: the kernel hands a "#!"
  // interpreter the path of the script file, not argv[0].
  EXPECT_EQ(calls[2].program, tool.Path());

  // An empty PATH adds no ":", because an empty entry after it would stand for the current folder.
  EXPECT_EQ(tool.PathPrepended(""), app.Join("bin"));
  EXPECT_EQ(tool.PathPrepended("/usr/bin"), app.Join("bin") + ":/usr/bin");
}

TEST(FakeToolTest, LeftoverScriptFailsOnceTheFakeIsGone) {
  TempDir dir;
  std::string path;
  {
    FakeTool tool(dir.Path());
    path = tool.Path();
    EXPECT_EQ(path, dir.Join("qm"));
  }
  // With the state folder gone the script cannot claim a record number, and it exits with 125
  // instead of answering as if nothing had happened.
  EXPECT_EQ(ExitCode(RunTool(path, {"version"}).status), 125);
}

TEST(FakeToolTest, OverlappingRunsAreEachRecorded) {
  FakeTool tool;
  tool.On(Match::Prefix({"job"}), {.delay = milliseconds(20), .out = "done\n"});
  std::vector<Child> children;
  // All eight are started before the first is finished, so they compete for record numbers; the
  // delay keeps them alive side by side for longer.
  for (int i = 0; i < 8; ++i) children.push_back(Start(tool.Path(), {"job", std::to_string(i)}));
  for (Child& c : children) EXPECT_EQ(Finish(c).out, "done\n");

  std::vector<Invocation> calls = tool.Invocations();
  ASSERT_EQ(calls.size(), 8u);
  std::vector<std::string> ids;
  for (const Invocation& c : calls) {
    // Guards the access to args[1] below.
    ASSERT_EQ(c.args.size(), 2u);
    ids.push_back(c.args[1]);
  }
  // Which run claims which number is up to the scheduler, so only the set of ids is checked.
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre("0", "1", "2", "3", "4", "5", "6", "7"));

  tool.ClearInvocations();
  EXPECT_TRUE(tool.Invocations().empty());
  // Clearing must leave a usable record behind: without its calls folder the script would exit
  // with 125 and record nothing.
  RunTool(tool.Path(), {"job", "after"});
  ASSERT_EQ(tool.Invocations().size(), 1u);
  EXPECT_THAT(tool.Invocations()[0].args, ElementsAre("job", "after"));
}

}  // namespace
}  // namespace qmtest
