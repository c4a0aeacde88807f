/*
 * Runs whole conversations and note writes against a fake tool and, where a test starts one, a
 * fake daemon. The tool tests compare the exact command lines, the lines handed to the reader and
 * the Result that Read returns, including restarts, overlong lines and failed writes. The daemon
 * tests check that its stream, refusals and notes come back through the same line callback and
 * Result as the tool's, with ViaAPI telling the two routes apart. Fake answers must be set up
 * before the conversation starts, because starting it may already run the tool.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/qm/session_attach.h"
#include "desktop/internal/qm/session_attach_test_util.h"
#include "desktop/internal/qm/session_line.h"
#include "desktop/internal/qm/session_name_check.h"
#include "desktop/internal/qm/session_send.h"
#include "internal/cli/localapi/objects.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using namespace sessiontest;
using qmtest::Match;
using qmtest::Response;
using qmtest::Route;
using qmtest::SseStep;
using ::testing::ElementsAre;

TEST_F(SessionAttachTest, ToolChildArguments) {
  tool_.Default({.lines = {kHello, kBye}});
  Lines lines;
  // A pinned uid adds "--session-uid"; the empty one in the second run leaves the flag out.
  Result r = attach(WriteGate(), "u1")->Read(lines.fn());
  EXPECT_TRUE(r.OK()) << r.Reason();
  EXPECT_FALSE(r.ViaAPI);
  EXPECT_EQ(lines.all(), (std::vector<std::string>{kHello, kBye}));
  // The read-only start differs from the first in its subcommand, "logs" in place of "attach"; the
  // output and include flags are the same.
  attach(WriteGate(), "", true)->Read(lines.fn());
  EXPECT_THAT(tool_.InvocationArgs(),
              ElementsAre(ElementsAre("agentsession", "attach", "s1", "-n", "team", "-o", "jsonl",
                                      "--include-inputs", "--include-notes", "--session-uid", "u1"),
                          ElementsAre("agentsession", "logs", "s1", "-n", "team", "-o", "jsonl",
                                      "--include-inputs", "--include-notes")));
}

TEST_F(SessionAttachTest, UnusableNamesAreRefusedBeforeAnyRun) {
  // A name that starts with a dash would stand among the tool's arguments as if it were a flag,
  // and an empty namespace names nothing.
  for (auto [ns, name] : {std::pair{"team", "-x"}, std::pair{"", "s1"}, std::pair{"--all", "s1"}}) {
    auto started = StartSessionAttach(base::Context(), WriteGate(), ns, name, "", launcher_);
    ASSERT_FALSE(started);
    EXPECT_TRUE(base::Is(started.error(), ErrUnusableSessionName));
    Result note = AddSessionNote(base::Context(), WriteGate(), ns, name, "n", 0, 0, launcher_);
    EXPECT_FALSE(note.OK());
    // A note has no separate start step, so the same refusal arrives as a failed Result instead of
    // an error.
    EXPECT_EQ(note.Reason(), "the session has no usable namespace and name");
  }
  EXPECT_TRUE(tool_.Invocations().empty());
}

TEST_F(SessionAttachTest, RestartLadderDropsUnknownFlagsOneByOne) {
  // Both globs match the first command line, and the notes rule answers it. The second run has
  // only "--include-inputs" left and fails on that; the third has neither flag and succeeds.
  tool_.On(Match::Glob("*--include-notes*"),
           {.err = "Error: unknown flag: --include-notes\n", .exit_code = 1});
  tool_.On(Match::Glob("*--include-inputs*"),
           {.err = "Error: unknown flag: --include-inputs\n", .exit_code = 1});
  tool_.Default({.lines = {kHello, kBye}});
  Lines lines;
  Result r = attach(WriteGate(), "")->Read(lines.fn());
  EXPECT_TRUE(r.OK()) << r.Reason();
  // The failed runs printed no line, so the reader sees one unbroken conversation.
  EXPECT_EQ(lines.all(), (std::vector<std::string>{kHello, kBye}));
  EXPECT_THAT(
      tool_.InvocationArgs(),
      ElementsAre(ElementsAre("agentsession", "attach", "s1", "-n", "team", "-o", "jsonl",
                              "--include-inputs", "--include-notes"),
                  ElementsAre("agentsession", "attach", "s1", "-n", "team", "-o", "jsonl",
                              "--include-inputs"),
                  ElementsAre("agentsession", "attach", "s1", "-n", "team", "-o", "jsonl")));
}

TEST_F(SessionAttachTest, NeverRestartedAfterALineAndTheExitStatusIsKept) {
  // This is the same error text that causes a restart elsewhere, but here a line came first.
  // Starting again would hand the reader a second hello.
  tool_.Default(
      {.lines = {kHello}, .err = "Error: unknown flag: --include-notes\n", .exit_code = 3});
  Lines lines;
  Result r = attach(WriteGate(), "")->Read(lines.fn());
  EXPECT_EQ(lines.all(), (std::vector<std::string>{kHello}));
  EXPECT_EQ(tool_.Invocations().size(), 1u);
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_FALSE(r.OK());
  EXPECT_EQ(r.Stderr, "Error: unknown flag: --include-notes\n");
}

TEST_F(SessionAttachTest, ChildStandardErrorIsBounded) {
  // Far more than the 16384 bytes kept. The rest must still be read, or the child would block on a
  // full pipe and never reach its exit status of 2.
  tool_.Default({.err = std::string(200000, 'e'), .exit_code = 2});
  Result r = attach(WriteGate(), "")->Read([](std::string_view) {});
  EXPECT_EQ(r.Stderr.size(), sessionStderrBytes);
  EXPECT_EQ(r.ExitCode, 2);
}

TEST_F(SessionAttachTest, OverlongLineEndsTheRead) {
  // One byte over the limit. The line is dropped whole, not cut, and the bye after it is not
  // delivered.
  tool_.Default({.lines = {kHello, std::string(sessionAttachScannerBudget + 1, 'x'), kBye}});
  Lines lines;
  Result r = attach(WriteGate(), "")->Read(lines.fn());
  EXPECT_EQ(lines.all(), (std::vector<std::string>{kHello}));
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(base::Is(*r.Err, ErrSessionLineTooLong));
  EXPECT_FALSE(r.OK());
}

TEST_F(SessionAttachTest, FailedWriteReleasesAndReturnsItsError) {
  tool_.Default({});  // exits at once without reading
  auto a = attach(WriteGate());
  auto ctx = base::WithTimeout(base::Context(), 10s).first;
  ASSERT_TRUE(tool_.WaitForInvocations(ctx, 1));
  while (!tool_.Invocations()[0].finished) std::this_thread::sleep_for(5ms);
  Calls calls;
  // A default Expected<> holds success, which lets the loop make its first attempt.
  base::Expected<> sent;
  // The pipe may take a first write before the child's end is gone.
  for (int i = 0; i < 50 && sent; ++i) {
    // On Linux a pipe holds 65536 bytes by default, so 70000 bytes cannot all wait in the buffer
    // of a child that reads nothing.
    sent = a->SendRetainedObserved(std::string(70000, ' '), calls.release("w"));
    if (sent) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(sent);
  std::vector<std::string> log = calls.all();
  ASSERT_FALSE(log.empty());
  // The failing send has called its release before it returns, so no wait is needed.
  EXPECT_EQ(log.back(), "w released refused=0");
}

TEST_F(SessionAttachTest, DaemonConversationWithAnUnpinnedHello) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  daemon_->Serve(Route::Exact("GET", pathOf(localapi::AgentSession("team", "s1"))),
                 Response::Json(200, R"({"metadata":{"uid":"u5"},"status":{"phase":"Running"}})"));
  // With no uid pinned, the hello has to take its uid from the daemon, which says u5 both here and
  // in the session object.
  daemon_->ServeWatch(
      Route::Exact("GET", pathOf(localapi::AgentSessionFollow("team", "s1", false, true, true))),
      qmtest::WatchScript{
          .headers = {{std::string(qmtest::kSessionUIDHeader), "u5"}},
          .steps = {SseStep::Event(R"({"note":{"text":"a \u003c b"}})"), SseStep::End()}});
  Lines lines;
  Result r = attach(Open(), "")->Read(lines.fn());
  EXPECT_TRUE(r.ViaAPI);
  EXPECT_TRUE(r.OK());
  std::vector<std::string> got = lines.all();
  // The feed holds a single event; the hello before it and the line that closes the conversation
  // make three.
  ASSERT_EQ(got.size(), 3u);
  for (const std::string& l : got) EXPECT_TRUE(ParseSessionLine(l)) << l;
  EXPECT_EQ(ParseSessionLine(got[0])->UID, "u5");
  EXPECT_EQ(got[1], R"({"v":1,"kind":"frame","frame":{"note":{"text":"a < b"}}})");
  EXPECT_TRUE(tool_.Invocations().empty());
  // The follow asked for inputs and notes.
  std::vector<qmtest::RecordedRequest> reqs = daemon_->Requests();
  EXPECT_EQ(reqs[0].target, localapi::AgentSessionFollow("team", "s1", false, true, true).Target);
}

TEST_F(SessionAttachTest, DaemonRefusalIsTheResult) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  daemon_->Serve(
      Route::Exact("GET", pathOf(localapi::AgentSessionFollow("team", "s1", false, true, true))),
      Response::Status(403, "SessionAttachRefused", "you may not attach"));
  // A refusal is an answer, so it ends the read with a Result shaped like a failed tool run: exit
  // code 1 and a message on standard error, with the daemon's reason kept beside it.
  Result r = attach(Open())->Read([](std::string_view) {});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "agentsession attach: you may not attach\n");
  EXPECT_EQ(r.StatusReason, "SessionAttachRefused");
  EXPECT_TRUE(AttachDenied(r));
}

TEST_F(SessionAttachTest, NoDaemonAnswerFallsBackToTheTool) {
  // The gate is open but nothing listens on the socket.
  tool_.Default({.lines = {kHello, kBye}});
  Lines lines;
  Result r = attach(Open())->Read(lines.fn());
  EXPECT_FALSE(r.ViaAPI);
  EXPECT_EQ(lines.all().size(), 2u);
}

TEST_F(SessionAttachTest, NotesThroughTheTool) {
  tool_.Default({.read_input = true, .out = "12\n"});
  Result none =
      AddSessionNote(base::Context(), WriteGate(), "team", "s1", "look here", 0, 0, launcher_);
  EXPECT_TRUE(none.OK()) << none.Reason();
  // Run 3 with seq 0 still counts as a position, so both flags are passed. Only when both are 0
  // are they left out, as in the first call.
  Result at =
      AddSessionNote(base::Context(), WriteGate(), "team", "s1", "and here", 3, 0, launcher_);
  EXPECT_TRUE(at.OK());
  std::vector<qmtest::Invocation> runs = tool_.Invocations();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_THAT(runs[0].args, ElementsAre("agentsession", "note", "s1", "-n", "team"));
  // The text travels on standard input, so it does not show up among the arguments.
  EXPECT_EQ(runs[0].input, "look here");
  EXPECT_EQ(runs[0].Env("NO_COLOR"), "1");
  EXPECT_THAT(runs[1].args, ElementsAre("agentsession", "note", "s1", "-n", "team", "--after-run",
                                        "3", "--after-seq", "0"));
}

TEST_F(SessionAttachTest, NotesThroughTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  daemon_->Serve(Route::Exact("POST", pathOf(localapi::AgentSessionNote("team", "s1"))),
                 Response::Json(201, R"({"id":42})"));
  Result r = AddSessionNote(base::Context(), Open(), "team", "s1", "look here", 3, 9, launcher_);
  EXPECT_TRUE(r.OK()) << r.Reason();
  EXPECT_TRUE(r.ViaAPI);
  // The id from the daemon's JSON is printed as the tool would print it, a number and a newline,
  // so callers can read either answer the same way.
  EXPECT_EQ(r.Output, "42\n");
  std::vector<qmtest::RecordedRequest> reqs = daemon_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].body.find(R"("text":"look here")"), std::string::npos) << reqs[0].body;
  EXPECT_TRUE(tool_.Invocations().empty());
  // A daemon without the route: the tool writes the note.
  daemon_->ClearRoutes();
  tool_.Default({.read_input = true, .out = "43\n"});
  Result viaTool = AddSessionNote(base::Context(), Open(), "team", "s1", "again", 0, 0, launcher_);
  EXPECT_TRUE(viaTool.OK()) << viaTool.Reason();
  EXPECT_FALSE(viaTool.ViaAPI);
  EXPECT_EQ(tool_.Invocations().size(), 1u);
}

TEST(AttachDeniedTest, Table) {
  // Standard error matches, but the result did not fail, and only a failed result can be a denial.
  Result ok;
  ok.Stderr = "attaching requires the `attach` right on this session";
  EXPECT_FALSE(AttachDenied(ok));
  Result byReason;
  byReason.ExitCode = 1;
  byReason.StatusReason = "SessionAttachRefused";
  EXPECT_TRUE(AttachDenied(byReason));
  // Without a status reason the wording decides, even behind the "Error: " prefix.
  Result byText;
  byText.ExitCode = 1;
  byText.Stderr = "Error: attaching requires the `attach` right on this session\n";
  EXPECT_TRUE(AttachDenied(byText));
  Result other;
  other.ExitCode = 1;
  other.Stderr = "no such session\n";
  EXPECT_FALSE(AttachDenied(other));
}

}  // namespace
}  // namespace qm
