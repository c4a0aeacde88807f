// Held sessions end to end: the page calls "openSession", "sessionStreamState"
// and "closeSession" over the fake tool's attach child, with the pushes the
// recording host saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/actions_test_util.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/session_live.h"
#include "desktop/internal/bridge/session_live_test_util.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using qmtest::FakeTool;
using qmtest::Match;
using qmtest::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Tests splice this text unchanged into the pushes and tails they expect, so it must stay compact
// JSON without "<", ">" or "&": a pushed line loses its outer and inner spacing and has those
// characters escaped. Its session and uid must match the "s1" and "u1" the tests open, or the open
// fails.
constexpr const char* kHello =
    R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u1","inputKinds":["turn","permission","interrupt"]})";
constexpr const char* kFrame = R"({"v":1,"kind":"frame","frame":{"event":{"run":1,"seq":2}}})";

std::string pathWithTool(const FakeTool& tool) {
  // getenv gives null when PATH is unset, and a std::string must not be built from null, so an
  // empty text takes its place.
  const char* path = std::getenv("PATH");
  return tool.PathPrepended(path == nullptr ? "" : path);
}

// Picks the session pushes out of the scripts the host was asked to run, in recorded order, so
// that other scripts cannot shift the counts and indexes the tests check.
std::vector<std::string> sessionPushes(HostRecorder& rec) {
  std::vector<std::string> out;
  for (const std::string& s : rec.Get(&HostRecorder::evals)) {
    if (s.starts_with("window.__qmPushSession(")) out.push_back(s);
  }
  return out;
}

// Each test gets its own app, fake tool and recorder. Member order matters: path_ is built from
// tool_, so tool_ comes first, and since members are destroyed in reverse, PATH is restored before
// the tool goes and app_ goes before the recorder its host was made from.
class SessionStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host h = rec_.MakeHost();
    // Must be set before New, which takes the host by move.
    h.SessionsEnabled = true;
    app_ = New(std::move(h));
  }
  // Closing here ends streams a test left open while the recorder and the tool still exist.
  void TearDown() override { app_->Close(); }

  std::string Send(std::string_view fn, std::string_view args = "[]") {
    return SendCall(*app_, rec_, fn, args);
  }
  // Answers attach for whatever session is named. With no pause between lines the child writes
  // them and exits, so the stream ends by itself and a bye follows the last line.
  void Attach(std::vector<std::string> lines) {
    tool_.On(Match::Prefix({"agentsession", "attach"}), Reply{.lines = std::move(lines)});
  }

  qmtest::TempHome home_;
  FakeTool tool_;
  qmtest::ScopedEnv path_{"PATH", pathWithTool(tool_)};
  HostRecorder rec_;
  std::unique_ptr<App> app_;
};

