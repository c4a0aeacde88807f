// The shown pane's states through the App: back-off, counted ends, end
// classes, the sign-in starting wording, pane events, and the choices of
// opening a pane.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/terminal_panes_test_util.h"
#include "desktop/ui/webpane/webpane.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using P = TerminalPanesTestPeer;

// Drives a real App through TerminalPanesTestPeer, which claims relays with no listener behind
// them and feeds attach ends, carried output and page events straight in. A typical case lists
// rows, claims a relay, reports something about it, then compares the pane JSON held in the App's
// state. Time comes from the fixture's own clock, so retry delays are read as numbers and start
// windows are passed by moving that clock. Within one test the cases share the App, so its relay
// ids and failure counts run on from case to case unless a claim starts afresh.
const TerminalKey kA{"team", "a"};

class TerminalPanesTest : public ::testing::Test {
 protected:
  TerminalPanesTest()
      : t_([this](Host& h) {
          // The lambda runs while t_ is being constructed, so it may rely on clock_ but not on t_
          // itself.
          h.TerminalsEnabled = true;
          // A host without a terminal client: the labels below are those of a
          // page that shows only whether it reached the relay.
          h.TerminalClient = [] { return TerminalClientFiles{}; };
          h.Now = [this] { return Clock::time_point(Clock::duration(clock_.load())); };
        }) {
    // Session a has two panes, so one can be shown or removed while the other remains; b has a
    // single pane for the case where the last one exits.
    P::List(*t_.app, {SessionRow("team", "a", {{"main", 1}, {"side", 2}}),
                      SessionRow("team", "b", {{"main", 1}})});
  }
  // Closing in the destructor body ends the App's work while clock_, which host.Now reads, is
  // still alive.
  ~TerminalPanesTest() override { t_.app->Close(); }
  Clock::time_point Now() const { return Clock::time_point(Clock::duration(clock_.load())); }
  // Only the stored value moves; nothing is woken, so the App notices at its next reading of the
  // clock.
  void Advance(std::chrono::nanoseconds d) {
    clock_ += std::chrono::duration_cast<Clock::duration>(d).count();
  }

  // Declared before t_ because members are initialized in this order and the host's Now may be
  // called while the App is built. It is atomic since the App's own threads read it too. Starting
  // 50 years after the clock's epoch puts a default time point, such as an unset startingUntil, in
  // the past.
  std::atomic<Clock::rep> clock_{
      std::chrono::duration_cast<Clock::duration>(std::chrono::hours(24 * 365 * 50)).count()};
  TestApp t_;
};

TEST_F(TerminalPanesTest, LostConnectionsBackOffAndOutputResetsThem) {
  // The delay doubles from 1 s up to 8 s; the next doubling would give 16 s, but it is capped at
  // 15 s and stays there. The label counts the same delay, with "second" in the singular for 1.
  const std::vector<std::pair<std::int64_t, std::string>> want = {
      {1000, "The connection to the session's terminal server was lost. Trying again in 1 second."},
      {2000, "The connection to the session's terminal server was lost. Trying again in 2 seconds."},
      {4000, "The connection to the session's terminal server was lost. Trying again in 4 seconds."},
      {8000, "The connection to the session's terminal server was lost. Trying again in 8 seconds."},
      {15000,
       "The connection to the session's terminal server was lost. Trying again in 15 seconds."},
      {15000,
       "The connection to the session's terminal server was lost. Trying again in 15 seconds."},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    // The first round opens the pane as a user would; the later ones are reconnects, which keep
    // the failure count that makes the delay grow.
    auto r = P::Claim(*t_.app, kA, "main", /*reconnect=*/i > 0);
    ASSERT_TRUE(r) << i;
    P::Attach(*t_.app, r, "lost", "the attach lost its connection");
    // A second report of the same relay's end counts once.
    P::Attach(*t_.app, r, "lost", "the attach lost its connection");
    // Had the repeated report been counted, the first round would already show 2000 instead of
    // 1000.
    const nlohmann::json pane = P::Pane(*t_.app);
    EXPECT_EQ(pane["phase"], "ended") << i;
    EXPECT_EQ(pane["end"], "lost") << i;
    EXPECT_EQ(pane["retryInMs"], want[i].first) << i;
    EXPECT_EQ(pane["label"], want[i].second) << i;
    EXPECT_EQ(pane["sentence"], "the attach lost its connection") << i;
  }
  auto r = P::Claim(*t_.app, kA, "main", true);
  ASSERT_TRUE(r);
  // Output shows that the connection worked, so the count starts again: the seventh loss waits
  // 1000 ms, not the capped 15000.
  P::Carried(*t_.app, r);
  P::Attach(*t_.app, r, "lost");
  EXPECT_EQ(P::Pane(*t_.app)["retryInMs"], 1000);
}

