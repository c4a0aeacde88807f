// Session input and notes end to end: "sendSessionInput" over the fake
// tool's attach child, whose answer to the input satisfies the settle it
// started; the refusals that run nothing; "addSessionNote" through the tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/session_attachments_test_util.h"
#include "desktop/internal/bridge/session_settle_test_util.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using Peer = SessionSettleTestPeer;
using qmtest::FakeTool;
using qmtest::Match;
using qmtest::Reply;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Names the same namespace, session and uid as row_ and as the call in Open, so stream, row and
// key all mean one session.
constexpr const char* kHello =
    R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u1","inputKinds":["turn","permission","interrupt"]})";

// An unset PATH gives a null pointer, which is turned into an empty string before it is passed on.
std::string pathWithTool(const FakeTool& tool) {
  const char* path = std::getenv("PATH");
  return tool.PathPrepended(path == nullptr ? "" : path);
}

// Whether a call's answer carries text (a rejection's sentence).
bool rejected(const std::string& answer, const std::string& text) {
  // A plain substring search, so the sentence may stand anywhere in the answer.
  return answer.find(text) != std::string::npos;
}

// Runs a real App against the scripted tool and a recording host. The settle reads don't go
// through the tool: they are answered from row_, which a test changes under mu_ to play the
// session's progress.
class SessionInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host h = rec_.MakeHost();
    // Has to be set before the app is made from this host, since with sessions off the calls are
    // refused before anything else is checked.
    h.SessionsEnabled = true;
    app_ = New(std::move(h));
    sessionsettleread::Deps deps;
    deps.Now = [] { return sessionsettleread::Time{} + 1000h; };  // nothing expires
    // Both reads copy the row under mu_, because they can run on the app's threads while the test
    // changes it.
    deps.Read = [this](const base::Context&, const std::string&) {
      std::lock_guard lock(mu_);
      return std::pair{qm::AgentSessionPage{.Sessions = {row_}}, qm::Result{}};
    };
    deps.ReadOne = [this](const base::Context&, const std::string&, const std::string&) {
      std::lock_guard lock(mu_);
      return std::pair{row_, qm::Result{}};
    };
    Peer::SetDeps(*app_, deps);
    row_ = qm::AgentSession{.Namespace = "team", .Name = "s1", .UID = "u1", .Phase = "Running"};
  }
  // mu_ and row_ are declared after app_ and so are destroyed before it. Closing the app here
  // happens while both still exist for the settle reads that use them.
  void TearDown() override { app_->Close(); }

  std::string Send(std::string_view fn, std::string_view args) {
    return SendCall(*app_, rec_, fn, args);
  }
  // The attach reply is scripted before openSession, which starts the child that needs it. The
  // helper returns void because gtest's ASSERT macros leave a function with a bare return.
  void Open(const std::string& answer) {
    tool_.On(Match::Prefix({"agentsession", "attach"}),
             Reply{.lines = {kHello}, .answer_each_line = answer});
    ASSERT_THAT(Send("openSession", R"(["team","s1","u1"])"), HasSubstr(R"("canSend":true)"));
  }

  qmtest::TempHome home_;
  FakeTool tool_;
  // Built from tool_, so it has to stay declared after it.
  qmtest::ScopedEnv path_{"PATH", pathWithTool(tool_)};
  HostRecorder rec_;
  std::unique_ptr<App> app_;
  std::mutex mu_;
  qm::AgentSession row_;
};

TEST_F(SessionInputTest, ASentInputsResultSatisfiesItsSettle) {
  {
    // Set before the session opens, so every settle read in this test already sees a count of 7.
    std::lock_guard lock(mu_);
    row_.InputAccepted = 7;
  }
  Open(R"({"v":1,"kind":"result","line":{n},"input":7,"accepted":true})");
  const std::string answer =
      Send("sendSessionInput", R"(["team","s1","u1","{\"kind\":\"turn\",\"text\":\"hi\"}"])");
  // The answer says only that the input went out on the stream. Whether the session accepted it
  // arrives separately and is matched with the settle through the rendezvous.
  EXPECT_THAT(answer, HasSubstr("true"));
  // Only the receipt of input 7 lets the row's count of 7 satisfy the
  // settle; the clock never moves, so nothing expires.
  EXPECT_TRUE(Peer::WaitFor(5s, [&] { return Peer::Requests(*app_) == 0; }));
  EXPECT_TRUE(Peer::WaitIdle(*app_, 5s));
}

