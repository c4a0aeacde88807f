// The fleet watch against the fake daemon: the request, the owner-filter
// check, refusals, and frames that read as watch events.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/fleet_watch.h"
#include "internal/cli/localapi/lists.h"
#include "pkg/api/watch_event.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;
using qmtest::SseStep;
using qmtest::WatchScript;

// Resource, and not cursor or owner, is taken to shape the path: the other arguments are fillers
// whose query is cut off, so one route serves every cursor.
Route WatchRoute(std::string_view resource) {
  const std::string target = localapi::FleetWatch(resource, 0, "", false).Target;
  return Route::Exact("GET", target.substr(0, target.find('?')));
}

class FleetWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    // A fatal assertion, because the next line dereferences the result.
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  // Opens with the default dialer on the fake's socket; without a cursor it asks from revision 0
  // with no heads.
  base::Expected<std::unique_ptr<Stream>> Open(bool mine, WatchCursor cursor = {}) {
    return OpenFleetWatch(base::Context(), daemon_->SocketPath(), "workstations", mine, cursor);
  }

  std::unique_ptr<FakeDaemon> daemon_;
};

// Follows one watch from request to decoded events. The owner filter is confirmed in the header,
// as the stream would otherwise be refused before the first frame.
TEST_F(FleetWatchTest, AsksFromTheCursorAndReadsWatchEvents) {
  const std::string object = R"({"kind":"Workstation","metadata":{"name":"dev"}})";
  daemon_->ServeWatch(
      WatchRoute("workstations"),
      WatchScript{.headers = {{"X-Quarrymint-Watch-Scopes", "owner-self"}},
                  .steps = {SseStep::Event(qmtest::WatchEventDocument("BOOKMARK", 42)),
                            SseStep::KeepAlive(),
                            SseStep::Event(qmtest::WatchEventDocument("ADDED", 43, object))}});
  base::Expected<std::unique_ptr<Stream>> watch = Open(true, {.Revision = 42, .Heads = "h1 h2"});
  ASSERT_TRUE(watch.has_value()) << watch.error().Text();

  const qmtest::RecordedRequest r = daemon_->Requests().at(0);
  EXPECT_EQ(r.QueryValue("sinceRevision"), "42");
  EXPECT_EQ(r.QueryValue("remoteHeads"), "h1 h2");
  EXPECT_EQ(r.QueryValue("owner"), "self");
  EXPECT_EQ(r.HeaderValue("Accept"), "text/event-stream");

  std::vector<api::WatchEvent> frames;
  // Counts decoded frames and not calls of Next, because the keep-alive between the two events may
  // come back as an event without data. Such an event is skipped before decoding.
  while (frames.size() < 2) {
    base::Expected<Event> e = (*watch)->Next();
    ASSERT_TRUE(e.has_value()) << e.error().Text();
    if (!e->Data) continue;
    base::Expected<api::WatchEvent> frame = base::DecodeJSON<api::WatchEvent>(*e->Data);
    ASSERT_TRUE(frame.has_value()) << frame.error().Text();
    frames.push_back(std::move(*frame));
  }
  EXPECT_EQ(frames[0].Type, api::kEventBookmark);
  EXPECT_EQ(frames[0].Revision, 42);
  EXPECT_EQ(frames[1].Type, api::kEventAdded);
  ASSERT_TRUE(frames[1].Object.has_value());
  EXPECT_EQ(frames[1].Object->Metadata.Name, "dev");
}

// Pairs the header with the mine flag. The scope must match as a whole entry of the list: "remote,
// owner-self" confirms, while "owner-selfish" does not, although it starts with the same letters.
TEST_F(FleetWatchTest, AMineWatchNeedsTheOwnerFilterConfirmed) {
  struct Case {
    const char* name;
    std::optional<std::string> scopes;
    bool mine;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"confirmed", "remote, owner-self", true, true},
      {"not confirmed", std::nullopt, true, false},
      {"another scope only", "owner-selfish", true, false},
      {"not mine: the header is not looked at", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one daemon, so the route and the requests of the last case have to go; at(0)
    // below would otherwise read an older request.
    daemon_->ClearRoutes();
    daemon_->ClearRequests();
    WatchScript script;
    if (c.scopes) script.headers.emplace_back("X-Quarrymint-Watch-Scopes", *c.scopes);
    auto feed = daemon_->ServeWatch(WatchRoute("workstations"), script);
    base::Expected<std::unique_ptr<Stream>> watch = Open(c.mine);
    // The owner parameter is sent exactly when mine is set, whether or not the daemon goes on to
    // confirm it.
    EXPECT_EQ(daemon_->Requests().at(0).QueryValue("owner"),
              c.mine ? std::optional<std::string>("self") : std::nullopt);
    if (c.opens) {
      ASSERT_TRUE(watch.has_value()) << watch.error().Text();
      (*watch)->Close();
    } else {
      ASSERT_FALSE(watch.has_value());
      EXPECT_TRUE(base::Is(watch.error(), ErrFleetWatchScope));
      EXPECT_EQ(watch.error().Text(), "the daemon did not confirm the watch's owner filter");
    }
    // No connection outlives the refusal.
    EXPECT_TRUE(feed->WaitForOpenStreams(0, 2000ms).has_value());
  }
}

// Separates answers that carry a status from a route the daemon does not have. The text answer 410
// and the status object 404 both become a FleetWatchError.
TEST_F(FleetWatchTest, RefusalsAndRoutesTheDaemonLacks) {
  daemon_->Serve(WatchRoute("workstations"), Response::Text(410, "too old"));
  daemon_->Serve(WatchRoute("agentsessions"), Response::Status(404, "NotFound", "nothing"));

  base::Expected<std::unique_ptr<Stream>> gone = Open(false);
  ASSERT_FALSE(gone.has_value());
  ASSERT_TRUE(FleetWatchError::As(gone.error()).has_value());
  EXPECT_EQ(FleetWatchError::As(gone.error())->Status, 410);
  EXPECT_EQ(gone.error().Text(), "fleet watch answered HTTP 410");

  base::Expected<std::unique_ptr<Stream>> missing_object =
      OpenFleetWatch(base::Context(), daemon_->SocketPath(), "agentsessions", false, {});
  ASSERT_FALSE(missing_object.has_value());
  EXPECT_EQ(FleetWatchError::As(missing_object.error())->Status, 404);

  // The fake has no terminal-session watch: a route the daemon lacks.
  base::Expected<std::unique_ptr<Stream>> no_route =
      OpenFleetWatch(base::Context(), daemon_->SocketPath(), "terminalsessions", false, {});
  ASSERT_FALSE(no_route.has_value());
  // The missing route surfaces as ErrNotSent from Follow and has no FleetWatchError in its chain,
  // so a caller that backs off by status must handle it separately.
  EXPECT_TRUE(base::Is(no_route.error(), ErrNotSent));
  EXPECT_FALSE(FleetWatchError::As(no_route.error()).has_value());
  // Waits up to two seconds, as the daemon's side may notice a closed connection a little later
  // than the caller.
  EXPECT_TRUE(daemon_->WaitForOpenConnections(0, 2000ms).has_value());
}

}  // namespace
}  // namespace qm::apiread