TEST_F(TerminalPanesTest, EndClasses) {
  // Each case claims with reconnect false, so no failures are inherited from the case before it
  // and each retry is expected after 1000 ms. Classes without retryInMs are final: the page gets
  // no delay to try again.
  const struct {
    std::string name;
    bool carried;
    std::string cls;
    nlohmann::json want;  // the pane's fields besides id, names and phase
  } cases[] = {
      {"unknown before output is final", false, "unknown",
       {{"label", ""}, {"end", "unknown"}, {"sentence", "why"}}},
      {"unknown after output retries", true, "unknown",
       {{"label", "The connection to the pane ended. Trying again in 1 second."},
        {"end", "unknown"},
        {"sentence", "why"},
        {"retryInMs", 1000}}},
      {"stale retries without sentence", false, "stale",
       {{"label", "The session's terminal server made its panes again. Opening this pane in 1 "
                  "second."},
        {"end", "stale"},
        {"retryInMs", 1000}}},
      {"waiting", false, "waiting",
       {{"label", "The session is not ready to attach yet. Trying again in 1 second."},
        {"end", "waiting"},
        {"sentence", "why"},
        {"retryInMs", 1000}}},
      {"refused blanks the pane", false, "refused",
       {{"label", ""}, {"end", "refused"}, {"sentence", "why"}, {"blank", true}}},
      {"unstarted", false, "unstarted",
       {{"label", "The app could not start qm terminal attach."}, {"end", "unstarted"}}},
  };
  for (const auto& c : cases) {
    auto r = P::Claim(*t_.app, kA, "main", false);
    ASSERT_TRUE(r) << c.name;
    // Output decides between the two "unknown" cases: the same class is final before the relay
    // carried output and is retried after it.
    if (c.carried) P::Carried(*t_.app, r);
    P::Attach(*t_.app, r, c.cls, "why");
    nlohmann::json pane = P::Pane(*t_.app);
    EXPECT_EQ(pane["id"], r->id) << c.name;
    EXPECT_EQ(pane["phase"], "ended") << c.name;
    // The identifying fields and the phase are removed so that the rest can be compared as a
    // whole. A field too many, such as a retryInMs on a final end, then fails the case as surely
    // as a missing one.
    for (const char* k : {"id", "namespace", "session", "pane", "phase"}) pane.erase(k);
    EXPECT_EQ(pane, c.want) << c.name;
  }
}

TEST_F(TerminalPanesTest, ThePagesSideEndingFirst) {
  // No output was carried here, so the page's end only closes the pane: it is not counted as a
  // failure and no retry is offered.
  auto r = P::Claim(*t_.app, kA, "main", false);
  P::PageEnded(*t_.app, r);
  nlohmann::json pane = P::Pane(*t_.app);
  EXPECT_EQ(pane["phase"], "closed");
  EXPECT_EQ(pane["label"], "The connection to the pane has closed.");
  EXPECT_FALSE(pane.contains("retryInMs"));

  // With output carried first, the same end counts as a lost connection and is retried.
  r = P::Claim(*t_.app, kA, "main", false);
  P::Carried(*t_.app, r);
  P::PageEnded(*t_.app, r);
  pane = P::Pane(*t_.app);
  EXPECT_EQ(pane["phase"], "ended");
  EXPECT_EQ(pane["end"], "lost");
  EXPECT_EQ(pane["retryInMs"], 1000);
}

