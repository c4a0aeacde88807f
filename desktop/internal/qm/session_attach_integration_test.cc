#include "desktop/internal/qm/session_attach.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/session_line.h"
#include "desktop/internal/qm/session_name_check.h"
#include "desktop/internal/qm/session_send.h"
#include "internal/cli/localapi/objects.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using qmtest::Match;
using qmtest::Response;
using qmtest::Route;
using qmtest::SseStep;
using ::testing::ElementsAre;

struct GateStatus {
  struct {
    bool Running = false;
    std::string Version{};
  } Daemon{};
  std::string CLIVersion{};
};

const std::string kHello =
    R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u1","inputKinds":["turn","permission","interrupt"]})";
const std::string kBye = R"({"v":1,"kind":"bye","reason":"rested"})";

std::string pathOf(const localapi::Request& r) { return r.Target.substr(0, r.Target.find('?')); }

// Lines a Read hands over, readable while it runs.
struct Lines {
  std::mutex mu;
  std::vector<std::string> got;
  SessionLineFunc fn() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      got.emplace_back(l);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return got;
  }
};

// Release and observe calls of the inputs of one test.
struct Calls {
  std::mutex mu;
  std::vector<std::string> log;
  SessionRelease release(std::string name) {
    return [this, name](bool refused) { add(name + " released refused=" + (refused ? "1" : "0")); };
  }
  SessionObserve observe(std::string name) {
    return [this, name](std::int64_t input, bool accepted) {
      add(name + " observed " + std::to_string(input) + (accepted ? " accepted" : " refused"));
    };
  }
  void add(std::string s) {
    std::lock_guard lock(mu);
    log.push_back(std::move(s));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return log;
  }
  bool waitFor(std::size_t n) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (all().size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

class SessionAttachTest : public qmtest::DaemonAndToolTest {
 protected:
  WriteGate Open() const {
    return WriteGateOf(GateStatus{.Daemon = {.Running = true, .Version = "1.2.3"}, .CLIVersion = "1.2.3"});
  }
  std::unique_ptr<SessionAttach> attach(const WriteGate& gate, std::string uid = "u1",
                                        bool readOnly = false) {
    auto started = readOnly ? StartSessionLogs(base::Context(), gate, "team", "s1", uid, launcher_)
                            : StartSessionAttach(base::Context(), gate, "team", "s1", uid, launcher_);
    EXPECT_TRUE(started) << (started ? "" : started.error().Text());
    return started ? std::move(*started) : nullptr;
  }
};

TEST_F(SessionAttachTest, ToolChildArguments) {
  tool_.Default({.lines = {kHello, kBye}});
  Lines lines;
  Result r = attach(WriteGate(), "u1")->Read(lines.fn());
  EXPECT_TRUE(r.OK()) << r.Reason();
  EXPECT_FALSE(r.ViaAPI);
  EXPECT_EQ(lines.all(), (std::vector<std::string>{kHello, kBye}));
  attach(WriteGate(), "", true)->Read(lines.fn());
  EXPECT_THAT(tool_.InvocationArgs(),
              ElementsAre(ElementsAre("agentsession", "attach", "s1", "-n", "team", "-o", "jsonl",
                                      "--include-inputs", "--include-notes", "--session-uid", "u1"),
                          ElementsAre("agentsession", "logs", "s1", "-n", "team", "-o", "jsonl",
                                      "--include-inputs", "--include-notes")));
}

TEST_F(SessionAttachTest, UnusableNamesAreRefusedBeforeAnyRun) {
  for (auto [ns, name] : {std::pair{"team", "-x"}, std::pair{"", "s1"}, std::pair{"--all", "s1"}}) {
    auto started = StartSessionAttach(base::Context(), WriteGate(), ns, name, "", launcher_);
    ASSERT_FALSE(started);
    EXPECT_TRUE(base::Is(started.error(), ErrUnusableSessionName));
    Result note = AddSessionNote(base::Context(), WriteGate(), ns, name, "n", 0, 0, launcher_);
    EXPECT_FALSE(note.OK());
    EXPECT_EQ(note.Reason(), "the session has no usable namespace and name");
  }
  EXPECT_TRUE(tool_.Invocations().empty());
}

TEST_F(SessionAttachTest, RestartLadderDropsUnknownFlagsOneByOne) {
  tool_.On(Match::Glob("*--include-notes*"), {.err = "Error: unknown flag: --include-notes\n", .exit_code = 1});
  tool_.On(Match::Glob("*--include-inputs*"), {.err = "Error: unknown flag: --include-inputs\n", .exit_code = 1});
  tool_.Default({.lines = {kHello, kBye}});
  Lines lines;
  Result r = attach(WriteGate(), "")->Read(lines.fn());
  EXPECT_TRUE(r.OK()) << r.Reason();
  EXPECT_EQ(lines.all(), (std::vector<std::string>{kHello, kBye}));
  EXPECT_THAT(tool_.InvocationArgs(),
              ElementsAre(ElementsAre("agentsession", "attach", "s1", "-n", "team", "-o", "jsonl",
                                      "--include-inputs", "--include-notes"),
                          ElementsAre("agentsession", "attach", "s1", "-n", "team", "-o", "jsonl",
                                      "--include-inputs"),
                          ElementsAre("agentsession", "attach", "s1", "-n", "team", "-o", "jsonl")));
}

TEST_F(SessionAttachTest, NeverRestartedAfterALineAndTheExitStatusIsKept) {
  tool_.Default({.lines = {kHello}, .err = "Error: unknown flag: --include-notes\n", .exit_code = 3});
  Lines lines;
  Result r = attach(WriteGate(), "")->Read(lines.fn());
  EXPECT_EQ(lines.all(), (std::vector<std::string>{kHello}));
  EXPECT_EQ(tool_.Invocations().size(), 1u);
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_FALSE(r.OK());
  EXPECT_EQ(r.Stderr, "Error: unknown flag: --include-notes\n");
}

TEST_F(SessionAttachTest, ChildStandardErrorIsBounded) {
  tool_.Default({.err = std::string(200000, 'e'), .exit_code = 2});
  Result r = attach(WriteGate(), "")->Read([](std::string_view) {});
  EXPECT_EQ(r.Stderr.size(), sessionStderrBytes);
  EXPECT_EQ(r.ExitCode, 2);
}

TEST_F(SessionAttachTest, ResultLinesReleaseTheirInputs) {
  tool_.Default({.lines = {kHello},
                 .answer_each_line = R"({"v":1,"kind":"result","line":{n},"input":{n}{n},"accepted":true})"});
  auto a = attach(WriteGate());
  Lines lines;
  std::thread reader([&] { a->Read(lines.fn()); });
  Calls calls;
  for (std::string name : {"a", "b", "c"}) {
    ASSERT_TRUE(a->SendRetainedObserved(R"({"kind":"turn","text":")" + name + R"("})",
                                        calls.release(name), calls.observe(name)));
  }
  ASSERT_TRUE(calls.waitFor(6));
  a->Close();
  reader.join();
  EXPECT_EQ(calls.all(), (std::vector<std::string>{
                             "a observed 11 accepted", "a released refused=0",
                             "b observed 22 accepted", "b released refused=0",
                             "c observed 33 accepted", "c released refused=0"}));
  // The callbacks ran before the line callback saw the result line.
  EXPECT_EQ(lines.all().size(), 4u);
}

TEST_F(SessionAttachTest, RefusedResultReleasesAsRefused) {
  tool_.Default({.answer_each_line = R"({"v":1,"kind":"result","line":{n},"accepted":false,"reason":"busy"})"});
  auto a = attach(WriteGate());
  std::thread reader([&] { a->Read([](std::string_view) {}); });
  Calls calls;
  ASSERT_TRUE(a->SendRetainedObserved("{}", calls.release("a"), calls.observe("a")));
  ASSERT_TRUE(calls.waitFor(2));
  a->CloseAndWait();
  reader.join();
  EXPECT_EQ(calls.all(), (std::vector<std::string>{"a observed 0 refused", "a released refused=1"}));
}

TEST_F(SessionAttachTest, CloseReleasesWaitingInputsOnceAndRefusesLaterOnes) {
  tool_.Default({.read_input = true});  // reads everything, answers nothing
  auto a = attach(WriteGate());
  std::thread reader([&] { a->Read([](std::string_view) {}); });
  Calls calls;
  ASSERT_TRUE(a->SendRetainedObserved("{}", calls.release("a"), calls.observe("a")));
  a->Close();
  base::Expected<> late = a->SendRetainedObserved("{}", calls.release("late"));
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), base::ErrCanceled));
  a->CloseAndWait();
  reader.join();
  EXPECT_EQ(calls.all(), (std::vector<std::string>{"a released refused=0", "late released refused=0"}));
}

