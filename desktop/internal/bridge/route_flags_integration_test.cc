// The route-flag loop of an App against the fake daemon on the home's
// socket: the signed-in control plane of the page state is asked for its
// flag document, and the answer decides the routes the page is pushed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/route_flags_test_util.h"
#include "desktop/internal/bridge/routeflags/documents.h"
#include "internal/cli/localapi/objects.h"
#include "internal/featureflag/parse_time.h"
#include "testing/fake_daemon/fake_daemon.h"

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

}  // namespace
}  // namespace qm::bridge
