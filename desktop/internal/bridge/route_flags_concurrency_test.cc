// Publication of the routes the route-flag loop decides: what reaches the
// page state and the log, what a switch ends and starts, and the file-call
// lock a switch waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/fleet_test_util.h"
#include "desktop/internal/bridge/route_flags_test_util.h"
#include "testing/log_capture.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using routeflags::Routes;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kEnableTerminals[] = "window.__qmEnableTerminals()";

class PublicationTest : public ::testing::Test {
 protected:
  PublicationTest()
      : t_([](Host& h) {
          h.FollowRouteFlags = true;
          h.SessionsEnabled = true;
        }) {
    FleetTestPeer::SetReaders(app(), [this](fleetReaders& r) {
      r.listWorkstations = [this](const base::Context&, std::string_view,
                                  const termtree::Subjects&) {
        {
          std::lock_guard lock(mu_);
          ++fleetReads_;
        }
        cv_.notify_all();
        qm::Workstation w;
        w.Namespace = "team";
        w.Name = "web";
        w.canFiles = true;
        return std::pair{std::vector<qm::Workstation>{w}, qm::Result{}};
      };
    });
  }

  App& app() { return *t_.app; }
  State StateNow() { return AppTestPeer::CopyUnderLock(app()); }
  std::size_t Pushes() {
    std::size_t n = 0;
    for (const std::string& s : t_.host.Scripts()) n += s.starts_with("window.__qmPush(");
    return n;
  }
  // The newest push by its delivery number: pushes from two threads may
  // reach the host in either order, and the page keeps the newest.
  std::string NewestPush() {
    std::string newest;
    long best = -1;
    for (const std::string& script : t_.host.Scripts()) {
      if (!script.starts_with("window.__qmPush(")) continue;
      const std::size_t at = script.find(R"("delivery":)");
      if (at == std::string::npos) continue;
      const long delivery = std::strtol(script.c_str() + at + 11, nullptr, 10);
      if (delivery > best) {
        best = delivery;
        newest = script;
      }
    }
    return newest;
  }
  std::size_t Announcements() {
    std::size_t n = 0;
    for (const std::string& s : t_.host.Scripts()) n += s == kEnableTerminals;
    return n;
  }
  bool WaitFleetReads(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kTestWait, [&] { return fleetReads_ >= n; });
  }
  int FleetReads() {
    std::lock_guard lock(mu_);
    return fleetReads_;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int fleetReads_ = 0;
  TestApp t_;
};