TEST_F(SessionAttachTest, FailedWriteReleasesAndReturnsItsError) {
  tool_.Default({});  // exits at once without reading
  auto a = attach(WriteGate());
  auto ctx = base::WithTimeout(base::Context(), 10s).first;
  ASSERT_TRUE(tool_.WaitForInvocations(ctx, 1));
  while (!tool_.Invocations()[0].finished) std::this_thread::sleep_for(5ms);
  Calls calls;
  base::Expected<> sent;
  // The pipe may take a first write before the child's end is gone.
  for (int i = 0; i < 50 && sent; ++i) {
    sent = a->SendRetainedObserved(std::string(70000, ' '), calls.release("w"));
    if (sent) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(sent);
  std::vector<std::string> log = calls.all();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "w released refused=0");
}

TEST_F(SessionAttachTest, RestartReleasesInputsOfTheFailedChild) {
  // The first child fails a moment after it started, reading nothing.
  tool_.On(Match::Glob("*--include-notes*"),
           {.delay = 300ms, .err = "Error: unknown flag: --include-notes\n", .exit_code = 1});
  tool_.Default({.answer_each_line = R"({"v":1,"kind":"result","line":{n},"input":5,"accepted":true})"});
  auto a = attach(WriteGate());
  Calls calls;
  (void)a->SendRetainedObserved("{}", calls.release("old"), calls.observe("old"));
  Lines lines;
  std::thread reader([&] { a->Read(lines.fn()); });
  ASSERT_TRUE(calls.waitFor(1));
  auto ctx = base::WithTimeout(base::Context(), 10s).first;
  ASSERT_TRUE(tool_.WaitForInvocations(ctx, 2));
  // Later sends go to the restarted child, numbered afresh.
  ASSERT_TRUE(a->SendRetainedObserved("{}", calls.release("new"), calls.observe("new")));
  ASSERT_TRUE(calls.waitFor(3));
  a->Close();
  reader.join();
  EXPECT_EQ(calls.all(), (std::vector<std::string>{"old released refused=0",
                                                   "new observed 5 accepted",
                                                   "new released refused=0"}));
  EXPECT_THAT(tool_.InvocationArgs()[1], ::testing::Not(::testing::Contains("--include-notes")));
}