// Three lines from the tool become deliveries 1 to 3, and the end of the stream adds a bye as
// delivery 4, which the tool did not write.
TEST_F(SessionStreamTest, OpenNumbersLinesAndEndsWithAStreamEndedTail) {
  Attach({kHello, kFrame, kFrame});
  const std::string open = Send("openSession", R"(["team","s1","u1"])");
  EXPECT_THAT(open, HasSubstr(R"("namespace":"team","name":"s1","uid":"u1")"));
  EXPECT_THAT(open, HasSubstr(R"("readers":["user:local"])"));
  // The open can answer before the later lines have been pushed, so wait for all four: the hello,
  // two frames and the bye.
  ASSERT_TRUE(rec_.WaitFor([](const HostRecorder& r) {
    int n = 0;
    for (const std::string& s : r.evals) n += s.starts_with("window.__qmPushSession(");
    return n >= 4;
  }));
  const std::vector<std::string> pushes = sessionPushes(rec_);
  ASSERT_EQ(pushes.size(), 4u);
  EXPECT_EQ(pushes[0], std::string(R"(window.__qmPushSession({"namespace":"team","session":"s1",)"
                                   R"("uid":"u1","delivery":1,"line":)") +
                           kHello + "})");
  EXPECT_THAT(pushes[1], HasSubstr(R"("delivery":2,)"));
  EXPECT_THAT(pushes[2], HasSubstr(R"("delivery":3,)"));
  EXPECT_THAT(pushes[3],
              HasSubstr(R"("delivery":4,"line":{"v":1,"kind":"bye","reason":"stream-ended"})"));

  // The stream ended: its tail answers the page.
  std::string state;
  // The wait above shows that the bye was pushed, not that the state already reports the stream as
  // detached, so ask up to 50 times, 100 ms apart, which allows about 5 s.
  for (int i = 0; i < 50; ++i) {
    state = Send("sessionStreamState", R"(["team","s1","u1",2])");
    if (state.find(R"("attached":false)") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The call asked for what follows delivery 2, so the list begins at 3, while retainedFrom still
  // says 1 because the whole tail is kept whatever the page asks for.
  EXPECT_THAT(state, HasSubstr(R"("attached":false,"ended":true,"delivery":4,"retainedFrom":1,)"
                               R"("deliveries":[{"delivery":3,)"));
  // Not closed by the page: a second open is refused until it is.
  EXPECT_THAT(Send("openSession", R"(["team","s1","u1"])"),
              HasSubstr("the session is already open"));
  EXPECT_EQ(Send("closeSession", R"(["team","s1","u1"])"), "true,true");
}

// An open succeeds when the first line is a hello of protocol version 1 that names the session and
// uid asked for. Each case breaks one of these conditions and checks both the error answered and
// the bye pushed.
TEST_F(SessionStreamTest, OpenFailsOnAStreamThatDoesNotConfirmTheSession) {
  struct Case {
    std::string first;
    std::string want;
    // The one push the page gets: the line that did not confirm is never
    // pushed, only the bye that ends the stream.
    std::string bye;
  };
  // The reasons differ: a first line that is no hello ends in "stream-ended", while a hello with
  // the wrong session, uid or version ends in "protocol-error".
  const std::vector<Case> cases = {
      {kFrame, "the session did not confirm that attach opened", "stream-ended"},
      {R"({"v":1,"kind":"hello","namespace":"team","session":"other","uid":"u1"})",
       "the session stream confirmed a different session", "protocol-error"},
      {R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u0"})",
       "the session stream confirmed a different session", "protocol-error"},
      {R"({"v":9,"kind":"hello"})", "the session stream used an unsupported protocol",
       "protocol-error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // A new tool for each case keeps the rule of an earlier case from answering. Its directory
    // goes in front of the fixture's tool in PATH, and path is declared after tool so that PATH is
    // restored first.
    FakeTool tool;
    qmtest::ScopedEnv path("PATH", pathWithTool(tool));
    tool.On(Match::Prefix({"agentsession", "attach"}), Reply{.lines = {c.first, kFrame}});
    // The recorder is shared by all cases, so pushes are counted from here. The bye must be
    // recorded by the time the open answers, as nothing waits for it below.
    const std::size_t before = sessionPushes(rec_).size();
    EXPECT_THAT(Send("openSession", R"(["team","s1","u1"])"), HasSubstr(c.want));
    const std::vector<std::string> pushes = sessionPushes(rec_);
    ASSERT_EQ(pushes.size(), before + 1);
    EXPECT_THAT(pushes.back(),
                HasSubstr(R"("delivery":1,"line":{"v":1,"kind":"bye","reason":")" + c.bye + "\"}"));
    // A failed open holds nothing: the key opens afresh.
    EXPECT_THAT(Send("sessionStreamState", R"(["team","s1","u1",0])"),
                HasSubstr(R"("attached":false)"));
    // Closing a key that holds nothing still answers success.
    EXPECT_EQ(Send("closeSession", R"(["team","s1","u1"])"), "true,true");
  }
}

TEST_F(SessionStreamTest, ClosingAConfirmedStreamKeepsItsTailUntilTheKeyOpensAgain) {
  // The 30 s pause holds the frame back, so the close comes while just the hello has been
  // delivered. That is why the tail below has the hello as 1 and the bye as 2, with no frame.
  tool_.On(Match::Prefix({"agentsession", "attach"}),
           Reply{.lines = {kHello, kFrame}, .line_pause = std::chrono::seconds(30)});
  ASSERT_THAT(Send("openSession", R"(["team","s1","u1"])"), HasSubstr(R"("canSend":true)"));
  EXPECT_EQ(Send("closeSession", R"(["team","s1","u1"])"), "true,true");
  const std::string tail =
      std::string(R"(true,{"attached":false,"ended":true,"delivery":2,)") +
      R"("retainedFrom":1,"deliveries":[{"delivery":1,"line":)" + kHello +
      R"(},{"delivery":2,"line":{"v":1,"kind":"bye","reason":"stream-ended"}}]})";
  // Asked once without polling: the tail must be in place when closeSession answers.
  EXPECT_EQ(Send("sessionStreamState", R"(["team","s1","u1",0])"), tail);
  // The same session without its uid is another key, which holds nothing.
  EXPECT_EQ(Send("sessionStreamState", R"(["team","s1","",0])"),
            R"(true,{"attached":false,"ended":false,"delivery":0,"retainedFrom":0,)"
            R"("deliveries":null})");

  // Opened again, the key numbers its new stream from 1 and the old tail is gone.
  ASSERT_THAT(Send("openSession", R"(["team","s1","u1"])"), HasSubstr(R"("canSend":true)"));
  // Delivery 1 with a single entry shows that the old hello and bye are gone; a number carried
  // over from the old stream would have been 3.
  EXPECT_EQ(Send("sessionStreamState", R"(["team","s1","u1",0])"),
            std::string(R"(true,{"attached":true,"ended":false,"delivery":1,"retainedFrom":1,)") +
                R"("deliveries":[{"delivery":1,"line":)" + kHello + "}]}");
  EXPECT_EQ(Send("closeSession", R"(["team","s1","u1"])"), "true,true");
}

// Three ended tails are kept. With a, b, c and d ending in that order, storing the tail of "d"
// drops the one of "a".
TEST_F(SessionStreamTest, AFourthEndedTailDropsTheOneStoredLongestAgo) {
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  for (const std::string& name : names) {
    tool_.On(Match::Prefix({"agentsession", "attach", name}),
             Reply{.lines = {R"({"v":1,"kind":"hello","namespace":"team","session":")" + name +
                             R"(","uid":"u"})"}});
  }
  auto state = [&](const std::string& name) {
    return Send("sessionStreamState", R"(["team",")" + name + R"(","u",0])");
  };
  for (const std::string& name : names) {
    ASSERT_THAT(Send("openSession", R"(["team",")" + name + R"(","u"])"),
                HasSubstr(R"("name":")" + name + "\""));
    // Each stream ends by itself before the next opens.
    bool ended = false;
    // Tails are dropped by the order in which they were stored, so two streams ending at about the
    // same time would make the result uncertain. Waits up to 100 times 20 ms, about 2 s for each
    // stream.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = state(name).starts_with(R"(true,{"attached":false,"ended":true)");
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ended) << state(name);
  }
  // Without its tail, "a" answers like a key that was not opened: not ended, and delivery 0.
  EXPECT_THAT(state("a"), HasSubstr(R"("attached":false,"ended":false,"delivery":0)"));
  for (const std::string name : {"b", "c", "d"}) {
    // Delivery 2 is the hello and the bye that followed it.
    EXPECT_THAT(state(name), HasSubstr(R"("ended":true,"delivery":2,)")) << name;
  }
}

