// The route-flag loop of an App against the fake daemon on the home's
// socket: the signed-in control plane of the page state is asked for its
// flag document, and the answer decides the routes the page is pushed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/route_flags_test_util.h"
#include "desktop/internal/bridge/routeflags/documents.h"
#include "internal/cli/localapi/objects.h"
#include "internal/featureflag/parse_time.h"
#include "testing/fake_clock.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;
using routeflags::Routes;

// Terminals on and Files off, both from now on.
constexpr char kDocument[] = R"({"schema": 1, "refreshSeconds": 30, "flags": {
  "desktop.terminals-route": {"now": {"default": true, "rules": []}},
  "desktop.files-route": {"now": {"default": false, "rules": []}}}})";

std::string nowText() {
  return featureflag::FormatTime(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

TEST(RouteFlagsIntegrationTest, SignedInControlPlaneDecidesTheRoutesThroughTheDaemon) {
  struct Case {
    const char* name;
    std::function<Response()> answer;
    Routes want;
  };
  const std::vector<Case> cases = {
      {"a document with the control plane's time",
       [] { return Response::Json(200, kDocument).WithHeader("Quarrymint-Time", nowText()); },
       Routes{.Terminals = true}},
      // Without the time its changes could not be placed: the read fails and
      // the built-in defaults stand.
      {"a document without the time header", [] { return Response::Json(200, kDocument); },
       Routes{.Terminals = true, .Files = true}},
      {"no document at the control plane",
       [] { return Response::Status(404, "FlagDocumentAbsent", "no flag document"); },
       Routes{.Terminals = true, .Files = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t([](Host& h) { h.FollowRouteFlags = true; });
    auto daemon = FakeDaemon::Start({.socket_path = t.home.Join("api.sock")});
    ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
    const localapi::Request flagRead = localapi::FlagDocument("hub");
    const std::string path = flagRead.Target.substr(0, flagRead.Target.find('?'));
    (*daemon)->Handle(Route::Exact("GET", path),
                      [&c](const qmtest::RecordedRequest&) { return c.answer(); });
    AppTestPeer::Edit(*t.app, [](State& s) {
      s.Origins = {RawJSON{R"({"name":"local","loggedIn":false})"},
                   RawJSON{R"({"name":"hub","url":"https://hub.example.test","user":"ada",)"
                           R"("loggedIn":true})"}};
    });

    RouteFlagsTestPeer::StartLoop(*t.app, {});
    // Nothing is read before the first status read has ended.
    RouteFlagsTestPeer::MarkStatusRead(*t.app);
    auto requests = (*daemon)->WaitForRequests(1, kTestWait);
    ASSERT_TRUE(requests.has_value()) << requests.error().Text();
    EXPECT_EQ(requests->at(0).target, flagRead.Target);
    EXPECT_EQ(requests->at(0).query, "origin=hub");

    // The announcement and the push of the first publication.
    t.host.WaitScripts(2);
    EXPECT_EQ(RouteFlagsTestPeer::Visible(*t.app), c.want);
    t.app->Close();
    for (const qmtest::RecordedRequest& r : (*daemon)->Requests()) {
      if (r.path != path) continue;
      EXPECT_EQ(r.query, "origin=hub") << "only the signed-in origin is read";
    }
  }
}

// The whole road from the status poll: a status read from the daemon signs
// the user in to "hub" and lets the loop begin; hub has no flag document, and
// each later applied status read wakes the loop, which asks hub again. The
// loop's clocks stand still, so no retry timer stands in for the wake.
TEST(RouteFlagsIntegrationTest, StatusReadsStartTheLoopAndWakeItForAControlPlaneWithoutDocument) {
  qmtest::FakeTool tool;
  tool.Default({.err = "not here\n", .exit_code = 1});
  qmtest::ScopedEnv path("PATH",
                         tool.PathPrepended(std::getenv("PATH") ? std::getenv("PATH") : ""));
  TestApp t([](Host& h) { h.FollowRouteFlags = true; });
  auto daemon = FakeDaemon::Start({.socket_path = t.home.Join("api.sock")});
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  (*daemon)->Serve(
      Route::Exact("GET", "/device/v1/status"),
      Response::Json(200, R"({"daemon":{"pid":42,"version":"1.5.0"},"dataDir":"/data",)"
                          R"("nodeUID":"node-1","origins":[{"name":"hub",)"
                          R"("url":"https://hub.example.test","user":"ada","subject":"user:ada",)"
                          R"("loggedIn":true,"reachable":true,"needsReauth":false}],)"
                          R"("placements":[],"localFleet":{"hasWorkstations":false,)"
                          R"("unstampedRuntime":false}})"));
  const localapi::Request flagRead = localapi::FlagDocument("hub");
  const std::string flagPath = flagRead.Target.substr(0, flagRead.Target.find('?'));
  (*daemon)->Serve(Route::Exact("GET", flagPath),
                   Response::Status(404, "FlagDocumentAbsent", "no flag document"));
  const auto flagReads = [&] {
    int n = 0;
    for (const qmtest::RecordedRequest& r : (*daemon)->Requests()) n += r.target == flagRead.Target;
    return n;
  };
  const auto waitFlagReads = [&](int n, std::chrono::milliseconds within) {
    for (auto end = std::chrono::steady_clock::now() + within;
         flagReads() < n && std::chrono::steady_clock::now() < end;) {
      (*daemon)->WaitForRequests((*daemon)->RequestCount() + 1, 100ms);
    }
    return flagReads() >= n;
  };
  // A wake that comes while the loop still takes in its last read starts
  // nothing by itself; the poll's next applied read wakes it again.
  const auto statusReadsUntilFlagReads = [&](int n) {
    for (auto end = std::chrono::steady_clock::now() + 4 * kTestWait;
         std::chrono::steady_clock::now() < end;) {
      AppTestPeer::ReadStatus(*t.app);
      if (waitFlagReads(n, 500ms)) return true;
    }
    return false;
  };

  qmtest::FakeClock clock;
  RouteFlagsTestPeer::StartLoop(
      *t.app, {.Now =
                   [now = clock.NowFunc()] {
                     return std::chrono::time_point_cast<std::chrono::nanoseconds>(now());
                   },
               .Monotonic = clock.MonotonicFunc(),
               .After = clock.AfterFunc()});
  AppTestPeer::ReadStatus(*t.app);
  ASSERT_TRUE(waitFlagReads(1, kTestWait)) << "the first status read did not start the loop on hub";
  EXPECT_TRUE(statusReadsUntilFlagReads(2)) << "applied status reads did not wake the loop";
  EXPECT_TRUE(statusReadsUntilFlagReads(3));
  t.app->Close();
  EXPECT_EQ(RouteFlagsTestPeer::Visible(*t.app), (Routes{.Terminals = true, .Files = true}));
}

}  // namespace
}  // namespace qm::bridge
