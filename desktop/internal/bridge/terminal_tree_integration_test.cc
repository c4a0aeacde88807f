// The terminal tree's page calls through Handle against the fake daemon at
// <home>/api.sock: claims refused before anything is posted, the daemon's
// refusals and notes, moves sent one at a time, and the missing route.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/route_flags_test_util.h"
#include "desktop/internal/bridge/routeflags/routes.h"
#include "desktop/internal/bridge/terminal_panes_test_util.h"
#include "desktop/internal/bridge/terminal_tree_test_util.h"
#include "desktop/internal/bridge/terminaltree/tree_test_util.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::RecordedRequest;
using qmtest::Response;
using ::testing::HasSubstr;
using P = TerminalTreeTestPeer;
namespace tu = terminaltree::testutil;

// The order matters to the move tests: c has two sessions above it and can move up twice, from a,
// b, c to a, c, b and then c, a, b.
api::TerminalTree Tree() {
  return api::TerminalTree{.Rows = {tu::WorkstationTreeRow("team", "ws1"),
                                    tu::SessionRow("team", "a", 1), tu::SessionRow("team", "b", 1),
                                    tu::SessionRow("team", "c", 1)}};
}

// The answer script's value as JSON text: "true" or the rejection.
std::string valueOf(const std::string& answer) {
  // Cuts at the first comma only, so commas inside the value survive: "true,true" gives "true",
  // and a rejection gives its JSON text. The leading flag is lost, so the tests tell success from
  // refusal by the value.
  const auto comma = answer.find(',');
  return comma == std::string::npos ? answer : answer.substr(comma + 1);
}

class TerminalTreeCallsTest : public ::testing::Test {
 protected:
  // Serves the same tree that it applies by hand, so a background refresh during a test does not
  // change the rows. The open gate and the applied tree are what claimTreeLocked asks for; the
  // listed sessions match the tree's rows.
  void SetUp() override {
    auto started = FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
    daemon_->Serve(TreeRoute("terminals"), Response::Json(200, base::EncodeJSON(Tree())));
    Host h = rec_.MakeHost();
    h.TerminalsEnabled = true;
    app_ = New(std::move(h));
    P::Open(*app_, /*gate=*/true);
    P::ApplyTree(*app_, TreeRead("terminals", 1, Tree()));
    TerminalPanesTestPeer::List(*app_, {tu::Listed("team", "a"), tu::Listed("team", "b"),
                                        tu::Listed("team", "c")});
  }
  void TearDown() override { app_->Close(); }

  // Keeps only the posts, because refreshes send their reads to the same daemon at times the test
  // does not control.
  std::vector<RecordedRequest> Posted() {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : daemon_->Requests()) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }
  std::string Call(std::string_view fn, std::string_view args) {
    return valueOf(SendCall(*app_, rec_, fn, args));
  }

  // Holds the daemon's socket and the app's files, so it is declared first and removed last.
  qmtest::TempHome home_;
  std::unique_ptr<FakeDaemon> daemon_;
  HostRecorder rec_;
  std::unique_ptr<App> app_;
};

struct callCase {
  const char* fn;
  const char* args;
};

// One call for each way into a claim: waiting, background, queued, new session and project. The
// arguments name rows of Tree() where they need one.
const std::vector<callCase> kClaimingCalls = {
    {"renameTerminalSession", R"(["team","a","x",false])"},
    {"setTerminalPaneTitle", R"(["team","a","1","t",false])"},
    {"closeTerminalSession", R"(["team","a",false])"},
    {"addTerminalPane", R"(["team","a","",false,false])"},
    {"moveTerminalSession", R"(["team","b","",false,false])"},
    {"newTerminalSession", R"(["workstation/team/ws1","top","n",80,24,"","",[],""])"},
    {"removeProject", R"(["project/p",""])"},
};