// The bad line takes no number of its own: the bye gets delivery 2, right after the hello, and the
// frame behind the bad line is not pushed.
TEST_F(SessionStreamTest, ALineTheStreamCannotParseEndsItWithAProtocolErrorBye) {
  Attach({kHello, "not json at all", kFrame});
  EXPECT_THAT(Send("openSession", R"(["team","s1","u1"])"), HasSubstr(R"("canSend":true)"));
  ASSERT_TRUE(rec_.WaitFor([](const HostRecorder& r) {
    int n = 0;
    for (const std::string& s : r.evals) n += s.starts_with("window.__qmPushSession(");
    return n >= 2;
  }));
  const std::vector<std::string> pushes = sessionPushes(rec_);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_THAT(pushes[1],
              HasSubstr(R"("delivery":2,"line":{"v":1,"kind":"bye","reason":"protocol-error"})"));
}

TEST_F(SessionStreamTest, ARefusedAttachRightOpensReadOnlyFromTheLogs) {
  // This failure of attach makes the open fall back to the logs instead of failing. The logs give
  // the same hello that answers "canSend":true over attach, yet the session is read-only, so
  // canSend depends on how the stream was opened and not on the hello alone.
  tool_.On(Match::Prefix({"agentsession", "attach"}),
           Reply{.err = "error: attaching requires the `attach` right on this session\n",
                 .exit_code = 1});
  tool_.On(Match::Prefix({"agentsession", "logs"}), Reply{.lines = {kHello, kFrame}});
  const std::string open = Send("openSession", R"(["team","s1","u1"])");
  EXPECT_THAT(open, HasSubstr(R"("uid":"u1","canSend":false)"));
  ASSERT_TRUE(rec_.WaitFor([](const HostRecorder& r) {
    int n = 0;
    for (const std::string& s : r.evals) n += s.starts_with("window.__qmPushSession(");
    // The hello, the frame and the bye.
    return n >= 3;
  }));
  EXPECT_THAT(sessionPushes(rec_)[0], HasSubstr(R"("delivery":1,"line":{"v":1,"kind":"hello")"));
}