// The counterpart of the test above: the row shows the same count of 7, but the child answers
// accepted false, so that count must not satisfy the settle.
TEST_F(SessionInputTest, ARefusedInputLeavesItsSettleWaiting) {
  {
    std::lock_guard lock(mu_);
    row_.InputAccepted = 7;
  }
  Open(R"({"v":1,"kind":"result","line":{n},"input":7,"accepted":false})");
  // A refusal by the session is not a failure of the call, which still answers true.
  EXPECT_THAT(Send("sendSessionInput", R"(["team","s1","u1","{\"kind\":\"turn\",\"text\":\"hi\"}"])"),
              HasSubstr("true"));
  // Something that must not happen can't be waited for, so the test gives a wrongly satisfied
  // settle 100 ms to disappear.
  std::this_thread::sleep_for(100ms);
  // One request is left and its input number is still 0, so the refused input's 7 was not recorded
  // as a receipt.
  EXPECT_EQ(Peer::PendingInputs(*app_), std::vector<std::uint64_t>{0});
}

// Session s1 is never opened here. Its cases still get their own sentences because
// sendSessionInput checks the JSON, then the attachments, and only then looks the session up.
TEST_F(SessionInputTest, RefusalsRunNothing) {
  // The last argument decides the refusal: with false a send to ro is read-only, with true a send
  // to ended passes that check and fails for want of a stream.
  Peer::HoldSession(*app_, "team", "ro", "u1", false);
  Peer::HoldSession(*app_, "team", "ended", "u1", true);
  struct Case {
    const char* fn;
    const char* args;
    const char* want;
  };
  // Id a1 was never stored, so a well-formed list naming it gets as far as the claim and fails
  // there. The interrupt case stops earlier, at the kind. An unheld session is "not attached" for
  // an input but "read-only" for a note, because addSessionNote starts from canSend false.
  const Case cases[] = {
      {"sendSessionInput", R"(["team","s1","u1","{not json"])", "the session input is not valid JSON"},
      {"sendSessionInput",
       R"(["team","s1","u1","{\"kind\":\"turn\",\"text\":\"x\",\"attachments\":[{\"path\":\"/etc/passwd\"}]}"])",
       "an attached file must be added through the app"},
      {"sendSessionInput",
       R"(["team","s1","u1","{\"kind\":\"turn\",\"attachments\":[{\"id\":\"a1\",\"path\":\"/x\"}]}"])",
       "an attached file must be added through the app"},
      {"sendSessionInput",
       R"(["team","s1","u1","{\"kind\":\"turn\",\"attachments\":\"/etc/passwd\"}"])",
       "an attached file must be added through the app"},
      // The tool reads keys without regard to case: every spelling is checked.
      {"sendSessionInput",
       R"(["team","s1","u1","{\"kind\":\"turn\",\"Attachments\":[{\"path\":\"/etc/passwd\"}]}"])",
       "an attached file must be added through the app"},
      {"sendSessionInput",
       R"(["team","s1","u1","{\"kind\":\"turn\",\"attachments\":[],\"ATTACHMENTS\":[{\"path\":\"/x\"}]}"])",
       "an attached file must be added through the app"},
      {"sendSessionInput", R"(["team","s1","u1","{\"kind\":\"turn\",\"attachments\":[{\"id\":7}]}"])",
       "an attached file must be added through the app"},
      {"sendSessionInput", R"(["team","s1","u1","{\"kind\":\"turn\",\"attachments\":[{\"ID\":\"a1\"}]}"])",
       "an attached file must be added through the app"},
      {"sendSessionInput", R"(["team","s1","u1","{\"kind\":\"turn\",\"attachments\":[\"a1\"]}"])",
       "an attached file must be added through the app"},
      {"sendSessionInput", R"(["team","s1","u1","{\"kind\":\"turn\",\"attachments\":null}"])",
       "an attached file must be added through the app"},
      {"sendSessionInput",
       R"(["team","s1","u1","{\"kind\":\"permission\",\"attachments\":{\"path\":\"/x\"}}"])",
       "an attached file must be added through the app"},
      {"sendSessionInput",
       R"(["team","s1","u1","{\"kind\":\"turn\",\"attachments\":[{\"id\":\"a1\"},{\"id\":\"a1\"}]}"])",
       "an attachment is no longer available"},
      {"sendSessionInput",
       R"(["team","s1","u1","{\"kind\":\"interrupt\",\"attachments\":[{\"id\":\"a1\"}]}"])",
       "only a turn may carry attached files"},
      {"sendSessionInput", R"(["team","s1","u1","{\"kind\":\"turn\",\"attachments\":[{\"id\":\"a1\"}]}"])",
       "an attachment is no longer available"},
      {"sendSessionInput", R"(["team","never","u1","{\"kind\":\"turn\",\"text\":\"x\"}"])",
       "this session is not attached"},
      {"sendSessionInput", R"(["team","ended","u1","{\"kind\":\"turn\",\"text\":\"x\"}"])",
       "this session is not attached"},
      {"sendSessionInput", R"(["team","ro","u1","{\"kind\":\"turn\",\"text\":\"x\"}"])",
       "this session is read-only"},
      {"addSessionNote", R"(["team","never","u1","note",0,0])", "this session is read-only"},
      {"addSessionNote", R"(["team","ro","u1","note",0,0])", "this session is read-only"},
  };
  for (const Case& c : cases) {
    const std::string answer = Send(c.fn, c.args);
    // EXPECT lets the remaining cases run after a failure, and the printed arguments tell which
    // one failed.
    EXPECT_TRUE(rejected(answer, c.want)) << c.args << " answered " << answer;
  }
  // Checked once after the whole table: no case started a tool process, and none left a settle
  // behind.
  EXPECT_TRUE(tool_.Invocations().empty());
  EXPECT_EQ(Peer::Requests(*app_), 0u);
}