// Runs seven calls in each of three setups. All 21 must give the same text whatever the call,
// which shows that the checks come before the plan.
TEST_F(TerminalTreeCallsTest, ClaimsAreRefusedBeforeAnythingIsPosted) {
  struct Case {
    const char* name;
    std::function<void(App&)> setup;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"write gate closed", [](App& a) { P::Open(a, /*gate=*/false); },
       nlohmann::json(std::string(kTreeNotTaken)).dump()},
      {"tree route missing", [](App& a) { P::Edit(a, [](auto& t) { t.missing = true; }); },
       nlohmann::json(std::string(kTreeMissing)).dump()},
      // The missing route is named before the closed gate.
      {"missing and closed",
       [](App& a) {
         P::Open(a, false);
         P::Edit(a, [](auto& t) { t.missing = true; });
       },
       nlohmann::json(std::string(kTreeMissing)).dump()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one app, so both conditions are put back before each setup breaks its own.
    P::Open(*app_, true);
    P::Edit(*app_, [](auto& t) { t.missing = false; });
    c.setup(*app_);
    for (const callCase& call : kClaimingCalls) {
      SCOPED_TRACE(call.fn);
      EXPECT_EQ(Call(call.fn, call.args), c.want);
    }
  }
  // Looked at once after all cases, as a single post or queued move from any of them would show
  // here.
  EXPECT_THAT(Posted(), ::testing::IsEmpty());
  EXPECT_EQ(P::Moves(*app_), 0u);
}

// A rename waits for the daemon, so its answer depends on what came back: a refusal is returned
// with its reason, a lost answer is not treated as a refusal, and records from the daemon become a
// notice.
TEST_F(TerminalTreeCallsTest, RenameAnswersFollowTheDaemon) {
  struct Case {
    const char* name;
    Response answer;
    std::string want;
    std::string actionError;
  };
  const std::vector<Case> cases = {
      {"refused with a reason the call waits for",
       Response::Status(409, "TerminalSessionNameRefused", "That name is taken."),
       R"({"message":"That name is taken.","reason":"TerminalSessionNameRefused"})", ""},
      {"answer lost: the row shows it", Response::Failing(Failure::kCloseAfterRequest), "true",
       ""},
      {"accepted with records",
       Response::Json(200, R"({"namespace":"team","session":"a","records":["Renamed.","Kept."]})"),
       "true", "Renamed. Kept."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRequests();
    const auto route = daemon_->Serve(TreeActionsRoute(), c.answer);
    // A fresh row each time: the previous case's note may hold the row.
    P::Edit(*app_, [](auto& t) { t.actions = {}; });
    EXPECT_EQ(Call("renameTerminalSession", R"(["team","a","x",false])"), c.want);
    // Needs no waiting, because the post was made inside the call itself.
    const std::vector<RecordedRequest> posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    const nlohmann::json body = nlohmann::json::parse(posted[0].body);
    EXPECT_EQ(body.value("action", ""), "rename");
    EXPECT_EQ(body.value("newName", ""), "x");
    const State s = DispatchTestPeer::CopyState(*app_);
    // The two records are joined by a space into one notice. Its class is "info" because the
    // rename itself was accepted.
    if (!c.actionError.empty()) {
      EXPECT_EQ(s.ActionError, c.actionError);
      EXPECT_EQ(s.ActionClass, "info");
    }
    // Takes the answer away so that the next case's route is the only one for the path.
    daemon_->RemoveRoute(route);
  }
}

TEST_F(TerminalTreeCallsTest, MissingRouteFromAnActionHoldsUntilATreeIsApplied) {
  daemon_->Serve(TreeActionsRoute(), Response::Text(404, "404 page not found"));
  // The refreshes after the action must not bring the tree back.
  daemon_->Serve(TreeRoute("terminals"), Response::Text(404, "404 page not found"));
  // The title waits for the daemon, and a request the daemon never took is
  // refused to the waiting call itself.
  EXPECT_EQ(Call("setTerminalPaneTitle", R"(["team","a","1","t",false])"),
            nlohmann::json(std::string(kTreeMissing)).dump());
  // The flag and this text are set together when the daemon answers that it has no such route.
  EXPECT_EQ(P::TerminalsError(*app_), kTreeMissing);
  // A close normally answers "true" at once. This one is refused by the claim, so the count below
  // stays at the one post of the title.
  EXPECT_EQ(Call("closeTerminalSession", R"(["team","b",false])"),
            nlohmann::json(std::string(kTreeMissing)).dump());
  EXPECT_EQ(Posted().size(), 1u);

  // Refreshes started by the failed action may still raise readGen, so the generation is set far
  // enough ahead for this tree to count as the newest.
  const std::uint64_t next = P::Tree(*app_).readGen + 100;
  P::ApplyTree(*app_, TreeRead("terminals", next, Tree()));
  EXPECT_FALSE(P::Tree(*app_).missing);
  daemon_->Serve(TreeActionsRoute(), Response::Json(200, "{}"));
  // The close is claimed again, which shows that applying a tree lifted the refusal.
  EXPECT_EQ(Call("closeTerminalSession", R"(["team","b",false])"), "true");
}

// Holds the first move open at the daemon and looks at what happens to the second. In one round
// both go out; in the other the route is hidden in between and the second must never be sent.
TEST_F(TerminalTreeCallsTest, MovesAreSentOneAtATimeInOrder) {
  for (const bool hideBeforeSecond : {false, true}) {
    SCOPED_TRACE(hideBeforeSecond ? "route hidden before the second" : "both sent");
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::string> bodies;
    daemon_->ClearRequests();
    // Clears what the earlier round left in the queue, so that both moves start from the plain
    // order.
    P::Edit(*app_, [](auto& t) { t.actions = {}; });
    P::Open(*app_, true);
    const auto route = daemon_->Handle(TreeActionsRoute(), [&](const RecordedRequest& r) {
      std::unique_lock lock(mu);
      bodies.push_back(r.body);
      cv.notify_all();
      // The first move waits until the test lets it through.
      if (bodies.size() == 1) cv.wait_for(lock, 5s, [&] { return release; });
      return Response::Json(200, "{}");
    });
    // Both calls return "true" while the first post is still held, because a move is only queued
    // by its call. The second is planned on top of the first, so c still has a row above it.
    EXPECT_EQ(Call("moveTerminalSession", R"(["team","c","",false,false])"), "true");
    EXPECT_EQ(Call("moveTerminalSession", R"(["team","c","",false,false])"), "true");
    {
      std::unique_lock lock(mu);
      // The first move has to be at the daemon before the route is hidden, or it would be dropped
      // too.
      ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !bodies.empty(); }));
    }
    // Default routes have Terminals off, which ends the admission both jobs carry. The first is
    // already in flight; the second is checked when its turn comes.
    if (hideBeforeSecond) RouteFlagsTestPeer::Publish(*app_, routeflags::Routes{});
    {
      std::lock_guard lock(mu);
      // Still one: the second waits for the first one's answer.
      EXPECT_EQ(bodies.size(), 1u);
      release = true;
    }
    cv.notify_all();
    if (hideBeforeSecond) {
      // The second move is dropped unsent once the sender reaches it.
      for (int i = 0; i < 500 && P::Sending(*app_); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_FALSE(P::Sending(*app_));
      // The first move may still be waiting for a tree that confirms it, so one is allowed; a
      // second would mean the dropped move was kept.
      EXPECT_LE(P::Moves(*app_), 1u);
      std::lock_guard lock(mu);
      EXPECT_EQ(bodies.size(), 1u);
    } else {
      std::unique_lock lock(mu);
      // Waits for exactly two, so a third post would not pass unseen once it has arrived.
      ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return bodies.size() == 2; }));
      for (const std::string& b : bodies) {
        EXPECT_EQ(nlohmann::json::parse(b).value("action", ""), "moveUp");
      }
      // The daemon's handler needs this mutex, so it is not held through the wait below.
      lock.unlock();
      // The sender ends before the next round starts its own.
      for (int i = 0; i < 500 && P::Sending(*app_); ++i) std::this_thread::sleep_for(10ms);
    }
    daemon_->RemoveRoute(route);
  }
}

