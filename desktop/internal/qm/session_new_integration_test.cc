// The new-session reads and the creation against the fake daemon and the
// fake tool: a failing list beside a good one, the configuration's name
// check, copies of a session and its texts, and the creation's arguments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/session_new.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using qmtest::Match;
using qmtest::Reply;
using qmtest::Response;
using qmtest::Route;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Adds nothing to the shared fixture. Tests that do not call StartDaemon have no daemon to ask, so
// their reads fall through to the fake tool.
class SessionNewTest : public qmtest::DaemonAndToolTest {};

TEST_F(SessionNewTest, AFailingListStandsBesideTheOtherWithItsError) {
  // No daemon: both lists come from the tool.
  tool_.On(Match::Exact({"workstation", "get", "-A", "-o", "json"}),
           Reply{.out = R"([{"kind":"Workstation","metadata":{"namespace":"team","name":"ws-1"}},
                            {"kind":"Workstation","metadata":{"namespace":"team","name":"ws-2"}}])"});
  // The second list fails after the first has succeeded, which shows that the error stays with its
  // own list.
  tool_.On(Match::Exact({"workstationpool", "get", "-A", "-o", "json"}),
           Reply{.err = "error: pools are not served here\n", .exit_code = 1});
  SessionTargets t = ListSessionTargets(base::Context(), launcher_);
  EXPECT_EQ(t.workstations.size(), 2u);
  EXPECT_TRUE(t.pools.empty());
  // The reason is the tool's error text without its final newline.
  EXPECT_EQ(t.poolsError, "error: pools are not served here");
  EXPECT_EQ(t.workstationsError, "");
  t.readers = {"user:local"};
  t.defaultNamespace = "team";
  // The tool wrote namespace before name, but the expected text has name first, because
  // rawListItems writes each element anew with sorted keys. There is no workstationsError key,
  // since that error is empty.
  EXPECT_EQ(MarshalSessionTargets(t),
            R"({"workstations":[{"kind":"Workstation","metadata":{"name":"ws-1","namespace":"team"}},)"
            R"({"kind":"Workstation","metadata":{"name":"ws-2","namespace":"team"}}],"pools":[],)"
            R"("poolsError":"error: pools are not served here","readers":["user:local"],)"
            R"("defaultNamespace":"team"})");
}