// Waits (bounded) until done holds.
bool eventually(const std::function<bool()>& done) {
  // Checks before each sleep and once more after the deadline, so a condition that turns true
  // during the last sleep still counts.
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(5ms)) {
    if (done()) return true;
  }
  return done();
}

// Follows one attachment through both verdicts. The call answers true each time; what happens to
// the attachment depends on the child's later result, so the test polls for it.
TEST_F(SessionInputTest, AnAttachedTurnSendsTheClaimedPathAndItsResultDecidesTheFate) {
  using Attachments = SessionAttachmentsTestPeer;
  // s2 refuses every input, s1 accepts them.
  tool_.On(Match::Prefix({"agentsession", "attach", "s2"}),
           Reply{.lines = {R"({"v":1,"kind":"hello","namespace":"team","session":"s2","uid":"u2","inputKinds":["turn","permission","interrupt"]})"},
                 .answer_each_line = R"({"v":1,"kind":"result","line":{n},"input":{n},"accepted":false})"});
  Open(R"({"v":1,"kind":"result","line":{n},"input":{n},"accepted":true})");
  ASSERT_THAT(Send("openSession", R"(["team","s2","u2"])"), HasSubstr(R"("canSend":true)"));
  qmtest::TempDir dir;
  const std::string path = dir.Join("plan.md");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // Store is called.
  ASSERT_TRUE(std::ofstream(path) << "the plan");
  auto added = Attachments::Store(*app_, path);
  ASSERT_TRUE(added.has_value());
  // The nested braces build an array holding one object with an id. The extra key is there to
  // show, further down, that it doesn't reach the outgoing line.
  const std::string turn = nlohmann::json{{"kind", "turn"},
                                          {"text", "read this"},
                                          {"extra", "dropped"},
                                          {"attachments", {{{"id", added->ID}}}}}
                               .dump();
  auto send = [&](const char* session, const char* uid) {
    // The turn is already JSON text. Adding it as a string to the array makes dump escape it,
    // giving the string argument the call expects.
    return Send("sendSessionInput", nlohmann::json::array({"team", session, uid, turn}).dump());
  };

  // Refused: handed back, so the same id goes out again.
  EXPECT_THAT(send("s2", "u2"), HasSubstr("true"));
  // Both flags have to be clear before the second send, or the id could not be claimed again.
  ASSERT_TRUE(eventually([&] {
    auto a = Attachments::Get(*app_, added->ID);
    return a && !a->claimed && !a->sent;
  }));
  // Accepted: the attachment goes, the chosen file stays.
  EXPECT_THAT(send("s1", "u1"), HasSubstr("true"));
  ASSERT_TRUE(eventually([&] { return !Attachments::Get(*app_, added->ID).has_value(); }));
  EXPECT_TRUE(std::filesystem::exists(path));
  // The accepted id is gone, so this send is refused at the claim, before anything is written to
  // the stream.
  EXPECT_THAT(send("s1", "u1"), HasSubstr("an attachment is no longer available"));

  // What goes to the session's child: the claimed path in place of the id,
  // and nothing else the page wrote.
  auto again = Attachments::Store(*app_, path);
  // The first id was used up by the accepted send, so the same file is stored again under a new
  // one.
  ASSERT_TRUE(again.has_value());
  const std::string second = nlohmann::json{{"kind", "turn"},
                                            {"text", "read this"},
                                            {"extra", "dropped"},
                                            {"attachments", {{{"id", again->ID}}}}}
                                 .dump();
  // Resolving directly gives the outgoing line without sending it, but it makes a real claim on
  // the attachment.
  auto resolved = Attachments::Resolve(*app_, second);
  ASSERT_TRUE(resolved.has_value());
  // Compared as parsed JSON, so the order of the keys doesn't matter.
  EXPECT_EQ(nlohmann::json::parse(resolved->line),
            (nlohmann::json{{"kind", "turn"},
                            {"text", "read this"},
                            {"attachments", {{{"path", path}}}}}));
  EXPECT_THAT(resolved->claim.paths, ElementsAre(path));
  // Nothing was sent under this claim, so no result will ever settle it and the test gives it back
  // itself.
  resolved->claim.abort();
}

