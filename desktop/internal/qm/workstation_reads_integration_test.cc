// The fleet reads against the fake daemon at <home>/api.sock and the fake
// tool: the daemon first, the tool only when the daemon's request failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/workstation_reads.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_daemon/list_pages.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm {
namespace {

using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::FakeTool;
using qmtest::ListScript;
using qmtest::Match;
using qmtest::Response;
using qmtest::Route;
using ::testing::ElementsAre;
using Args = std::vector<std::string>;

// A running workstation in the namespace "team". The API group is built from APIGroupDomain, so
// the text follows the domain the program itself uses.
std::string WorkstationJSON(std::string_view name) {
  return std::string(R"({"apiVersion":"workstations.)") + std::string(api::APIGroupDomain()) +
         R"(/v1","kind":"Workstation","metadata":{"name":")" + std::string(name) +
         R"(","namespace":"team"},"spec":{},"status":{"phase":"Running"}})";
}

class ReadsTest : public qmtest::DaemonAndToolTest {
 protected:
  // The tool has an answer ready in every test, and its row is named "from-tool". A read that
  // wrongly starts the tool is thus noticed by its row and not only by the recorded runs.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    tool_.On(Match::Prefix({"workstation", "get"}),
             {.out = "[" + WorkstationJSON("from-tool") + "]\n"});
  }
  std::vector<std::vector<std::string>> ToolArgs() const { return tool_.InvocationArgs(); }
};