// Covers the promise that MarshalSessionTargets builds on: each item is one complete JSON value,
// and input that is not an array gives no items.
TEST_F(SessionNewTest, RawListItemsAreEachOneValue) {
  struct Case {
    const char* output;
    std::vector<std::string> want;
  };
  // The first case has space around and inside the array, which the rewritten items lose. "[1]
  // [2]" is two values in a row and so not one JSON document; it gives nothing, not the first
  // array.
  const Case cases[] = {
      {" [1, {\"a\" : [true]}, \"x\"] \n", {"1", R"({"a":[true]})", R"("x")"}},
      {"null", {}},
      {"{\"items\":[]}", {}},
      {"not json", {}},
      {"[1] [2]", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(rawListItems(c.output), c.want) << c.output;
}

TEST_F(SessionNewTest, TheConfigurationMustNameTheAskedWorkstation) {
  const auto args = [](const std::string& name) {
    return std::vector<std::string>{"workstation", "get-resolved-configuration", name, "-n", "team",
                                    "-o", "json"};
  };
  tool_.On(Match::Exact(args("ws")), Reply{.out = R"({"workstation":"team/ws","effective":{"agent":"coder","model":"m"}})"});
  // A well-formed answer for the wrong workstation: "other" is asked for and "team/ws" comes back,
  // so only the name check can refuse it.
  tool_.On(Match::Exact(args("other")), Reply{.out = R"({"workstation":"team/ws","effective":{}})"});
  // An object cut off after its first brace makes the parser fail.
  tool_.On(Match::Exact(args("broken")), Reply{.out = "{"});
  struct Case {
    const char* name;
    std::string wantRaw, wantErr;
  };
  // An empty wantErr stands for success. The "broken" case gives only the start of the message,
  // because the rest is the JSON parser's own wording. The last two names are refused before a
  // read.
  const Case cases[] = {
      {"ws", R"({"agent":"coder","model":"m"})", ""},
      {"other", "", R"(the resolved configuration names "team/ws", not "team/other")"},
      {"broken", "", "decode resolved configuration: "},
      {"-rf", "", "the workstation has no usable namespace and name"},
      {"", "", "the workstation has no usable namespace and name"},
  };
  for (const Case& c : cases) {
    auto [raw, r] = SessionTargetConfiguration(base::Context(), "team", c.name, launcher_);
    EXPECT_EQ(raw, c.wantRaw) << c.name;
    if (c.wantErr.empty()) {
      EXPECT_TRUE(r.OK()) << c.name << ": " << r.Reason();
    } else {
      // A substring match, so that the parser's wording can change without breaking the "broken"
      // case.
      EXPECT_THAT(r.Reason(), HasSubstr(c.wantErr)) << c.name;
    }
  }
  // The refused names never reached the tool.
  EXPECT_EQ(tool_.Invocations().size(), 3u);
}

TEST_F(SessionNewTest, ACopySourceMustBeTheAskedSession) {
  const auto args = [](const std::string& name) {
    return std::vector<std::string>{"agentsession", "get", name, "-n", "team", "-o", "json"};
  };
  // The spaces around the object check that the text handed on is compacted.
  tool_.On(Match::Exact(args("s1")),
           Reply{.out = R"(  {"kind":"AgentSession","metadata":{"namespace":"team","name":"s1"},"spec":{"agent":"coder"}}  )"});
  // Namespace and name are the ones asked for and only the kind differs, so a check of the name
  // alone would let this answer through.
  tool_.On(Match::Exact(args("s2")),
           Reply{.out = R"({"kind":"Workstation","metadata":{"namespace":"team","name":"s2"}})"});
  auto [raw, r] = SessionCopySource(base::Context(), "team", "s1", launcher_);
  ASSERT_TRUE(r.OK()) << r.Reason();
  // Here the keys keep the order the tool gave, namespace before name, unlike the sorted items of
  // rawListItems.
  EXPECT_EQ(raw, R"({"kind":"AgentSession","metadata":{"namespace":"team","name":"s1"},"spec":{"agent":"coder"}})");
  auto [other, r2] = SessionCopySource(base::Context(), "team", "s2", launcher_);
  EXPECT_EQ(other, "");
  EXPECT_EQ(r2.Reason(), R"(the read answered Workstation "s2" in "team", not session "s2" in "team")");
  // No reply is set for this name. The refusal comes from the name check, as its message shows.
  auto [none, r3] = SessionCopySource(base::Context(), "team", "-n", launcher_);
  EXPECT_EQ(r3.Reason(), "the session has no usable namespace and name");
}

// Runs one request against five daemon answers and checks how each is sorted into texts,
// unavailable, missing or plain failure. ViaAPI must be set in each case, as the daemon did
// answer.
TEST_F(SessionNewTest, TextsTheDaemonRefusesAsForbiddenOrNotFoundAreUnavailable) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  struct Case {
    const char* what;
    Response answer;
    bool ok, unavailable, missing, texts;
  };
  // The two 404 answers are the heart of the table. One carries a status object and means that the
  // session was not found; the other is plain text and means that the daemon has no such route.
  // The first is a failure with unavailable set, the second a success with missing set. Status 500
  // fails without either flag.
  const Case cases[] = {
      {"texts", Response::Json(200, R"({"uid":"u1","texts":[{"path":"spec.prompt.inline","kind":"prompt","text":"hi"}]})"),
       true, false, false, true},
      {"forbidden", Response::Status(403, "Forbidden", "no"), false, true, false, false},
      {"not found", Response::Status(404, "NotFound", "gone"), false, true, false, false},
      {"broken", Response::Status(500, "InternalError", "boom"), false, false, false, false},
      {"no route", Response::Text(404, "404 page not found"), true, false, true, false},
  };
  for (const Case& c : cases) {
    // The cases share one daemon, so the route of the case before has to go first; otherwise two
    // routes would match the same request.
    daemon_->ClearRoutes();
    // The prefix "/" matches any GET path, so this test does not fix the path that the texts are
    // read from.
    daemon_->Serve(Route::Prefix("GET", "/"), c.answer);
    auto [a, r] = SessionCopyInputs(base::Context(), "team", "s1", launcher_);
    EXPECT_EQ(r.OK(), c.ok) << c.what;
    EXPECT_TRUE(r.ViaAPI) << c.what;
    EXPECT_EQ(a.unavailable, c.unavailable) << c.what;
    EXPECT_EQ(a.missing, c.missing) << c.what;
    EXPECT_EQ(a.texts.has_value(), c.texts) << c.what;
    if (!c.ok) {
      EXPECT_EQ(r.Reason(), "the session's texts could not be read") << c.what;
    }
  }
  // An unavailable copy answers neither key.
  EXPECT_EQ(MarshalSessionCopyInputs({.unavailable = true}), "{}");
  EXPECT_EQ(MarshalSessionCopyInputs({.missing = true}), R"({"missing":true})");
  // A refusal or a missing route must not lead to a second try through the tool.
  EXPECT_TRUE(tool_.Invocations().empty());
}

// Fills in the options so that their full order can be compared. Both Workstation and Pool are
// set, and only the pool may reach the arguments.
TEST_F(SessionNewTest, TheCreationsArgumentsPutTheNameFirstAndThePoolOverTheWorkstation) {
  tool_.Default(Reply{.out = "agentsession/fix-login created\n"});
  sessionwrite::CreateRequest r{
      .Namespace = "team", .Workstation = "ws-1", .Pool = "pool-1", .UID = "w-uid", .Origin = "acme",
      .Name = "fix-login", .Prompt = "Fix it", .Workdir = "/src", .Agent = "coder",
      .Model = "m", .ModelProvider = "p", .Effort = "high", .MaxCost = "5", .MaxDuration = "1h",
      .IdleTimeout = "10m", .TranscriptStore = "box", .StartWorkstation = "true",
      .Attachments = {"/tmp/a.png", "/tmp/b.txt"}};
  // A default WriteGate is closed, so the creation runs the tool and its arguments can be read
  // back.
  Result made = CreateSession(base::Context(), WriteGate{}, r, launcher_);
  ASSERT_TRUE(made.OK()) << made.Reason();
  ASSERT_EQ(tool_.Invocations().size(), 1u);
  EXPECT_THAT(tool_.Invocations()[0].args,
              ElementsAre("agentsession", "create", "fix-login", "-n", "team", "--workstation-pool",
                          "pool-1", "--prompt", "Fix it", "--workdir", "/src", "--agent", "coder",
                          "--attach", "/tmp/a.png", "--attach", "/tmp/b.txt", "--model", "m",
                          "--model-provider", "p", "--effort", "high", "--max-cost", "5",
                          "--max-duration", "1h", "--idle-timeout", "10m", "--transcript-store",
                          "box", "--start-workstation", "true"));
  EXPECT_EQ(ParseCreatedSession(made.Output, "team").name, "fix-login");

  // With only a namespace and a workstation set, the name and the optional flags are left out
  // entirely, with no empty arguments in their place.
  sessionwrite::CreateRequest bare{.Namespace = "team", .Workstation = "ws-1"};
  EXPECT_THAT(createArgs(bare), ElementsAre("agentsession", "create", "-n", "team", "--workstation", "ws-1"));
  sessionwrite::CreateRequest dash{.Namespace = "team", .Workstation = "ws-1", .Name = "-rf"};
  EXPECT_FALSE(CreateSession(base::Context(), WriteGate{}, dash, launcher_).OK());
  // Still the one run from the first creation: the name "-rf" was refused before the tool started.
  EXPECT_EQ(tool_.Invocations().size(), 1u);
}

TEST(ParseCreatedSessionTest, Table) {
  struct Case {
    const char* output;
    const char* want;
  };
  // The second case shows that a line without a name is passed over and a later one used.
  // "AgentSession/x" does not count, as the prefix is matched with its exact case.
  const Case cases[] = {
      {"agentsession/fix-login created\n", "fix-login"},
      {"agentsession/\nagentsession/later one\n", "later"},
      {"  agentsession/padded  \n", "padded"},
      {"agentsession/", ""},
      {"agentsession/a", "a"},
      {"note\nAgentSession/x created\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    CreatedSession s = ParseCreatedSession(c.output, "team");
    EXPECT_EQ(s.name, c.want) << c.output;
    // The namespace is the one passed in, also in the cases where no name is found.
    EXPECT_EQ(s.ns, "team");
  }
  EXPECT_EQ(MarshalCreatedSession({"team", "x"}), R"({"namespace":"team","name":"x"})");
}

}  // namespace
}  // namespace qm
