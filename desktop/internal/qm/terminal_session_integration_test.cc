// The terminal-session reads against the fake daemon at <home>/api.sock and
// the fake tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/terminal_session.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_daemon/list_pages.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::FakeTool;
using qmtest::ListScript;
using qmtest::Match;
using qmtest::Response;
using qmtest::Route;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

// Builds one running session, team/<name>, as the daemon or the tool would send it. Its version,
// namespace, name and uid are all filled, because an item without them is turned down as
// undecodable; a test that wants a refusal changes the kind or the name instead.
std::string SessionJSON(std::string_view kind, std::string_view name) {
  return nlohmann::json{{"apiVersion", api::WorkstationsGroupVersion()},
                        {"kind", kind},
                        {"metadata", {{"namespace", "team"}, {"name", name}, {"uid", "u"}}},
                        {"spec", nlohmann::json::parse(R"({"panes": [{"name": "a"}]})")},
                        {"status", {{"phase", "Running"}}}}
      .dump();
}

// Each test starts with a daemon that is up and a tool that holds one session named from-tool. The
// daemon's rows get other names, so the row names alone tell which source served a read.
class TerminalReadsTest : public qmtest::DaemonAndToolTest {
 protected:
  // An ASSERT inside StartDaemon returns from that helper only. The wrapper carries the stop into
  // SetUp, so no test runs on without its daemon.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    tool_.On(Match::Prefix({"terminal", "get"}),
             {.out = "[" + SessionJSON("TerminalSession", "from-tool") + "]\n"});
  }
  std::vector<std::string> Names(const std::vector<TerminalSession>& rows) {
    std::vector<std::string> names;
    for (const TerminalSession& s : rows) names.push_back(s.Name);
    return names;
  }
};

// The tool may run only when the daemon gave no answer at all. A connection closed after the
// request counts as no answer, but a 500 is one: it must come back as the failure, with no rows
// and no second try through the tool.
TEST_F(TerminalReadsTest, OwnSessionsAskTheDaemonFirst) {
  struct Case {
    const char* name;
    std::optional<Response> answer;  // none: a list of one session
    bool noDaemon;
    bool wantTool;
    std::vector<std::string> wantRows;
    bool wantOK;
  };
  const std::vector<Case> cases = {
      {"daemon answers", std::nullopt, false, false, {"from-daemon"}, true},
      {"no daemon", std::nullopt, true, true, {"from-tool"}, true},
      {"answer lost", Response::Failing(Failure::kCloseAfterRequest), false, true, {"from-tool"},
       true},
      {"refusal kept", Response::Status(500, "InternalError", "broken"), false, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fakes live through the whole loop, so a route or a recorded call left from one case
    // would be counted in the next.
    daemon_->ClearRoutes();
    tool_.ClearInvocations();
    if (c.answer) {
      daemon_->Serve(Route::Prefix("GET", "/"), *c.answer);
    } else {
      // This list carries the list-scopes header, unlike the list of this computer's sessions in
      // the later test, which is served without it.
      daemon_->ServeList(
          Route::Prefix("GET", "/"),
          ListScript{.items = {SessionJSON("TerminalSession", "from-daemon")},
                     .headers = {{std::string(qmtest::kListScopesHeader), "owner-self"}}});
    }
    // Set for the "no daemon" case only and undone when the iteration ends. The last case needs
    // the real home again, since it expects the daemon's own refusal.
    std::optional<qmtest::ScopedEnv> elsewhere;
    if (c.noDaemon) elsewhere.emplace("QUARRYMINT_HOME", home_.Join("nowhere"));
    auto [rows, r] = ListOwnTerminalSessions(base::Context(), launcher_);
    EXPECT_EQ(Names(rows), c.wantRows);
    EXPECT_EQ(r.OK(), c.wantOK) << r.Stderr;
    // ViaAPI names the source, not success: it stays true for the refused 500.
    EXPECT_EQ(r.ViaAPI, !c.wantTool);
    if (c.wantTool) {
      // ElementsAre with one entry also proves that the tool ran exactly once and with these
      // arguments in this order, though the fake answers whatever follows "terminal get".
      EXPECT_THAT(tool_.InvocationArgs(),
                  ElementsAre(Args{"terminal", "get", "-A", "--mine", "-o", "json"}));
    } else {
      EXPECT_THAT(tool_.InvocationArgs(), ElementsAre());
    }
  }
}

// With no daemon to ask, the tool exits cleanly but prints an object of the wrong kind. The read
// must then fail with no rows, and the error must name both the list and the index of the bad
// item.
TEST_F(TerminalReadsTest, UndecodableOwnListIsAFailedRead) {
  qmtest::ScopedEnv elsewhere("QUARRYMINT_HOME", home_.Join("nowhere"));
  testapp::FakeApp app;
  // This tool lives in the fake app's own directory, while the PATH given to the launch lists
  // system directories only. The fixture's tool_ takes no part in this test.
  FakeTool tool{app.MakeDir("app/bin")};
  tool.Default({.out = "[{\"kind\":\"Workstation\"}]\n"});
  auto [rows, r] = ListOwnTerminalSessions(base::Context(), app.Launch({"PATH=/usr/bin:/bin"}));
  EXPECT_TRUE(rows.empty());
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_THAT(r.Err->Text(),
              HasSubstr("decode terminal-session list: item 0: not a TerminalSession object"));
}

// There is no second source here. A 404 counts as a successful empty list, while a daemon that
// cannot be reached is a failure with exit code 1, so the two cases stay apart although both have
// no rows.
TEST_F(TerminalReadsTest, LocalSessionsComeFromTheDaemonAlone) {
  struct Case {
    const char* name;
    std::optional<Response> answer;
    bool noDaemon;
    std::vector<std::string> wantRows;
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"listed", std::nullopt, false, {"here"}, ""},
      {"route missing", Response::Status(404, "NotFound", "no route"), false, {}, ""},
      {"no daemon", std::nullopt, true, {},
       "this computer's daemon did not answer the read of its terminal sessions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRoutes();
    if (c.answer) {
      daemon_->Serve(Route::Prefix("GET", "/"), *c.answer);
    } else {
      // The kind has to be LocalTerminalSession, as the local parser turns down a plain
      // TerminalSession.
      daemon_->ServeList(Route::Prefix("GET", "/"),
                         ListScript{.items = {SessionJSON("LocalTerminalSession", "here")}});
    }
    std::optional<qmtest::ScopedEnv> elsewhere;
    if (c.noDaemon) elsewhere.emplace("QUARRYMINT_HOME", home_.Join("nowhere"));
    auto [rows, r] = ListLocalTerminalSessions(base::Context());
    EXPECT_EQ(Names(rows), c.wantRows);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(r.OK()) << r.Stderr;
      EXPECT_TRUE(r.ViaAPI);
      for (const TerminalSession& s : rows) EXPECT_TRUE(s.Local);
    } else {
      ASSERT_TRUE(r.Err.has_value());
      EXPECT_EQ(r.Err->Text(), c.wantErr);
      EXPECT_EQ(r.ExitCode, 1);
    }
  }
  // The recorded calls are not cleared inside the loop, so this one check covers all three cases.
  EXPECT_THAT(tool_.InvocationArgs(), ElementsAre());
}