TEST_F(TerminalPanesTest, AReconnectLeavesAPaneThatEndedForGood) {
  auto r = P::Claim(*t_.app, kA, "main", false);
  P::Attach(*t_.app, r, "refused", "no");
  const nlohmann::json before = P::Pane(*t_.app);
  // A refused end has no retry, so a late reconnect must get no relay and leave the pane's state
  // exactly as it was.
  EXPECT_EQ(P::Claim(*t_.app, kA, "main", true), nullptr);
  EXPECT_EQ(P::Pane(*t_.app), before);
  // Opened by the user (not a reconnect) it starts again.
  auto again = P::Claim(*t_.app, kA, "main", false);
  ASSERT_TRUE(again);
  // The next id in sequence also shows that the turned-down reconnect used up no relay id.
  EXPECT_EQ(again->id, r->id + 1);
}

TEST_F(TerminalPanesTest, PaneEvents) {
  // These ends come from the page's terminal client rather than from the attach child. A mismatch
  // blanks the pane and gives a sentence on what to do; panes made again are retried like a stale
  // attach.
  const struct {
    std::string name;
    std::string event;
    int server;
    std::string reason;
    nlohmann::json want;
  } cases[] = {
      {"client refused 45", "version-mismatch", 45, "", [] {
         return nlohmann::json{
             {"end", "mismatch"},
             {"label", ""},
             {"blank", true},
             {"sentence",
              "This session's terminal server speaks protocol version 45, the version this app "
              "speaks, but the app's terminal client refused it, so nothing was drawn. Reinstall "
              "the Quarrymint desktop app."}};
       }()},
      {"older server on a workstation", "version-mismatch", 44, "", [] {
         return nlohmann::json{
             {"end", "mismatch"},
             {"label", ""},
             {"blank", true},
             {"sentence",
              "This session's terminal server speaks protocol version 44 and this app speaks "
              "version 45, so nothing was drawn. To attach, move the session to the current "
              "build with `qm terminalsession upgrade a -n team`, which starts its panes again."}};
       }()},
      {"newer server", "version-mismatch", 46, "", [] {
         return nlohmann::json{
             {"end", "mismatch"},
             {"label", ""},
             {"blank", true},
             {"sentence",
              "This session's terminal server speaks protocol version 46 and this app speaks "
              "version 45, so nothing was drawn. To attach, update the Quarrymint desktop app."}};
       }()},
      {"pane made again", "pane-gone", 46, "restarted", [] {
         return nlohmann::json{
             {"end", "stale"},
             {"label",
              "The session's terminal server made its panes again. Opening this pane in 1 "
              "second."},
             {"retryInMs", 1000}};
       }()},
  };
  for (const auto& c : cases) {
    auto r = P::Claim(*t_.app, kA, "main", false);
    // Events are matched to the shown relay by id, and id + 7 belongs to no relay claimed so far.
    // This keeps a late message from an earlier page from ending the present pane.
    P::Event(*t_.app, r->id + 7, c.event, c.server, c.reason, -1);
    EXPECT_EQ(P::Pane(*t_.app)["phase"], "connected") << c.name << ": an old id changes nothing";
    // The right id with an unknown event name is ignored as well, so only the next call may end
    // the pane.
    P::Event(*t_.app, r->id, "something-else", 0, "", -1);
    EXPECT_EQ(P::Pane(*t_.app)["phase"], "connected") << c.name;
    P::Event(*t_.app, r->id, c.event, c.server, c.reason, -1);
    nlohmann::json pane = P::Pane(*t_.app);
    EXPECT_EQ(pane["phase"], "ended") << c.name;
    for (const char* k : {"id", "namespace", "session", "pane", "phase"}) pane.erase(k);
    EXPECT_EQ(pane, c.want) << c.name;
  }
}