TEST_F(SessionAttachTest, DaemonConversationWithAnUnpinnedHello) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  daemon_->Serve(Route::Exact("GET", pathOf(localapi::AgentSession("team", "s1"))),
                 Response::Json(200, R"({"metadata":{"uid":"u5"},"status":{"phase":"Running"}})"));
  daemon_->ServeWatch(
      Route::Exact("GET", pathOf(localapi::AgentSessionFollow("team", "s1", false, true, true))),
      qmtest::WatchScript{.headers = {{std::string(qmtest::kSessionUIDHeader), "u5"}},
                          .steps = {SseStep::Event(R"({"note":{"text":"a \u003c b"}})"), SseStep::End()}});
  Lines lines;
  Result r = attach(Open(), "")->Read(lines.fn());
  EXPECT_TRUE(r.ViaAPI);
  EXPECT_TRUE(r.OK());
  std::vector<std::string> got = lines.all();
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

class SessionAttachDaemonSendTest : public SessionAttachTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    daemon_->Serve(Route::Exact("GET", pathOf(localapi::AgentSession("team", "s1"))),
                   Response::Json(200, R"({"metadata":{"uid":"u1"},"status":{"phase":"Running"}})"));
    feed_ = daemon_->ServeWatch(
        Route::Exact("GET", pathOf(localapi::AgentSessionFollow("team", "s1", false, true, true))),
        qmtest::WatchScript{.headers = {{std::string(qmtest::kSessionUIDHeader), "u1"}}});
    a_ = attach(Open());
    reader_ = std::thread([this] { a_->Read(lines_.fn()); });
    for (auto end = std::chrono::steady_clock::now() + 10s;
         lines_.all().empty() && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(lines_.all().empty());
  }
  void TearDown() override {
    if (feed_) feed_->EndStreams();
    if (reader_.joinable()) reader_.join();
  }

  std::shared_ptr<qmtest::WatchFeed> feed_;
  std::unique_ptr<SessionAttach> a_;
  std::thread reader_;
  Lines lines_;
};