TEST_F(PublicationTest, RoutesThatChangeNothingPublishNothing) {
  qmtest::LogCapture log;
  // With the routes following flags, New shows only the sessions route.
  ASSERT_EQ(RouteFlagsTestPeer::Visible(app()), Routes{.Sessions = true});
  struct Case {
    const char* name;
    Routes routes;
  };
  const std::vector<Case> cases = {
      {"the same five values", Routes{.Sessions = true}},
      // The sessions route carries the host's switch, whatever the flag says.
      {"only the sessions flag differs", Routes{.Sessions = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouteFlagsTestPeer::Publish(app(), c.routes);
    EXPECT_EQ(StateNow().Routes, Routes{.Sessions = true});
    EXPECT_EQ(Pushes(), 0u);
    EXPECT_FALSE(log.Contains("route flags:"));
  }

  // The same holds once routes have been published: sessions off from the
  // loop leaves the state as it was. (Files alone: a Terminals switch would
  // start a fleet read that pushes on its own.)
  RouteFlagsTestPeer::Publish(app(), Routes{.Files = true});
  // A push already under way on another thread carries this change, a
  // moment after the call returns.
  for (const auto until = std::chrono::steady_clock::now() + kTestWait;
       Pushes() == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::size_t pushes = Pushes();
  ASSERT_EQ(pushes, 1u);
  RouteFlagsTestPeer::Publish(app(), Routes{.Sessions = false, .Files = true});
  EXPECT_EQ(StateNow().Routes, (Routes{.Sessions = true, .Files = true}));
  EXPECT_EQ(Pushes(), pushes);
}

TEST_F(PublicationTest, TerminalsShownAnnouncesOnceAndReadsTheFleet) {
  qmtest::LogCapture log;
  RouteFlagsTestPeer::Publish(app(), Routes{.Terminals = true, .Projects = true});
  EXPECT_EQ(StateNow().Routes, (Routes{.Sessions = true, .Terminals = true, .Projects = true}));
  EXPECT_EQ(Announcements(), 1u);
  EXPECT_TRUE(WaitFleetReads(1));
  // The page hears of it (the fleet read that follows may push too).
  EXPECT_THAT(t_.host.Scripts(), Contains(HasSubstr(R"("routes":{"sessions":true,"terminals":true,)"
                                                    R"("projects":true,"files":false,)"
                                                    R"("sharing":false})")));
  EXPECT_THAT(log.Lines(),
              Contains(HasSubstr(
                  "route flags: sessions=shown terminals=shown projects=shown files=hidden")));

  // Hidden and shown again: the page function has run once already, the
  // fleet is read again.
  RouteFlagsTestPeer::Publish(app(), Routes{});
  RouteFlagsTestPeer::Publish(app(), Routes{.Terminals = true});
  EXPECT_TRUE(WaitFleetReads(2));
  EXPECT_EQ(Announcements(), 1u);
}

TEST_F(PublicationTest, TerminalsHiddenEndsTheirWork) {
  RouteFlagsTestPeer::Publish(app(), Routes{.Terminals = true, .Files = true});
  const base::Context admitted = RouteFlagsTestPeer::TerminalAdmission(app());
  const base::Context listing = RouteFlagsTestPeer::TerminalSessionReads(app());
  const base::Context fileWork = RouteFlagsTestPeer::FileAdmission(app());
  AppTestPeer::Edit(app(), [](State& s) { s.TerminalDrop = RawJSON{R"({"pane":"p1"})"}; });
  ASSERT_FALSE(admitted.Done());
  ASSERT_FALSE(listing.Done());

  RouteFlagsTestPeer::Publish(app(), Routes{.Files = true});
  EXPECT_TRUE(admitted.Done()) << "terminal work admitted under the old route goes on";
  EXPECT_TRUE(listing.Done()) << "the terminal-session watch scope was not reset";
  EXPECT_FALSE(fileWork.Done()) << "the Files route did not change";
  EXPECT_TRUE(StateNow().TerminalDrop.IsEmpty());
  EXPECT_TRUE(RouteFlagsTestPeer::TerminalAdmission(app()).Done());

  // Shown again, the route admits new work under a new lifetime.
  RouteFlagsTestPeer::Publish(app(), Routes{.Terminals = true, .Files = true});
  EXPECT_FALSE(RouteFlagsTestPeer::TerminalAdmission(app()).Done());
  EXPECT_FALSE(RouteFlagsTestPeer::TerminalSessionReads(app()).Done());
}

TEST_F(PublicationTest, FilesSwitchRegroupsTheRowsAndEndsFileWork) {
  // A fleet list held by the App, read while the Files route is hidden.
  app().refreshFleet();
  ASSERT_EQ(StateNow().Workstations.size(), 1u);
  EXPECT_FALSE(StateNow().Workstations[0].FilesAction.has_value());

  RouteFlagsTestPeer::Publish(app(), Routes{.Files = true});
  ASSERT_EQ(StateNow().Workstations.size(), 1u);
  EXPECT_TRUE(StateNow().Workstations[0].FilesAction.has_value());
  EXPECT_THAT(NewestPush(), HasSubstr(R"("filesAction":{"id":"files")"));
  const base::Context fileWork = RouteFlagsTestPeer::FileAdmission(app());
  ASSERT_FALSE(fileWork.Done());

  RouteFlagsTestPeer::Publish(app(), Routes{});
  EXPECT_FALSE(StateNow().Workstations[0].FilesAction.has_value());
  EXPECT_TRUE(fileWork.Done());
  EXPECT_THAT(NewestPush(), Not(HasSubstr("filesAction")));
  EXPECT_EQ(Announcements(), 0u);
}

TEST_F(PublicationTest, SwitchWaitsForRunningFileCalls) {
  std::promise<void> holding;
  std::promise<void> finish;
  std::thread fileCall([&] {
    RouteFlagsTestPeer::AsFileCall(app(), [&] {
      holding.set_value();
      finish.get_future().wait();
    });
  });
  holding.get_future().wait();
  std::atomic<bool> published = false;
  std::thread loop([&] {
    RouteFlagsTestPeer::Publish(app(), Routes{.Files = true});
    published = true;
  });
  // What must not happen: a short look is enough.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(published) << "the Files route switched under a running file call";
  EXPECT_FALSE(StateNow().Routes.Files);
  finish.set_value();
  fileCall.join();
  loop.join();
  EXPECT_TRUE(published);
  EXPECT_TRUE(StateNow().Routes.Files);
}

}  // namespace
}  // namespace qm::bridge
