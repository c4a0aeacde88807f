// The fleet loop against the fake daemon at <home>/api.sock: lists, a watch
// stream, and a fake clock moved by the test, one pass (fleetTick) at a
// time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/fleet_test_util.h"
#include "internal/cli/localapi/lists.h"
#include "pkg/api/domain.h"
#include "testing/fake_clock.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeDaemon;
using qmtest::ListScript;
using qmtest::Response;
using qmtest::Route;
using qmtest::SseStep;
using qmtest::WatchEventDocument;
using qmtest::WatchScript;
using ::testing::ElementsAre;

// A target without a query gives npos from find, so substr keeps the whole string.
std::string pathOf(const localapi::Request& r) { return r.Target.substr(0, r.Target.find('?')); }

// Built from the request maker in localapi, so the fake route follows its path. The query is cut
// off because routes and counts here go by path alone.
std::string listPath() {
  base::QueryPairs q;
  return pathOf(localapi::FleetPage("workstations", q, true, ""));
}

std::string watchPath() { return pathOf(localapi::FleetWatch("workstations", 0, "", true)); }

// The name and uid go together: "web" gets "uid-web", so the same name in a list and in a watch
// event means the same object. Arguments go in unescaped and must hold no quotes or backslashes.
std::string workstationJSON(const std::string& name, const std::string& phase = "Running",
                            const std::string& rv = "1") {
  return R"({"apiVersion":")" + std::string(api::WorkstationsGroupVersion()) +
         R"(","kind":"Workstation","metadata":{"namespace":"team","name":")" + name +
         R"(","uid":"uid-)" + name + R"(","resourceVersion":")" + rv +
         R"("},"spec":{},"status":{"phase":")" + phase + R"("}})";
}

class FleetLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start({.socket_path = t_.home.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
    FleetTestPeer::Activate(app());
  }
  // Runs before the members are destroyed, so the App closes while the daemon and the clock still
  // exist.
  void TearDown() override { app().Close(); }

  App& app() { return *t_.app; }

  // Serves the workstation list; with heads, the list supplies a watch
  // cursor.
  void ServeList(std::vector<std::string> items, bool heads = true) {
    // Without remoteHeads the answer carries a revision but no watch cursor, which keeps a test on
    // lists alone.
    daemon_->ServeList(
        Route::Exact("GET", listPath()),
        ListScript{.items = std::move(items),
                   .metadata = heads ? R"({"currentRevision":7,"remoteHeads":"h1"})"
                                     : R"({"currentRevision":7})",
                   .headers = {{std::string(qmtest::kListScopesHeader), "owner-self"}}});
  }
  std::shared_ptr<qmtest::WatchFeed> ServeWatch() {
    // The stream opens with a bookmark at 7, the list's currentRevision, so it continues where the
    // list ended.
    return daemon_->ServeWatch(
        Route::Exact("GET", watchPath()),
        WatchScript{.headers = {{std::string(qmtest::kWatchScopesHeader), "owner-self"}},
                    .steps = {SseStep::Event(WatchEventDocument("BOOKMARK", 7))}});
  }

  // One pass, then the wait for the tasks it started.
  void Tick() {
    app().fleetTick();
    ASSERT_TRUE(FleetTestPeer::WaitIdle(app()));
  }
  std::size_t Requests(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : daemon_->Requests()) n += r.path == path;
    return n;
  }
  std::size_t Lists() { return Requests(listPath()); }
  std::size_t Watches() { return Requests(watchPath()); }
  // A running total over the whole test: compare it with a count taken earlier, not with a fixed
  // number.
  std::size_t Pushes() {
    std::size_t n = 0;
    for (const std::string& s : t_.host.Scripts()) n += s.starts_with("window.__qmPush(");
    return n;
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    // Names are copied out under the App lock, in row order, so the result stays valid after the
    // lock is released.
    FleetTestPeer::Locked(app(), [&](App& a) {
      for (const Workstation& w : FleetTestPeer::StateOf(a).Workstations) out.push_back(w.Name);
    });
    return out;
  }
  bool WaitWatch(const std::function<bool(const fleetwatch::Resource&)>& pred) {
    return FleetTestPeer::WaitFor(
        app(), [&](App& a) { return pred(FleetTestPeer::Live(a).of(fleetwatch::Workstations)); });
  }

  // Declared before t_, whose host reads the time through it: members are destroyed in reverse
  // order, so the clock outlives the App.
  qmtest::FakeClock clock_;
  TestApp t_{[this](Host& h) { h.Now = clock_.NowFunc(); }};
  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(FleetLoopTest, ListCadenceWithoutAWatch) {
  struct Case {
    const char* name;
    std::string phase;
    std::chrono::seconds interval;
  };
  const std::vector<Case> cases = {
      {"settled rows", "Running", 8s},
      {"a row is changing", "Starting", 2s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRoutes();
    daemon_->ClearRequests();
    // The clock does not move between cases, so the first pass of the second case comes 0 s after
    // the last list. Dropping the live state here is what makes that pass list again.
    FleetTestPeer::Locked(app(), [](App& a) { a.stopFleetWatchesLocked(); });
    ServeList({workstationJSON("web", c.phase)}, /*heads=*/false);

    Tick();
    ASSERT_EQ(Lists(), 1u);
    EXPECT_THAT(Rows(), ElementsAre("web"));
    // Both sides of the limit are tried: for 8 s, the pass at 7 s makes no list and the one at 8 s
    // does.
    clock_.Advance(c.interval - 1s);
    Tick();
    EXPECT_EQ(Lists(), 1u) << "not due yet";
    clock_.Advance(1s);
    Tick();
    EXPECT_EQ(Lists(), 2u);
    EXPECT_EQ(Watches(), 0u) << "a list without a cursor opens no watch";
  }
}

TEST_F(FleetLoopTest, OpenWatchStretchesTheListsTo60s) {
  ServeList({workstationJSON("web")});
  auto feed = ServeWatch();

  Tick();
  ASSERT_EQ(Lists(), 1u);
  // The list supplied a cursor: the next pass opens the watch.
  Tick();
  ASSERT_TRUE(feed->WaitForOpenStreams(1, 5000ms).has_value());
  // The daemon can count the stream before the App has noted it, so the test waits for both sides
  // before it moves the clock.
  ASSERT_TRUE(WaitWatch([](const fleetwatch::Resource& r) { return r.Opened; }));

  // Well past the 8 s at which settled rows are listed without a watch, yet 1 s short of the limit
  // with one open.
  clock_.Advance(59s);
  Tick();
  EXPECT_EQ(Lists(), 1u);
  clock_.Advance(1s);
  Tick();
  EXPECT_EQ(Lists(), 2u);
  EXPECT_EQ(Watches(), 1u) << "the open watch is kept";
}

TEST_F(FleetLoopTest, RefusedWatchWaits60s) {
  ServeList({workstationJSON("web")});
  daemon_->Serve(Route::Exact("GET", watchPath()),
                 Response::Status(403, "Forbidden", "no watching here"));

  // The first pass makes the list that supplies the cursor, the second asks for the watch and is
  // refused.
  Tick();
  Tick();
  ASSERT_TRUE(FleetTestPeer::WaitFor(
      app(), [](App& a) { return FleetTestPeer::Live(a).watchesEnded == 1; }));
  ASSERT_EQ(Watches(), 1u);

  // Lists keep coming every 8 s meanwhile, each with a fresh cursor, but
  // no watch is asked for before 60 s have passed.
  for (int i = 1; i <= 7; ++i) {
    // Two passes for each step: the first makes the due list, and the second would open a watch
    // from its cursor if the wait did not hold it back. Seven steps end at 56 s with 8 lists.
    clock_.Advance(8s);
    Tick();
    Tick();
    EXPECT_EQ(Lists(), 1u + i);
    EXPECT_EQ(Watches(), 1u) << "at " << 8 * i << " s";
  }
  // 56 + 4 = 60 s since the refusal. The last list was at 56 s, so none is due and this one pass
  // has only the watch to ask for.
  clock_.Advance(4s);
  Tick();
  ASSERT_TRUE(FleetTestPeer::WaitFor(
      app(), [](App& a) { return FleetTestPeer::Live(a).watchesEnded == 2; }));
  EXPECT_EQ(Watches(), 2u);
}

TEST_F(FleetLoopTest, FramesAreFoldedWithinAPassAndPushedOnlyOnChange) {
  ServeList({workstationJSON("web")});
  auto feed = ServeWatch();
  Tick();
  Tick();
  ASSERT_TRUE(feed->WaitForOpenStreams(1, 5000ms).has_value());
  ASSERT_TRUE(WaitWatch([](const fleetwatch::Resource& r) { return r.Opened; }));

  // The first passes have already pushed, so later counts are measured from here.
  const std::size_t pushes = Pushes();
  Tick();
  Tick();
  EXPECT_EQ(Pushes(), pushes) << "nothing changed";

  feed->Push(
      SseStep::Event(WatchEventDocument("ADDED", 8, workstationJSON("api", "Running", "8"))));
  // The frame arrives on the watch's own task. Without this wait the next pass could run before it
  // and find nothing to fold.
  ASSERT_TRUE(FleetTestPeer::WaitFor(
      app(), [](App& a) { return FleetTestPeer::Live(a).framesAccepted >= 1; }));
  Tick();
  // The order matters to ElementsAre: the row that arrived later stands first.
  EXPECT_THAT(Rows(), ElementsAre("api", "web"));
  EXPECT_EQ(Pushes(), pushes + 1);
  Tick();
  EXPECT_EQ(Pushes(), pushes + 1);
  EXPECT_EQ(Lists(), 1u) << "the frame needed no list";
}

TEST_F(FleetLoopTest, OnePollAtATime) {
  // The list answer is held until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  daemon_->Handle(Route::Exact("GET", listPath()), [&](const qmtest::RecordedRequest&) {
    std::unique_lock lock(m);
    // The predicate covers a release set before the wait begins, and the 5 s limit keeps a failed
    // test from hanging here.
    cv.wait_for(lock, 5s, [&] { return release; });
    return Response::Status(500, "InternalError", "store down");
  });
  // Called directly, since Tick waits for the started tasks and would block on the held answer.
  app().fleetTick();
  ASSERT_TRUE(daemon_->WaitForRequests(1, 5000ms).has_value());
  // Far beyond the list interval, so only the poll still in flight keeps the next two passes from
  // listing.
  clock_.Advance(30s);
  app().fleetTick();
  app().fleetTick();
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(FleetTestPeer::WaitIdle(app()));
  EXPECT_EQ(Lists(), 1u);
  // The failed list shows as the banner.
  State s;
  FleetTestPeer::Locked(app(), [&](App& a) { s = FleetTestPeer::StateOf(a); });
  EXPECT_TRUE(s.ErrorHard);
  EXPECT_EQ(s.Error, "get: store down");
}