// A position of 0,0 stands for none and adds no flags, while 3,9 becomes --after-run 3 --after-seq
// 9.
TEST_F(SessionInputTest, ANoteGoesToTheToolWithItsPositionOnlyWhenGiven) {
  Open(R"({"v":1,"kind":"result","line":{n},"input":{n},"accepted":true})");
  // The note's text reaches the tool on its standard input, not in its arguments, so the reply
  // reads that input and the checks below look for the text there.
  tool_.On(Match::Prefix({"agentsession", "note"}), Reply{.read_input = true, .out = "note n1\n"});
  EXPECT_THAT(Send("addSessionNote", R"(["team","s1","u1","first",0,0])"), HasSubstr("true"));
  EXPECT_THAT(Send("addSessionNote", R"(["team","s1","u1","second",3,9])"), HasSubstr("true"));
  std::vector<qmtest::Invocation> notes;
  for (const qmtest::Invocation& inv : tool_.Invocations()) {
    // The attach run from Open is recorded too, so only runs whose second argument is note are
    // kept. The size check comes first because a run may have fewer arguments.
    if (inv.args.size() > 1 && inv.args[1] == "note") notes.push_back(inv);
  }
  // ASSERT, because the lines below index both entries.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_THAT(notes[0].args, ElementsAre("agentsession", "note", "s1", "-n", "team"));
  EXPECT_THAT(notes[0].input.value_or(""), HasSubstr("first"));
  EXPECT_THAT(notes[1].args, ElementsAre("agentsession", "note", "s1", "-n", "team", "--after-run",
                                         "3", "--after-seq", "9"));
}