// Three streams are held at once. The opens run a, b, c, a, d: the second open of "a" joins its
// running stream and makes it the most recent, so "d" pushes out "b". An attached key may be
// opened again like this, unlike one whose stream has ended but was not closed.
TEST_F(SessionStreamTest, AFourthOpenEvictsTheLeastRecentlyUsed) {
  // Streams that stay open until they are closed.
  for (const std::string name : {"a", "b", "c", "d"}) {
    tool_.On(Match::Prefix({"agentsession", "attach", name}),
             Reply{.lines = {R"({"v":1,"kind":"hello","namespace":"team","session":")" + name +
                                 R"(","uid":"u"})",
                             kFrame},
                   .line_pause = std::chrono::seconds(30)});
  }
  for (const std::string name : {"a", "b", "c", "d"}) {
    if (name == "d") {
      // Opening "a" again renews it, so "b" is the one that gives way.
      EXPECT_THAT(Send("openSession", R"(["team","a","u"])"), HasSubstr(R"("name":"a")"));
    }
    EXPECT_THAT(Send("openSession", R"(["team",")" + name + R"(","u"])"),
                HasSubstr(R"("name":")" + name + "\""));
  }
  auto attached = [&](const std::string& name) {
    return Send("sessionStreamState", R"(["team",")" + name + R"(","u",0])")
               .find(R"("attached":true)") != std::string::npos;
  };
  EXPECT_TRUE(attached("a"));
  EXPECT_FALSE(attached("b"));
  EXPECT_TRUE(attached("c"));
  EXPECT_TRUE(attached("d"));
  // The evicted stream left its tail, ending in the stream-ended bye.
  EXPECT_THAT(Send("sessionStreamState", R"(["team","b","u",0])"),
              HasSubstr(R"({"delivery":2,"line":{"v":1,"kind":"bye","reason":"stream-ended"}})"));
}