TEST_F(ReadsTest, OwnWorkstationsAskTheDaemonFirst) {
  const Args tool_read = {"workstation", "get", "-A", "--mine", "-o", "json"};
  struct Case {
    const char* name;
    std::optional<Response> answer;  // none: the list of one workstation
    bool no_daemon;
    bool want_tool;
    std::vector<std::string> want_rows;
    bool want_ok;
  };
  // The cases separate a lost request from a refused one. With no socket, or with a connection
  // closed after the request, there is no answer and the tool is run. A status of 500 is an
  // answer, so it is kept with no rows and the tool stays unused.
  const std::vector<Case> cases = {
      {"daemon answers", std::nullopt, false, false, {"from-daemon"}, true},
      {"no daemon", std::nullopt, true, true, {"from-tool"}, true},
      {"answer lost",
       Response::Failing(Failure::kCloseAfterRequest),
       false,
       true,
       {"from-tool"},
       true},
      {"daemon refuses: kept, the tool is not run",
       Response::Status(500, "InternalError", "broken"),
       false,
       false,
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The daemon and the tool are shared by all cases, so routes and recorded runs from the case
    // before have to go first.
    daemon_->ClearRoutes();
    tool_.ClearInvocations();
    if (c.answer) {
      daemon_->Serve(Route::Prefix("GET", "/"), *c.answer);
    } else {
      daemon_->ServeList(
          Route::Prefix("GET", "/"),
          ListScript{.items = {WorkstationJSON("from-daemon")},
                     .headers = {{std::string(qmtest::kListScopesHeader), "owner-self"}}});
    }
    // Held in an optional so that the changed home folder lasts for this pass of the loop only;
    // the next case finds the daemon again. The folder "nowhere" has no socket.
    std::optional<qmtest::ScopedEnv> elsewhere;
    if (c.no_daemon) elsewhere.emplace("QUARRYMINT_HOME", home_.Join("nowhere"));
    auto [rows, r] = ListOwnWorkstations(base::Context(), "", termtree::Subjects(), launcher_);
    std::vector<std::string> names;
    for (const Workstation& w : rows) names.push_back(w.Name);
    EXPECT_EQ(names, c.want_rows);
    EXPECT_EQ(r.OK(), c.want_ok) << r.Stderr << r.Output;
    // ViaAPI tells which source gave the kept result, and it is true for the daemon's refusal as
    // well.
    EXPECT_EQ(r.ViaAPI, !c.want_tool);
    if (c.want_tool) {
      EXPECT_THAT(ToolArgs(), ElementsAre(tool_read));
    } else {
      EXPECT_THAT(ToolArgs(), ElementsAre());
    }
  }
}

// The daemon is running here, so the request count of zero shows that it was passed over and not
// merely out of reach.
TEST_F(ReadsTest, PlacementsAskOnlyTheTool) {
  auto [rows, r] = ReadPlacements(base::Context(), launcher_);
  EXPECT_FALSE(r.ViaAPI);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "from-tool");
  EXPECT_THAT(ToolArgs(), ElementsAre(Args{"workstation", "get", "-A", "-o", "json"}));
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

// An answer that does not decode is a failed read, never an empty fleet:
// the app keeps the rows it showed.
TEST_F(ReadsTest, UndecodableListsAreFailedReads) {
  // With no daemon to reach, the reads that would ask it first also get the tool's output, so one
  // bad text tests all three.
  qmtest::ScopedEnv elsewhere("QUARRYMINT_HOME", home_.Join("nowhere"));
  // Plain words, no output at all, and valid JSON of the wrong shape: the tool's list is a bare
  // array, so an object with "items" does not decode either.
  for (const char* out : {"not a list\n", "", "{\"items\":[]}\n"}) {
    SCOPED_TRACE(out);
    testapp::FakeApp app;
    FakeTool tool{app.MakeDir("app/bin")};
    const Launcher launcher = app.Launch({"PATH=/usr/bin:/bin"});
    // A default reply answers whatever the arguments are, which lets the different commands below
    // share it.
    tool.Default({.out = out});
    auto [own, own_read] = ListOwnWorkstations(base::Context(), "", termtree::Subjects(), launcher);
    EXPECT_FALSE(own_read.OK());
    ASSERT_TRUE(own_read.Err.has_value());
    EXPECT_TRUE(base::Is(*own_read.Err, ErrListUndecodable));
    auto [placed, placed_read] = ReadPlacements(base::Context(), launcher);
    EXPECT_FALSE(placed_read.OK());
    auto [places, places_ok] = CloudPlaces(base::Context(), "team", launcher);
    EXPECT_FALSE(places_ok);
  }
}

TEST_F(ReadsTest, CloudPlacesFallBackAndRefuseBadNamespaces) {
  qmtest::ScopedEnv elsewhere("QUARRYMINT_HOME", home_.Join("nowhere"));
  // An empty array is a valid answer, so the read succeeds without any places, unlike the empty
  // output in the test above.
  tool_.On(Match::Prefix({"cloudidentity"}), {.out = "[]\n"});
  auto [places, ok] = CloudPlaces(base::Context(), "team", launcher_);
  EXPECT_TRUE(ok);
  EXPECT_THAT(ToolArgs(),
              ElementsAre(Args{"cloudidentity", "get", "--namespace=team", "-o", "json"}));

  // Clears the first read's run, so that the empty list below speaks for the refused namespace
  // alone.
  tool_.ClearInvocations();
  auto [none, bad] = CloudPlaces(base::Context(), "--all", launcher_);
  EXPECT_FALSE(bad);
  EXPECT_THAT(ToolArgs(), ElementsAre());
}

TEST_F(ReadsTest, LocalWorkstationExistsAsksOnlyTheDaemon) {
  daemon_->ServeList(Route::Prefix("GET", "/"), ListScript{.items = {WorkstationJSON("w1")}});
  base::Expected<bool> got = LocalWorkstationExists(base::Context());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(*got);

  // Without a daemon the result is an error and not false, so "could not ask" stays distinct from
  // "there is none". The tool is not tried in its place.
  qmtest::ScopedEnv elsewhere("QUARRYMINT_HOME", home_.Join("nowhere"));
  EXPECT_FALSE(LocalWorkstationExists(base::Context()).has_value());
  EXPECT_THAT(ToolArgs(), ElementsAre());
}

}  // namespace
}  // namespace qm