TEST_F(SessionInputTest, StopSessionThroughHandleSettlesToStoppedAndPushes) {
  // Shown while row_ is still Running, so the later push of Stopped is a real change for the page.
  Peer::ShowRows(*app_, {row_});
  // Every other run fails, so the fleet reads after the verb land nothing.
  tool_.Default(Reply{.err = "error: not here\n", .exit_code = 1});
  tool_.On(Match::Prefix({"agentsession", "stop"}), Reply{.out = "agentsession/s1 stopped\n"});
  {
    std::lock_guard lock(mu_);
    // Changed before the call, so the first settle read after the stop already finds the phase it
    // waits for.
    row_.Phase = "Stopped";
  }
  EXPECT_THAT(Send("stopSession", R"(["team","s1","u1"])"), HasSubstr("true"));
  // Looks through all recorded evals for a single push that carries the stopped phase, since other
  // pushes may come before or after it.
  EXPECT_TRUE(rec_.WaitFor([](const HostRecorder& r) {
    for (const std::string& s : r.evals) {
      if (s.starts_with("window.__qmPush(") && s.find(R"("phase":"Stopped")") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_TRUE(Peer::WaitIdle(*app_, 5s));
  EXPECT_EQ(Peer::Requests(*app_), 0u);
}

// Two parts: forms that are refused before any tool run, then two overlapping creates of which
// only the first may run.
TEST_F(SessionInputTest, CreateSessionChecksTheFormAndRunsOneAtATime) {
  tool_.Default(Reply{.err = "error: not here\n", .exit_code = 1});
  tool_.On(Match::Prefix({"agentsession", "create"}),
           Reply{.delay = 300ms, .out = "agentsession/new-1 created\n"});
  // Here attachments are plain id strings, not the objects an input uses. So ["a1"] is well formed
  // and fails only because nothing is stored under that id, while the same list under the key
  // Attachments is refused for its spelling.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"([{"workstation":"ws"}])", "the session has no namespace"},
      {R"([{"namespace":"team"}])", "choose one workstation or one pool"},
      {R"([{"namespace":"team","workstation":"w","pool":"p"}])", "choose one workstation or one pool"},
      {R"([{"namespace":"team","workstation":"w","name":"-x"}])",
       "the session has no usable namespace and name"},
      {R"([{"namespace":"team","workstation":"w","attachments":["a1"]}])",
       "an attachment is no longer available"},
      {R"([{"namespace":"team","workstation":"w","attachments":[{"path":"/etc/passwd"}]}])",
       "an attached file must be added through the app"},
      {R"([{"namespace":"team","workstation":"w","Attachments":["a1"]}])",
       "an attached file must be added through the app"},
  };
  for (const auto& [args, want] : refusals) {
    EXPECT_THAT(Send("createSession", args), HasSubstr(want)) << args;
  }
  EXPECT_TRUE(tool_.Invocations().empty());

  // Written by the thread and read only after the join, so it needs no lock.
  std::string first;
  std::thread creating(
      [&] { first = Send("createSession", R"([{"namespace":"team","pool":"p","prompt":"go"}])"); });
  // Seeing the tool run proves the first create is under way. Without this wait the second call
  // could get in first.
  ASSERT_TRUE(tool_.WaitForInvocations(base::WithTimeout(base::Context(), 5s).first, 1));
  EXPECT_THAT(Send("createSession", R"([{"namespace":"team","workstation":"w"}])"),
              HasSubstr("a session is already being started"));
  creating.join();
  // The name new-1 comes from the tool's "agentsession/new-1 created" line, as the form gave none.
  EXPECT_EQ(first, R"(true,{"namespace":"team","name":"new-1"})");
  std::vector<std::string> creates;
  for (const auto& args : tool_.InvocationArgs()) {
    if (args.size() > 1 && args[1] == "create") creates.push_back(args[4]);
  }
  // One entry shows that the refused call ran no create, and its flag shows that the pool in the
  // form was used.
  EXPECT_EQ(creates, std::vector<std::string>{"--workstation-pool"});
  const State st = DispatchTestPeer::CopyState(*app_);
  // The busy mark has to be gone once the create is over, or later ones would be refused as well.
  EXPECT_FALSE(st.Busy.has_value() && st.Busy->contains("sessionCreate"));
}

}  // namespace
}  // namespace qm::bridge