// An open also reads the latest transcript page and the resolved configuration, and puts both in
// its answer. Neither is required: when one fails or is late, the open still succeeds and the
// answer leaves out what that read would have given.
TEST_F(SessionStreamTest, OpenAnswersHistoryAndCapabilities) {
  constexpr const char* kPage = R"({"page":{"previous":{"run":1,"seq":1},"direction":"backward"}})";
  // The answer reshapes this: effort is lifted out of modelParams, and "interruptsTurn":false
  // becomes "cannotInterrupt":true.
  auto caps = [](const std::string& name) {
    return R"({"object":"agentsessions/team/)" + name +
           R"(","effectiveConfigHash":"","appliedConfigs":null,)"
           R"("effective":{"agent":"coder","model":"m","modelParams":{"effort":"high"}},)"
           R"("capabilities":{"interruptsTurn":false,"takesAttachments":false}})";
  };
  struct {
    std::string name;
    Reply transcript;
    std::chrono::milliseconds capsDelay;
    // Texts the answer must contain. Several span neighbouring keys, so they also fix the order of
    // the fields and show that nothing stands between them.
    std::vector<std::string> want;
    std::vector<std::string> absent;
  } cases[] = {
      {"both",
       {.out = std::string(R"({"event":{"run":1,"seq":2}})") + "\n" + kPage + "\n",
        .err = "  showing the latest page \n"},
       std::chrono::milliseconds(0),
       {R"("history":[{"event":{"run":1,"seq":2}}],"olderCursor":{"run":1,"seq":1},)"
        R"("olderAvailable":true,"historyNotice":"showing the latest page",)"
        R"("agent":"coder","model":"m","effort":"high","resolved":true,"cannotInterrupt":true)"},
       {"historyWarning"}},
      // A failed history read still opens.
      {"nohistory",
       {.err = "transcript store offline\n", .exit_code = 1},
       std::chrono::milliseconds(0),
       {R"("history":null,"historyWarning":"Couldn't load earlier session messages: )",
        R"("resolved":true)"},
       {"olderAvailable"}},
      // A backward page without a previous position: older, but no cursor.
      {"blocked",
       {.out = std::string(R"({"page":{"direction":"backward","blocked":true}})") + "\n"},
       std::chrono::milliseconds(0),
       {R"("history":null,"olderAvailable":true,"olderBlocked":true,"agent")"},
       {"olderCursor", "historyNotice"}},
      // A slow capability read is cut off after 2 s.
      {"slowcaps",
       {.out = std::string(kPage) + "\n"},
       std::chrono::milliseconds(3000),
       {R"("history":null,"olderCursor":{"run":1,"seq":1},"olderAvailable":true,"readers")"},
       {"resolved", "cannotInterrupt", "historyWarning"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each rule includes the session name, so the replies of one case cannot answer another.
    tool_.On(Match::Prefix({"agentsession", "transcript", c.name}), c.transcript);
    tool_.On(Match::Prefix({"agentsession", "get-resolved-configuration", c.name}),
             Reply{.delay = c.capsDelay, .out = caps(c.name)});
    tool_.On(Match::Prefix({"agentsession", "attach", c.name}),
             Reply{.lines = {R"({"v":1,"kind":"hello","namespace":"team","session":")" + c.name +
                             R"(","uid":"u1"})"}});
    const std::string args = R"(["team",")" + c.name + R"(","u1"])";
    const auto started = std::chrono::steady_clock::now();
    const std::string open = Send("openSession", args);
    // The limit lies between the 2 s cut-off and the 3 s the slow capability read takes, so an
    // open that waited for that read to finish would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    for (const std::string& w : c.want) EXPECT_THAT(open, HasSubstr(w));
    for (const std::string& a : c.absent) EXPECT_THAT(open, ::testing::Not(HasSubstr(a)));
    EXPECT_EQ(Send("closeSession", args), "true,true");
  }
}

TEST_F(SessionStreamTest, OlderPagesReadBeforeTheCursorWhileTheSessionIsHeld) {
  Attach({kHello});
  // The cursor 1,1 of loadOlderSessionHistory reaches the tool as these two flags. The broader
  // rule below matches such a read too, but this one has to answer it.
  tool_.On(Match::Glob("agentsession transcript * --before-run 1 --before-seq 1*"),
           Reply{.out = std::string(R"({"event":{"run":1,"seq":1}})") + "\n" +
                        R"({"page":{"direction":"forward"}})" + "\n"});
  // Serves the reads without a cursor, made by the open and by the reload. A blank line counts as
  // an empty page, not as an error, and gives null frames.
  tool_.On(Match::Prefix({"agentsession", "transcript"}), Reply{.out = "\n"});
  ASSERT_THAT(Send("openSession", R"(["team","s1","u1"])"), HasSubstr(R"("canSend")"));
  // A page read forward from the start offers nothing older.
  EXPECT_EQ(Send("loadOlderSessionHistory", R"(["team","s1","u1",1,1])"),
            R"(true,{"frames":[{"event":{"run":1,"seq":1}}]})");
  EXPECT_EQ(Send("reloadSessionHistory", R"(["team","s1","u1"])"), R"(true,{"frames":null})");
  // The stream ended, but the page still holds the session.
  EXPECT_EQ(Send("closeSession", R"(["team","s1","u1"])"), "true,true");
  // The same call succeeded before the close, so what counts is whether the page holds the
  // session, not whether its stream still runs.
  EXPECT_EQ(Send("loadOlderSessionHistory", R"(["team","s1","u1",1,1])"),
            R"(false,"the session was closed")");
}

TEST_F(SessionStreamTest, RefusalsAndEmptyAnswers) {
  // An open needs a uid, while closeSession below accepts an empty one.
  EXPECT_THAT(Send("openSession", R"(["team","s1",""])"), HasSubstr("missing session identity"));
  EXPECT_EQ(Send("loadOlderSessionHistory", R"(["team","never","u",1,1])"),
            R"(false,"the session was closed")");
  EXPECT_EQ(Send("reloadSessionHistory", R"(["team","never","u"])"),
            R"(false,"the session was closed")");
  EXPECT_EQ(Send("sessionStreamState", R"(["team","never","u",0])"),
            R"(true,{"attached":false,"ended":false,"delivery":0,"retainedFrom":0,)"
            R"("deliveries":null})");
  EXPECT_EQ(Send("closeSession", R"(["team","never",""])"), "true,true");
  // All of these answers were given without running the tool, including the refused open.
  EXPECT_TRUE(tool_.InvocationArgs().empty());
}

TEST_F(SessionStreamTest, OnlyOneWholeJSONValueTakesANumber) {
  // Holds the session through the test peer and pushes lines by hand, so no attach child is
  // involved. A bad line is simply dropped here, whereas one read from a stream ends it with a
  // bye.
  auto live = LiveSessionsTestPeer::Hold(*app_, "team", "s1", "u1");
  struct Case {
    std::string line;
    std::string pushed;  // "" when the line is dropped
  };
  const std::vector<Case> cases = {
      {R"({"v":1,"kind":"frame"})", R"({"v":1,"kind":"frame"})"},
      {"not json", ""},
      {"", ""},
      {R"({"a":1} {"b":2})", ""},
      {R"({"a":1)", ""},
      {" { \"spaced\" : [1, 2] } ", R"({"spaced":[1,2]})"},
      // Text that would end or break the script it is spliced into.
      {R"({"t":"</script><b>&\u2028"})", R"({"t":"\u003c/script\u003e\u003cb\u003e\u0026\u2028"})"},
  };
  // Counts accepted lines alone, since a dropped line must leave no gap: the first, sixth and
  // seventh cases get 1, 2 and 3.
  int delivery = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::size_t before = sessionPushes(rec_).size();
    LiveSessionsTestPeer::Push(*app_, live, c.line);
    const std::vector<std::string> pushes = sessionPushes(rec_);
    if (c.pushed.empty()) {
      EXPECT_EQ(pushes.size(), before);
      continue;
    }
    ASSERT_EQ(pushes.size(), before + 1);
    ++delivery;
    EXPECT_EQ(
        pushes.back(),
        R"(window.__qmPushSession({"namespace":"team","session":"s1","uid":"u1","delivery":)" +
            std::to_string(delivery) + R"(,"line":)" + c.pushed + "})");
  }
  auto st = LiveSessionsTestPeer::StreamState(*app_, "team", "s1", 0, "u1");
  ASSERT_TRUE(st);
  // Three of the seven lines were accepted, and the dropped ones are missing from the retained
  // window as well as from the pushes.
  EXPECT_EQ(st->delivery, 3u);
  EXPECT_EQ(st->deliveries.size(), 3u);
}