TEST_F(FleetLoopTest, EndedWatchReopensAfterTheNextList) {
  ServeList({workstationJSON("web")});
  auto feed = ServeWatch();
  Tick();
  Tick();
  ASSERT_TRUE(feed->WaitForOpenStreams(1, 5000ms).has_value());
  feed->EndStreams();
  ASSERT_TRUE(FleetTestPeer::WaitFor(
      app(), [](App& a) { return FleetTestPeer::Live(a).watchesEnded == 1; }));

  // The cursor was used up by the ended watch: no new one before a list.
  Tick();
  EXPECT_EQ(Watches(), 1u);
  // With the watch gone the lists are due after 8 s again, not 60 s.
  clock_.Advance(8s);
  Tick();
  EXPECT_EQ(Lists(), 2u);
  Tick();
  ASSERT_TRUE(feed->WaitForOpenStreams(1, 5000ms).has_value());
  EXPECT_EQ(Watches(), 2u);
}

TEST_F(FleetLoopTest, ManagedSignInStandsTheLoopStill) {
  ServeList({workstationJSON("web")});
  auto feed = ServeWatch();
  Tick();
  Tick();
  ASSERT_TRUE(feed->WaitForOpenStreams(1, 5000ms).has_value());

  AppTestPeer::Edit(app(), [](State& s) { s.ManagedSignIn = qm::ManagedSignIn{}; });
  // Twice the longest interval, so a running loop would certainly have a list due.
  clock_.Advance(120s);
  Tick();
  // The stop reaches the daemon asynchronously, hence a wait and not a plain check.
  EXPECT_TRUE(feed->WaitForOpenStreams(0, 5000ms).has_value()) << "the open watch is stopped";
  Tick();
  EXPECT_EQ(Lists(), 1u);
  EXPECT_EQ(Watches(), 1u);
}

}  // namespace
}  // namespace qm::bridge