// Only NotFound and Forbidden mean that the row should go. A 500, an undecodable body or an object
// with another name is a failed read that says nothing about the user's access, so refused stays
// false.
TEST_F(TerminalReadsTest, SharedSession) {
  struct Case {
    const char* name;
    Response answer;
    bool refused;
    std::string err;  // empty: the row is read
  };
  const std::vector<Case> cases = {
      {"read", Response::Json(200, SessionJSON("TerminalSession", "s1")), false, ""},
      {"not found", Response::Status(404, "NotFound", "gone"), true, ""},
      {"forbidden", Response::Status(403, "Forbidden", "no"), true, ""},
      {"broken", Response::Status(500, "InternalError", "x"), false, ""},
      {"another name", Response::Json(200, SessionJSON("TerminalSession", "s2")), false,
       "decode terminal session: the daemon answered team/s2 for team/s1"},
      {"not JSON", Response::Json(200, "{"), false, "decode terminal session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRoutes();
    daemon_->Serve(Route::Prefix("GET", "/"), c.answer);
    const SharedTerminalRead got = ReadSharedTerminalSession(base::Context(), 5s, "hub", "team", "s1");
    EXPECT_EQ(got.refused, c.refused);
    // Refused and failed reads alike must leave the row at its defaults: an empty name and Shared
    // still false.
    const bool read = std::string(c.name) == "read";
    EXPECT_EQ(got.row.Name, read ? "s1" : "");
    EXPECT_EQ(got.row.Shared, read);
    if (!c.err.empty()) {
      ASSERT_TRUE(got.r.Err.has_value());
      EXPECT_THAT(got.r.Err->Text(), ::testing::StartsWith(c.err));
    }
  }
  // An unreachable daemon is an error and not a refusal, so losing the daemon does not drop a
  // shared row.
  qmtest::ScopedEnv elsewhere("QUARRYMINT_HOME", home_.Join("nowhere"));
  const SharedTerminalRead lost = ReadSharedTerminalSession(base::Context(), 5s, "hub", "team", "s1");
  EXPECT_TRUE(lost.r.Err.has_value());
  EXPECT_FALSE(lost.refused);
}

}  // namespace
}  // namespace qm