TEST(SessionWindowTest, KeepsAtMostAHundredLinesAndAMebibyteButAlwaysTheNewest) {
  std::deque<sessionStreamDelivery> window;
  std::size_t bytes = 0;
  const auto line = [](std::string text) { return std::make_shared<const std::string>(text); };
  for (std::uint64_t n = 1; n <= 101; ++n) appendToWindow(window, bytes, n, line("{}"));
  EXPECT_EQ(window.size(), 100u);
  EXPECT_EQ(windowState(window, 101, 0).retainedFrom, 2u);
  EXPECT_EQ(windowState(window, 101, 99).deliveries.size(), 2u);

  // With its two quotes this line is 12 bytes over the limit by itself. It pushes out all the
  // older lines but stays, as the newest line is kept whatever its size, and the byte count must
  // fall to its size alone.
  const std::string huge = "\"" + std::string(kSessionWindowBytes + 10, 'x') + "\"";
  appendToWindow(window, bytes, 102, line(huge));
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window.front().delivery, 102u);
  EXPECT_EQ(bytes, huge.size());
  // Two more bytes on top of the oversized line are still over the limit, so 102 goes now that it
  // is no longer the newest, leaving 103.
  appendToWindow(window, bytes, 103, line("{}"));
  EXPECT_EQ(window.size(), 1u);
  EXPECT_EQ(windowState(window, 103, 0).retainedFrom, 103u);

  // With nothing retained after delivery 7, retainedFrom names the next number, 8, telling the
  // page that everything up to 7 is gone.
  EXPECT_EQ(windowState({}, 7, 0).retainedFrom, 8u);
  // An empty uid adds no third part, which makes a session without its uid a different key from
  // the same session with one.
  EXPECT_EQ(sessionKey("team", "s1", ""), "team/s1");
  EXPECT_EQ(sessionKey("team", "s1", "u"), "team/s1/u");
}

}  // namespace
}  // namespace qm::bridge