// The close itself is posted by a background task, but the relay is ended and stopped before the
// call returns, so its state can be checked straight away.
TEST_F(TerminalTreeCallsTest, ClosingTheShownSessionEndsItsRelayFirst) {
  daemon_->Serve(TreeActionsRoute(), Response::Json(200, "{}"));
  auto relay = TerminalPanesTestPeer::Claim(*app_, TerminalKey{"team", "a"}, "1", false);
  ASSERT_TRUE(relay);
  EXPECT_EQ(Call("closeTerminalSession", R"(["team","a",false])"), "true");
  EXPECT_TRUE(TerminalPanesTestPeer::Closed(*app_, relay));
}

// The cases run in order on one app, and the state is checked after the last: refused ids must
// leave the earlier selection alone, and collapsing a row twice must list it once.
TEST_F(TerminalTreeCallsTest, ViewCalls) {
  struct Case {
    const char* name;
    const char* fn;
    std::string args;
    std::string want;
  };
  // Long enough to be refused for its length, both when selecting and when collapsing.
  const std::string longID(1025, 'r');
  const std::vector<Case> cases = {
      {"select a row", "selectTerminalRow", R"(["session/team/b"])", "true"},
      {"select an empty id", "selectTerminalRow", R"([""])",
       R"("that is not a row of the terminal tree")"},
      {"select a 1025-byte id", "selectTerminalRow", "[\"" + longID + "\"]",
       R"("that is not a row of the terminal tree")"},
      {"collapse a row", "collapseTerminalRow", R"(["workstation/team/ws1",true])", "true"},
      {"collapse it again", "collapseTerminalRow", R"(["workstation/team/ws1",true])", "true"},
      {"collapse a 1025-byte id", "collapseTerminalRow", "[\"" + longID + "\",true]",
       R"("that is not a row of the terminal tree")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.fn, c.args), c.want);
  }
  const State s = AppTestPeer::CopyUnderLock(*app_);
  EXPECT_EQ(s.TerminalSelected, "session/team/b");
  EXPECT_THAT(s.TerminalCollapsed, ::testing::ElementsAre("workstation/team/ws1"));
  // The folds reached their file.
  EXPECT_TRUE(std::filesystem::exists(home_.Join("desktop-terminals-collapsed.json")));
}

// Each case builds on the one before. Only "terminals" and "projects" choose a section; other
// routes take the tree off the screen and keep the last section, which is why "sessions" still
// expects "projects".
TEST_F(TerminalTreeCallsTest, RouteShownMovesTheSectionAndOpensTheTree) {
  struct Case {
    const char* route;
    bool refreshes;
    bool onScreen;
    std::string section;
  };
  const std::vector<Case> cases = {
      {"settings", false, false, "terminals"},
      {"terminals", true, true, "terminals"},
      {"projects", true, true, "projects"},
      {"sessions", false, false, "projects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // Counted before the call, so that a refresh which reaches the daemon at once is not missed.
    const std::size_t before = daemon_->RequestCount();
    EXPECT_EQ(Call("routeShown", "[\"" + std::string(c.route) + "\"]"), "true");
    const auto t = P::Tree(*app_);
    EXPECT_EQ(t.onScreen, c.onScreen);
    EXPECT_EQ(t.section(), c.section);
    // Opening the tree reads the fleet again, the tree among it.
    if (c.refreshes) {
      // The read happens in the background after the call has answered, so the test waits for it.
      EXPECT_TRUE(daemon_->WaitForRequests(before + 1, 5s).has_value());
    }
  }
}

// Checks the call table while the route is on, then hides the route and compares three kinds of
// call: gated ones that look unregistered, ones that must go on working, and one that refuses by
// itself.
TEST_F(TerminalTreeCallsTest, EveryFamilyNameOnceAndGatedNamesRefusedWhileTheRouteIsOff) {
  const CallTable& calls = DispatchTestPeer::Calls(*app_);
  EXPECT_THAT(calls.Clashes(), ::testing::IsEmpty());
  // Every name the route flags gate must exist in the table, so a renamed call cannot drop out of
  // the gated list unnoticed.
  for (std::string_view fn : routeflags::TerminalCalls()) {
    EXPECT_NE(calls.Find(fn), nullptr) << fn;
  }
  // These are looked up separately from the gated list; two of them are called below with the
  // route off.
  for (const char* fn : {"closeTerminalPane", "leaveTerminals", "terminalWorktreeSources",
                         "routeShown"}) {
    EXPECT_NE(calls.Find(fn), nullptr) << fn;
  }

  RouteFlagsTestPeer::Publish(*app_, routeflags::Routes{});
  EXPECT_EQ(Call("selectTerminalRow", R"(["session/team/a"])"),
            R"("unknown bridge function \"selectTerminalRow\"")");
  EXPECT_EQ(Call("openTerminalLink", R"(["https://example.test/"])"),
            R"("unknown bridge function \"openTerminalLink\"")");
  // The page still has to be able to report its route and leave the terminals after they were
  // hidden, so these succeed.
  EXPECT_EQ(Call("routeShown", R"(["terminals"])"), "true");
  EXPECT_EQ(Call("leaveTerminals", "[]"), "true");
  // This call is found and run, and its own admission check gives the reason, unlike the
  // unknown-function answers above.
  EXPECT_EQ(Call("terminalWorktreeSources", R"(["workstation/team/ws1"])"),
            R"("the Terminals route is hidden")");
}

}  // namespace
}  // namespace qm::bridge
