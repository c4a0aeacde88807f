// The door of every page call: the route gate, the forwarded Errors page
// family and the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/errorlog/call.h"
#include "desktop/internal/bridge/errorlog/log.h"
#include "desktop/internal/bridge/githubflow/flow.h"
#include "desktop/internal/qm/configs/call.h"
#include "desktop/internal/qm/credentials/call.h"
#include "desktop/internal/bridge/routeflags/routes.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {
namespace {

using ::testing::HasSubstr;

// The answer part of a refusal, as the page receives it.
std::string refusal(std::string_view fn) {
  // The name is quoted inside a message that is itself a JSON string, hence the escaped quotes.
  // This holds only for names that need no escaping of their own; the test with a quote in the
  // name spells its answer out.
  return "false,\"unknown bridge function \\\"" + std::string(fn) + "\\\"\"";
}

// The order of the members matters: homeEnv_ takes its value from home_, and destruction in
// reverse puts the variable back before the folder goes.
class DispatchTest : public ::testing::Test {
 protected:
  qmtest::TempDir home_;
  qmtest::ScopedEnv homeEnv_{"QUARRYMINT_HOME", home_.Path()};
  HostRecorder rec_;
};

// The cases fill this by position: the sessions, terminals and files switches, then whether the
// call should pass.
struct GateCase {
  std::string name;
  std::string fn;
  bool sessions = false;
  bool terminals = false;
  bool files = false;
  bool allowed = false;
};

// Turns on different host switches for each name and expects a refused call to get the same words
// as a name without a handler. The page therefore can't tell a route that is off from a call that
// doesn't exist.
TEST_F(DispatchTest, RouteGateAnswersARefusedCallLikeAnUnknownName) {
  const std::vector<GateCase> cases = {
      {"session call, sessions off", "sessionOutline", false, true, true, false},
      {"session call, sessions on", "sessionOutline", true, false, false, true},
      {"terminal call, terminals off", "addTerminalPane", true, false, true, false},
      {"terminal call, terminals on", "addTerminalPane", false, true, false, true},
      {"project call follows terminals, off", "removeProject", true, false, true, false},
      {"project call follows terminals, on", "removeProject", false, true, false, true},
      {"agent sign-in follows terminals, off", "openAgentSignIn", true, false, true, false},
      {"file call, files off", "chooseFileSave", true, true, false, false},
      {"file call, files on", "chooseFileSave", false, false, true, true},
      {"file transfer call, files off", "fileTransferAction", true, true, false, false},
      {"ungated call, everything off", "someUngatedCall", false, false, false, true},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Host host = rec_.MakeHost();
    host.SessionsEnabled = c.sessions;
    host.TerminalsEnabled = c.terminals;
    host.FilesEnabled = c.files;
    std::unique_ptr<App> app = New(host);
    DispatchTestPeer::AddCall(*app, c.fn, [](const Call&) -> CallResult { return "\"ran\""; });

    const std::string answer = SendCall(*app, rec_, c.fn);
    // Where the app already has a handler for the name, that one stays and the stub is only noted
    // as a clash. The answer is then the app's own, and all that can be checked is that it isn't
    // the refusal.
    if (c.allowed && !DispatchTestPeer::Calls(*app).Clashes().empty()) {
      // The App serves the name itself; its own handler ran, not a refusal.
      EXPECT_NE(answer, refusal(c.fn));
    } else if (c.allowed) {
      EXPECT_EQ(answer, "true,\"ran\"");
    } else {
      EXPECT_EQ(answer, refusal(c.fn));
      // Word for word what a name nobody serves gets.
      const std::string unknown = "noSuchCall" + c.fn;
      EXPECT_EQ(SendCall(*app, rec_, unknown), refusal(unknown));
    }
  }
}

// The gate takes the sessions switch from the host and the other routes from the state, so editing
// the state can't open the session calls.
TEST_F(DispatchTest, SessionCallsFollowTheHostSwitchNotTheSessionsRoute) {
  Host host = rec_.MakeHost();
  host.SessionsEnabled = false;
  std::unique_ptr<App> app = New(host);
  DispatchTestPeer::AddCall(*app, "openSession", [](const Call&) -> CallResult { return "1"; });
  // Even a route switched on in the state does not let the call through.
  DispatchTestPeer::EditState(*app, [](State& s) { s.Routes.Sessions = true; });
  EXPECT_EQ(SendCall(*app, rec_, "openSession"), refusal("openSession"));
}

// dispatch takes both admission contexts for every call, whatever its name, so one stub can report
// on the two. A context is already done when its route is off.
TEST_F(DispatchTest, AdmissionsEndWhileTheirRouteIsOff) {
  struct Case {
    std::string name;
    bool terminals;
    bool files;
  };
  const std::vector<Case> cases = {
      {"both shown", true, true},
      {"terminals hidden", false, true},
      {"files hidden", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host = rec_.MakeHost();
    host.TerminalsEnabled = c.terminals;
    host.FilesEnabled = c.files;
    std::unique_ptr<App> app = New(host);
    DispatchTestPeer::AddCall(*app, "admissions", [](const Call& call) -> CallResult {
      // Answers a JSON array, terminals first. With terminals hidden and files shown the whole
      // answer is "true,[true,false]".
      return std::string(call.terminalAdmission.Done() ? "[true," : "[false,") +
             (call.fileAdmission.Done() ? "true]" : "false]");
    });
    const std::string want =
        std::string("true,[") + (c.terminals ? "false," : "true,") + (c.files ? "false]" : "true]");
    EXPECT_EQ(SendCall(*app, rec_, "admissions"), want);
  }
}

// Covers a changed capital, a trailing space, an empty name and a name cut short, each one step
// away from getState.
TEST_F(DispatchTest, NamesAreComparedWholeAndCaseSensitively) {
  std::unique_ptr<App> app = New(rec_.MakeHost());
  for (std::string fn : {"GetState", "getstate", "getState ", "", "getStat"}) {
    SCOPED_TRACE(fn);
    EXPECT_EQ(SendCall(*app, rec_, fn), refusal(fn));
  }
  // The exact name is served by the same app, so the refusals above come from the spelling and not
  // from a missing handler.
  EXPECT_THAT(SendCall(*app, rec_, "getState"), ::testing::StartsWith("true,{\"routes\":"));
}

TEST_F(DispatchTest, AnUnknownNameIsQuotedSafelyAndLogged) {
  qmtest::LogCapture log;
  std::unique_ptr<App> app = New(rec_.MakeHost());
  const std::string answer = SendCall(*app, rec_, "a\"b");
  // The name is escaped twice: quoting turns its quote into a backslash and a quote, and JSON then
  // escapes both. The page receives three backslashes and a quote in its place.
  EXPECT_EQ(answer, "false,\"unknown bridge function \\\"a\\\\\\\"b\\\"\"");
  EXPECT_TRUE(log.Contains("unknown bridge function"));
}

TEST_F(DispatchTest, EveryFamilyRegistersDistinctUngatedNames) {
  std::unique_ptr<App> app = New(rec_.MakeHost());
  const CallTable& table = DispatchTestPeer::Calls(*app);
  // A clash means that a later family's handler was dropped, so one of the two calls would reach
  // the wrong code.
  EXPECT_THAT(table.Clashes(), ::testing::IsEmpty());
  for (const std::string& name : table.Names()) {
    // Of the families the gate may refuse, the sessions family, the terminal
    // panes' calls and the Files route's calls have handlers in this app;
    // the session view setters answer behind the host's sessions switch
    // alone.
    const bool fileCall = std::ranges::find(routeflags::FileCalls(), name) !=
                          routeflags::FileCalls().end();
    // The Routes value here leaves Files off, so file calls are let through by name. Any other
    // name in the table must pass with sessions and terminals on.
    EXPECT_TRUE(fileCall || routeflags::Allows(name, true,
                                               routeflags::Routes{.Sessions = true, .Terminals = true}))
        << name;
    // dispatch asks the error log before the table, so a handler registered under one of its names
    // would never run.
    EXPECT_FALSE(errorlog::isFunction(name)) << name << " is the Errors page's";
  }
}

TEST_F(DispatchTest, CallNamesAreTheNamesDispatchServes) {
  std::unique_ptr<App> app = New(rec_.MakeHost());
  // The list joins the table's names with those of the families that dispatch hands over whole,
  // and is sorted after the join. getState stands for the table and readErrors for a family.
  const std::vector<std::string> names = app->CallNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_THAT(names, ::testing::Contains("getState"));
  EXPECT_THAT(names, ::testing::Contains("readErrors"));
  // Every listed name is answered by a handler, never by the refusal.
  for (const std::string fn : {"getState", "readErrors", "refresh"}) {
    SCOPED_TRACE(fn);
    EXPECT_NE(SendCall(*app, rec_, fn), refusal(fn));
  }
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("noSuchCall")));
}