TEST_F(SessionAttachDaemonSendTest, TurnWithLocalFilesGoesThroughTheTool) {
  tool_.On(Match::Prefix({"agentsession", "send"}), {.out = "agentsession team/s1: wrote input 7 (turn)\n"});
  Calls calls;
  ASSERT_TRUE(a_->SendRetainedObserved(
      R"({"kind":"turn","text":"hi","attachments":[{"path":"/tmp/a.png"},{"path":"/tmp/b.txt"}]})",
      calls.release("t"), calls.observe("t")));
  EXPECT_THAT(tool_.InvocationArgs(),
              ElementsAre(ElementsAre("agentsession", "send", "-n", "team", "--attach", "/tmp/a.png",
                                      "--attach", "/tmp/b.txt", "--session-uid", "u1", "--", "s1",
                                      "hi")));
  EXPECT_EQ(calls.all(), (std::vector<std::string>{"t observed 7 accepted", "t released refused=0"}));
  EXPECT_EQ(lines_.all().back(), R"({"v":1,"kind":"result","line":1,"input":7,"accepted":true})");
}

TEST_F(SessionAttachDaemonSendTest, AttachmentWithoutAPathGoesToTheDaemon) {
  daemon_->Serve(Route::Exact("POST", pathOf(localapi::AgentSessionInput("team", "s1", "u1"))),
                 Response::Json(200, R"({"input":3})"));
  const std::string line = R"({"kind":"turn","text":"hi","attachments":[{"path":"/a"},{"id":"x"}]})";
  ASSERT_TRUE(a_->SendRetainedObserved(line));
  EXPECT_TRUE(tool_.Invocations().empty());
  std::vector<qmtest::RecordedRequest> reqs = daemon_->Requests();
  EXPECT_EQ(reqs.back().body, line);
  EXPECT_EQ(reqs.back().target, localapi::AgentSessionInput("team", "s1", "u1").Target);
}

TEST_F(SessionAttachDaemonSendTest, SendWhoseFateIsUnknown) {
  // Ended while the tool runs (a deadline ends it the same way).
  tool_.On(Match::Prefix({"agentsession", "send"}), {.delay = 30s});
  std::thread closer([&] {
    auto ctx = base::WithTimeout(base::Context(), 10s).first;
    tool_.WaitForInvocations(ctx, 1);
    a_->Close();
  });
  base::Expected<> sent =
      a_->SendRetainedObserved(R"({"kind":"turn","text":"","attachments":[{"path":"/a"}]})");
  closer.join();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sendStatusReason(sent.error()), "SessionSendUnknown");
}

TEST_F(SessionAttachDaemonSendTest, RefusedAndUnreadableToolSends) {
  tool_.On(Match::Glob("* refuse"), {.err = "qm: warning: slow\nthe agent is busy\nThe message was not sent.\n",
                                      .exit_code = 1});
  tool_.On(Match::Glob("* crash"), {.err = "boom\n", .exit_code = 1});
  tool_.On(Match::Glob("* quiet"), {.out = "done\n"});
  auto send = [&](std::string text) {
    return a_->SendRetainedObserved(R"({"kind":"turn","text":")" + text +
                                    R"(","attachments":[{"path":"/a"}]})");
  };
  base::Expected<> refused = send("refuse");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "the agent is busy");
  base::Expected<> crashed = send("crash");
  ASSERT_FALSE(crashed);
  EXPECT_TRUE(base::Is(crashed.error(), sendUnknownError()));
  base::Expected<> quiet = send("quiet");
  ASSERT_FALSE(quiet);
  EXPECT_TRUE(base::Is(quiet.error(), sendUnknownError()));
}

TEST_F(SessionAttachTest, NotesThroughTheTool) {
  tool_.Default({.read_input = true, .out = "12\n"});
  Result none = AddSessionNote(base::Context(), WriteGate(), "team", "s1", "look here", 0, 0, launcher_);
  EXPECT_TRUE(none.OK()) << none.Reason();
  Result at = AddSessionNote(base::Context(), WriteGate(), "team", "s1", "and here", 3, 0, launcher_);
  EXPECT_TRUE(at.OK());
  std::vector<qmtest::Invocation> runs = tool_.Invocations();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_THAT(runs[0].args, ElementsAre("agentsession", "note", "s1", "-n", "team"));
  EXPECT_EQ(runs[0].input, "look here");
  EXPECT_EQ(runs[0].Env("NO_COLOR"), "1");
  EXPECT_THAT(runs[1].args, ElementsAre("agentsession", "note", "s1", "-n", "team", "--after-run",
                                        "3", "--after-seq", "0"));
}

TEST(AttachDeniedTest, Table) {
  Result ok;
  ok.Stderr = "attaching requires the `attach` right on this session";
  EXPECT_FALSE(AttachDenied(ok));
  Result byReason;
  byReason.ExitCode = 1;
  byReason.StatusReason = "SessionAttachRefused";
  EXPECT_TRUE(AttachDenied(byReason));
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