TEST_F(TerminalPanesTest, RemovedPanes) {
  // Another pane of the server gone: hidden, the relay goes on.
  auto r = P::Claim(*t_.app, kA, "main", false);
  // The relay shows pane id 1 (main) and the event names id 2 (side). Only the row for side is
  // hidden; the connection to main is untouched.
  P::Event(*t_.app, r->id, "pane-gone", 0, "removed", 2);
  EXPECT_EQ(P::Pane(*t_.app)["phase"], "connected");
  std::vector<TerminalSession> rows = P::Rows(*t_.app);
  ASSERT_EQ(rows[0].Panes.size(), 1u);
  EXPECT_EQ(rows[0].Panes[0].Name, "main");
  // The shown and last pane gone: the closing sentence.
  auto b = P::Claim(*t_.app, {"team", "b"}, "main", false);
  // Id 1 is the shown pane itself and b has no other, so there is no pane to move to and the
  // closing sentence appears.
  P::Event(*t_.app, b->id, "pane-gone", 0, "removed", 1);
  const nlohmann::json pane = P::Pane(*t_.app);
  EXPECT_EQ(pane["end"], "removed");
  EXPECT_EQ(pane["blank"], true);
  EXPECT_EQ(pane["sentence"],
            "Every pane's process has exited, so Quarrymint is closing this session.");
}

TEST_F(TerminalPanesTest, ASignInPaneWaitsWhileStarting) {
  // Listed, openable, not reported yet: no server id.
  TerminalSession signin = SessionRow("team", "signin", {});
  // SessionRow sets a server id on each pane, so this one is added by hand to leave the id unset.
  signin.Panes.push_back(TerminalPane{.Name = "main", .CanOpen = true});
  P::List(*t_.app, {signin});
  const TerminalKey key{"team", "signin"};
  const TerminalFence fence{.UID = "uid-1"};
  const Clock::time_point until = Now() + 60s;
  // The clock stands still in this loop, so all three opens fall inside the 60 s start window.
  for (int i = 0; i < 3; ++i) {
    auto open = t_.app->openTerminalPaneWithFence(key, "main", i > 0, fence, until);
    ASSERT_TRUE(open) << open.error().Text();
    // The open succeeds without a URL: there is no relay for the page to connect to yet, only a
    // pane state that asks for another try.
    EXPECT_TRUE(open->url.empty());
    const nlohmann::json pane = P::Pane(*t_.app);
    EXPECT_EQ(pane["label"], "Waiting for the sign-in terminal") << i;
    EXPECT_EQ(pane["retryInMs"], 1000) << i << ": no failure is counted while starting";
  }
  // One second past the window, waiting begins to count as failure. The delays start at 1000 and
  // 2000, so the three earlier tries were not counted; otherwise the first would be the fourth
  // failure, with 8000.
  Advance(61s);
  const std::vector<std::int64_t> delays = {1000, 2000};
  for (std::int64_t want : delays) {
    auto open = t_.app->openTerminalPaneWithFence(key, "main", true, fence, until);
    ASSERT_TRUE(open);
    const nlohmann::json pane = P::Pane(*t_.app);
    EXPECT_EQ(pane["end"], "waiting");
    EXPECT_EQ(pane["retryInMs"], want);
    EXPECT_THAT(pane["label"].get<std::string>(),
                HasSubstr("The workstation has not reported this pane's process yet."));
  }
}

TEST_F(TerminalPanesTest, TheStartingLabelGivesWayOnTheTick) {
  // The relay is already connected, yet until startingUntil the label keeps the sign-in wording.
  auto r = P::Claim(*t_.app, kA, "main", false, 1, Now() + 60s);
  EXPECT_EQ(P::Pane(*t_.app)["label"], "Waiting for the sign-in terminal");
  P::SettleStarting(*t_.app);
  EXPECT_EQ(P::Pane(*t_.app)["label"], "Waiting for the sign-in terminal");
  // This lands exactly on startingUntil, so the check also pins the bound: at that instant the
  // window is over, not one tick later.
  Advance(60s);
  P::SettleStarting(*t_.app);
  // This build carries no terminal client: the page shows whether it connected.
  EXPECT_EQ(P::Pane(*t_.app)["label"], "Connected.");
}