// Uses a table of its own, without an app. The repeated "a" neither replaces the first handler nor
// adds to the size: it is only listed among the clashes, and calling "a" still gives 1.
TEST(CallTableTest, TheFirstRegistrationOfANameStaysAndTheClashIsKept) {
  CallTable table;
  table.Add("a", [](const Call&) -> CallResult { return "1"; });
  table.Add("b", [](const Call&) -> CallResult { return "2"; });
  table.Add("a", [](const Call&) -> CallResult { return "3"; });
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.Names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(table.Clashes(), (std::vector<std::string>{"a"}));
  Args none;
  const CallHandler* a = table.Find("a");
  // Stops the test here, since the next check calls through the pointer.
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*(*a)(Call{"a", none, {}, {}}), "1");
  EXPECT_EQ(table.Find("A"), nullptr);
}

TEST_F(DispatchTest, ErrorsPageCallsGoToTheLogWhateverTheRoutes) {
  std::unique_ptr<App> app = New(rec_.MakeHost());  // every route off
  // Kept so that the app's working log can be put back after the empty one has been tried.
  const errorlog::Log opened = DispatchTestPeer::ErrorLog(*app);
  // Without a log the log itself refuses; the gate never does.
  DispatchTestPeer::SetErrorLog(*app, errorlog::Log());
  EXPECT_THAT(SendCall(*app, rec_, "readErrors"), HasSubstr("Errors page log"));

  DispatchTestPeer::SetErrorLog(*app, opened);
  // Counted before the post, so that a push sent earlier can't satisfy the wait below.
  const std::size_t pushesBefore = rec_.Get(&HostRecorder::evals).size();
  EXPECT_EQ(SendCall(*app, rec_, "postError",
                     R"(["entry",{"source":"page.test","title":"Couldn't draw","detail":"boom"}])"),
            "true,true");
  // A change of the log's revision goes out with a push.
  EXPECT_TRUE(rec_.WaitFor([&](const HostRecorder& r) {
    for (std::size_t i = pushesBefore; i < r.evals.size(); ++i) {
      if (r.evals[i].starts_with("window.__qmPush(")) return true;
    }
    return false;
  }));
  const std::string read = SendCall(*app, rec_, "readErrors");
  EXPECT_THAT(read, HasSubstr("Couldn't draw"));
  EXPECT_THAT(read, HasSubstr("boom"));
  // The page may post only under its own sources, so an entry that claims a desktop source is
  // refused by the log and not by the gate.
  EXPECT_THAT(SendCall(*app, rec_, "postError", R"(["entry",{"source":"desktop.fleetRead"}])"),
              HasSubstr("no source the page may post under"));
}

// Checks two things for each name of the three families: CallNames lists it, and the gate lets it
// pass with the sessions switch and every route off.
TEST_F(DispatchTest, StoreAndProviderCallsAreServedAndNeverGated) {
  std::unique_ptr<App> app = New(rec_.MakeHost());
  const std::vector<std::string> names = app->CallNames();
  std::vector<std::string_view> family;
  family.insert(family.end(), credentials::Functions.begin(), credentials::Functions.end());
  family.insert(family.end(), configs::Functions.begin(), configs::Functions.end());
  family.insert(family.end(), githubflow::Functions.begin(), githubflow::Functions.end());
  // Pins the total over the three lists, so adding or removing a function in any of them means
  // changing this number.
  EXPECT_EQ(family.size(), 40u);
  for (std::string_view fn : family) {
    EXPECT_THAT(names, ::testing::Contains(std::string(fn)));
    EXPECT_TRUE(routeflags::Allows(fn, false, routeflags::Routes{})) << fn;
  }
}

// Signed out, callGitHub reports the connection as unavailable and answers true without going on
// to the provider call.
TEST_F(DispatchTest, ConnectMCPSignedOutEndsAtOnceWithoutATool) {
  std::unique_ptr<App> app = New(rec_.MakeHost());
  EXPECT_EQ(SendCall(*app, rec_, "connectMCP", R"(["GlobalCredentialProvider","linear"])"),
            "true,true");
  // The answer is true although the connection failed: the failure reaches the page separately, as
  // a script the host is asked to run.
  EXPECT_TRUE(rec_.WaitFor([](const HostRecorder& r) {
    for (const std::string& e : r.evals) {
      if (e.find("The connection failed") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_THAT(SendCall(*app, rec_, "cancelGitHubFlow"), "true,true");
  // A name that only begins like one of the family's isn't taken for one, and gets the usual
  // refusal.
  EXPECT_THAT(SendCall(*app, rec_, "githubNope"), HasSubstr("unknown bridge function"));
}

}  // namespace
}  // namespace qm::bridge