TEST_F(TerminalPanesTest, WithoutAnyTerminalClientThePageIsToldSo) {
  HostRecorder rec;
  Host h = rec.MakeHost();
  h.TerminalsEnabled = true;
  // Empty client files make the host count as having no client, which must show both in the answer
  // to the call and in the pushed state's note.
  h.TerminalClient = [] { return TerminalClientFiles{}; };
  std::unique_ptr<App> app = New(std::move(h));
  EXPECT_THAT(SendCall(*app, rec, "terminalClient"),
              HasSubstr("this build carries no terminal client"));
  EXPECT_THAT(SendCall(*app, rec, "getState"),
              HasSubstr("\"terminalClientNote\":\"This build carries no terminal client, so the "
                        "pane shows only whether the page reached the relay.\""));
  // The fixture closes only its own App, so this one is closed here, while rec is still alive for
  // its callbacks.
  app->Close();
}

TEST_F(TerminalPanesTest, TheTerminalClientFallsBackToTheBuiltInOne) {
  HostRecorder rec;
  Host h = rec.MakeHost();
  h.TerminalsEnabled = true;
  // TerminalClient is not set by this test, which leaves the App to use the client built into the
  // webpane package.
  std::unique_ptr<App> app = New(std::move(h));
  const webpane::ClientFiles carried = webpane::Client();
  const std::string answer = SendCall(*app, rec, "terminalClient");
  // Whether a client is built in depends on the build, so the test asks webpane::Client first and
  // checks that the App agrees with it either way.
  if (carried.found) {
    // The page's build put the client into desktop/ui/webpane/client.
    EXPECT_THAT(answer, HasSubstr("\"glue\":"));
    EXPECT_THAT(SendCall(*app, rec, "getState"), Not(HasSubstr("terminalClientNote")));
  } else {
    EXPECT_THAT(answer, HasSubstr("this build carries no terminal client"));
  }
  app->Close();
}

TEST_F(TerminalPanesTest, MovingTheOpenRelayToAnotherPane) {
  auto r = P::Claim(*t_.app, kA, "main", false);
  ASSERT_TRUE(r);
  // A move needs the shown relay's id, its own session and a listed pane. These three calls break
  // one condition each.
  EXPECT_EQ(P::ShowPane(*t_.app, r->id + 1, kA, "side"), std::nullopt) << "another relay's id";
  EXPECT_EQ(P::ShowPane(*t_.app, r->id, {"team", "b"}, "main"), std::nullopt)
      << "another session";
  EXPECT_EQ(P::ShowPane(*t_.app, r->id, kA, "nope"), std::nullopt) << "an unlisted pane";
  // The answer is the server's id for the pane, 2 for side, and the relay keeps its id because the
  // connection stays the same.
  EXPECT_EQ(P::ShowPane(*t_.app, r->id, kA, "side"), 2);
  EXPECT_EQ(P::Pane(*t_.app)["pane"], "side");
  EXPECT_EQ(P::Pane(*t_.app)["id"], r->id);
  // Asking for the pane already shown is answered like a move, so the page may repeat a request.
  EXPECT_EQ(P::ShowPane(*t_.app, r->id, kA, "side"), 2) << "the current pane";
  P::Attach(*t_.app, r, "refused", "no");
  // Id, session and pane all match here; the ended relay alone is the reason for turning the move
  // down.
  EXPECT_EQ(P::ShowPane(*t_.app, r->id, kA, "main"), std::nullopt) << "an ended pane";
}

TEST_F(TerminalPanesTest, OpeningRefusals) {
  const struct {
    std::string name;
    TerminalKey key;
    std::string pane;
    std::string want;
  } cases[] = {
      {"an unlisted session", {"team", "zz"}, "main", "This pane is no longer listed."},
      {"an unlisted pane", kA, "nope", "This pane is no longer listed."},
      {"a session without panes", {"team", "empty"}, "", "This terminal session has no pane to open."},
  };
  // Replaces the fixture's rows, so that one session is listed but has no panes, which is refused
  // with another sentence than an unlisted one.
  P::List(*t_.app, {SessionRow("team", "a", {{"main", 1}}), SessionRow("team", "empty", {})});
  for (const auto& c : cases) {
    // A refusal comes back as the call's error, not as a pane state with a retry.
    auto open = t_.app->openTerminalPaneWithFence(c.key, c.pane, false, {}, {});
    ASSERT_FALSE(open) << c.name;
    EXPECT_EQ(open.error().Text(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qm::bridge
