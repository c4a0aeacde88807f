// The session page calls end to end: Handle with a recording host, scripted
// session list readers and the fake tool first on PATH. Verbs mark their
// session busy, record their outcome and read the fleet again; list reads of
// an older search never land; further pages replay the watch frames that
// came during their read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/actions_test_util.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/fleet_test_util.h"
#include "desktop/internal/bridge/fleetwatch/session_page.h"
#include "desktop/internal/bridge/sessions_test_util.h"
#include "pkg/api/domain.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeTool;
using qmtest::Match;
using qmtest::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Argv = std::vector<std::string>;

// An unset PATH gives a null pointer, from which no string may be built, so it is treated as
// empty.
std::string pathWithTool(const FakeTool& tool) {
  const char* path = std::getenv("PATH");
  return tool.PathPrepended(path == nullptr ? "" : path);
}

qm::AgentSession row(std::string name, std::string phase = "Running") {
  // The UID is derived from the name just as in sessionObject, so a watch frame for a session
  // carries the same identity as its listed row. Name copies the argument because the UID still
  // needs it.
  return qm::AgentSession{.Namespace = "team",
                          .Name = name,
                          .UID = "u-" + name,
                          .Phase = std::move(phase),
                          .Owner = "user:local"};
}

// The watch's form of a session, where row gives the list's form. Only the phase is set in the
// status, since that is what the tests change.
api::Object sessionObject(const std::string& name, const std::string& phase) {
  api::Object o;
  o.APIVersion = api::WorkstationsGroupVersion();
  o.Kind = "AgentSession";
  o.Metadata.Namespace = "team";
  o.Metadata.Name = name;
  o.Metadata.UID = "u-" + name;
  o.Spec = nlohmann::json::object();
  o.Status = {{"phase", phase}};
  return o;
}

// Gives name and phase in the order of the state, so one comparison checks which rows are shown,
// their order and their phase.
std::vector<std::string> shownNames(App& app) {
  std::vector<std::string> out;
  for (const qm::AgentSession& r : DispatchTestPeer::CopyState(app).Sessions) {
    out.push_back(r.Name + ":" + r.Phase);
  }
  return out;
}

// Searches the scripts sent to the page, because the busy mark has already left the state when a
// call answers.
bool pushedBusy(HostRecorder& rec, const std::string& key) {
  for (const std::string& s : rec.Get(&HostRecorder::evals)) {
    if (s.starts_with("window.__qmPush(") && s.find("\"" + key + "\":true") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Puts scripted readers between the app and its session lists. They count their calls, record what
// was asked and can be held in the middle of a read, so a test decides what happens before a page
// lands. The verbs do not pass through these readers: they run the fake tool, which records its
// arguments.
class SessionsIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host h = rec_.MakeHost();
    h.SessionsEnabled = true;
    app_ = New(std::move(h));
    FleetTestPeer::SetReaders(*app_, [this](fleetReaders& r) {
      r.listWorkstations = [](const base::Context&, std::string_view, const termtree::Subjects&) {
        return std::pair{std::vector<qm::Workstation>{}, qm::Result{}};
      };
      r.listSessions = [this](const base::Context&, const std::string& search, bool mine,
                              const std::shared_ptr<qm::promptexcerpts::Set>&) {
        std::unique_lock lock(mu_);
        // The number is taken on entry, so reads are told apart by the order in which they began.
        const int n = ++lists_;
        searches_.push_back(search);
        mines_.push_back(mine);
        cv_.notify_all();
        // The limit of 10 s keeps a failed test from hanging on a read that nobody releases.
        cv_.wait_for(lock, 10s, [&] { return !holdList_ || released_ >= n; });
        // Chosen after the wait and under the lock, so a page changed during the hold is the one
        // returned.
        return std::pair{search.empty() ? firstPage_ : searchPage_, listResult_};
      };
      r.listMoreSessions = [this](const base::Context&, const std::string&, const std::string& cont,
                                  bool, const std::shared_ptr<qm::promptexcerpts::Set>&) {
        std::unique_lock lock(mu_);
        continues_.push_back(cont);
        // Counted before the hold, so WaitMores returns while the read is still in flight.
        ++mores_;
        cv_.notify_all();
        cv_.wait_for(lock, 10s, [&] { return !holdMore_; });
        return std::pair{morePage_, moreResult_};
      };
    });
  }
  void TearDown() override {
    // Lets held readers go first, so that none sits out its 10 s while the app closes.
    Release();
    app_->Close();
  }

  // The number is a high mark, not a single ticket: 2 lets both the first and the second read go,
  // while 1 keeps the second waiting.
  void ReleaseList(int n) {
    {
      std::lock_guard lock(mu_);
      released_ = n;
    }
    cv_.notify_all();
  }
  // Ends both kinds of hold for good, for reads in flight and for those to come.
  void Release() {
    {
      std::lock_guard lock(mu_);
      holdList_ = holdMore_ = false;
    }
    cv_.notify_all();
  }
  // Waits for reads that have begun; a held one counts although it has not answered.
  bool WaitLists(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return lists_ >= n; });
  }
  bool WaitMores(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return mores_ >= n; });
  }
  int Lists() {
    std::lock_guard lock(mu_);
    return lists_;
  }
  // The arguments are the text of a JSON array, by default an empty one.
  std::string Send(std::string_view fn, std::string_view args = "[]") {
    return SendCall(*app_, rec_, fn, args);
  }

  qmtest::TempHome home_;
  FakeTool tool_;
  // Needs tool_, so it is declared after it. It also stands before app_, which means PATH is set
  // when the app is made and restored only after the app is gone.
  qmtest::ScopedEnv path_{"PATH", pathWithTool(tool_)};
  HostRecorder rec_;
  std::unique_ptr<App> app_;

  std::mutex mu_;
  std::condition_variable cv_;
  int lists_ = 0;
  int mores_ = 0;
  bool holdList_ = false;
  // While lists are held, list read n answers once released_ reaches n.
  int released_ = 0;
  bool holdMore_ = false;
  std::vector<std::string> searches_;
  std::vector<bool> mines_;
  std::vector<std::string> continues_;
  qm::AgentSessionPage firstPage_{.Sessions = {row("a"), row("b")}};
  qm::AgentSessionPage searchPage_{.Sessions = {row("login-fix")}};
  qm::AgentSessionPage morePage_{};
  qm::Result moreResult_{};
  qm::Result listResult_{};
};

// Sends four verbs for the same session and follows each from the busy mark through the tool's
// arguments to the recorded outcome and the new list read.
TEST_F(SessionsIntegrationTest, VerbsMarkBusyRecordTheOutcomeAndReadAgain) {
  struct Case {
    const char* name;
    const char* fn;
    Reply tool;
    std::string wantAnswer;  // a part of it
    std::string wantError;   // the action error; empty: none
    Argv wantTool;
  };
  // The tool's exit code decides the answer, while its error output goes to the action error in
  // either case. Resume shows the difference: it exits with 0 and answers true, yet its notice is
  // recorded.
  const std::vector<Case> cases = {
      {"stop",
       "stopSession",
       {.out = "stopping\n"},
       "true,true",
       "",
       {"agentsession", "stop", "b", "-n", "team", "--session-uid", "u-b"}},
      {"done refused by the tool",
       "markSessionDone",
       {.err = "agentsession done: not now\n", .exit_code = 1},
       "agentsession done: not now",
       "agentsession done: not now",
       {"agentsession", "done", "b", "-n", "team", "--session-uid", "u-b"}},
      {"resume with a notice",
       "resumeSession",
       {.out = "ok\n", .err = "device away\n"},
       "true,true",
       "device away",
       {"agentsession", "resume", "b", "-n", "team", "--session-uid", "u-b"}},
      {"restart",
       "restartSession",
       {.out = "ok\n"},
       "true,true",
       "",
       {"agentsession", "restart", "b", "-n", "team", "--session-uid", "u-b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts a failure there first, so that an empty action error afterwards proves the verb cleared
    // it.
    ActionsTestPeer::SetError(*app_, "an earlier failure", "session:team/b/u-b");
    // Earlier cases ran the tool too; without this their calls would be counted again.
    tool_.ClearInvocations();
    tool_.Default(c.tool);
    const int before = Lists();
    EXPECT_THAT(Send(c.fn, R"(["team","b","u-b"])"), HasSubstr(c.wantAnswer));
    EXPECT_TRUE(pushedBusy(rec_, "session:team/b/u-b"));
    // The settle reads that follow a verb are not part of it.
    std::vector<std::vector<std::string>> runs;
    for (const auto& args : tool_.InvocationArgs()) {
      if (args.size() > 1 && (args[1] == "recent" || args[1] == "get")) continue;
      runs.push_back(args);
    }
    EXPECT_THAT(runs, ElementsAre(c.wantTool));
    const State s = DispatchTestPeer::CopyState(*app_);
    // By the time the call has answered, the mark seen in the push above must be gone.
    EXPECT_FALSE(s.Busy && s.Busy->contains("session:team/b/u-b"));
    EXPECT_EQ(s.ActionError, c.wantError);
    // The fleet is read again after every verb.
    EXPECT_TRUE(WaitLists(before + 1));
  }
}

TEST_F(SessionsIntegrationTest, DeleteReadsTheFleetBeforeAnswering) {
  tool_.Default({.out = "agentsession/b deleted\n"});
  const int before = Lists();
  EXPECT_EQ(Send("deleteSession", R"(["team","b","u-b"])"), "true,true");
  // Compared without waiting, unlike for the other verbs: the read must already have begun when
  // the answer arrives, and there must be just one.
  EXPECT_EQ(Lists(), before + 1);
  EXPECT_THAT(tool_.InvocationArgs(), ElementsAre(Argv{"agentsession", "delete", "b", "-n", "team",
                                                       "--session-uid", "u-b"}));
}

TEST_F(SessionsIntegrationTest, RefusedIdentitiesRunNothing) {
  // Covers an empty UID, an empty name, and a name and a namespace with a leading dash, which a
  // command line could take for options.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["team","b",""])", "missing session identity"},
      {R"(["team","","u"])", "missing session identity"},
      {R"(["team","--all","u"])", "the session has no usable namespace and name"},
      {R"(["-A","b","u"])", "the session has no usable namespace and name"},
  };
  // The last two verbs normally take more arguments. They get only the identity here, so the
  // identity must be refused before the rest is looked at.
  for (const char* fn : {"deleteSession", "stopSession", "setSessionDisplayName", "shareSession"}) {
    for (const auto& [args, want] : cases) {
      SCOPED_TRACE(std::string(fn) + args);
      EXPECT_THAT(Send(fn, args), HasSubstr(want));
    }
  }
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
  const State s = DispatchTestPeer::CopyState(*app_);
  // The busy set may be absent or empty; both mean that no refused call left a mark.
  EXPECT_FALSE(s.Busy.has_value() && !s.Busy->empty());
}

TEST_F(SessionsIntegrationTest, RenameAndShareAnswerWithTheirRefusals) {
  // At 5 characters the name is not too long; the space in front is what sets it apart.
  EXPECT_THAT(Send("setSessionDisplayName", R"(["team","b","u-b"," lead"])"),
              HasSubstr("the display name must be at most 64 characters"));
  // The list of people is empty, which is refused before the tool is run.
  EXPECT_THAT(Send("shareSession", R"(["team","b","u-b",[],"read",""])"),
              HasSubstr("name at least one person or group"));
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());

  // Warnings stand before the refusal and another line after it; the answer must still carry the
  // refusal itself.
  tool_.Default({.err = "warning: origin: slow\nx: warning: y\nshare refused\n"
                        "The message was not sent.\n",
                 .exit_code = 1});
  EXPECT_THAT(Send("shareSession", R"(["team","b","u-b",["user:a"],"read",""])"),
              HasSubstr("share refused"));
  tool_.Default({.out = "ok\n"});
  EXPECT_EQ(Send("setSessionDisplayName", R"(["team","b","u-b","New name"])"), "true,true");
  // Only the last call is compared, since the failed share is recorded as well. The double dash
  // ends the options, so the names after it are taken as plain arguments.
  EXPECT_THAT(tool_.InvocationArgs().back(),
              ElementsAre("agentsession", "set-display-name", "-n", "team", "--session-uid", "u-b",
                          "--", "b", "New name"));
  // Neither writes the action error.
  EXPECT_EQ(DispatchTestPeer::CopyState(*app_).ActionError, "");
}

// Holds two reads at once and lets the older one finish first, the order in which a stale page
// could otherwise be shown.
TEST_F(SessionsIntegrationTest, AListReadOfAnOlderSearchIsNeverShown) {
  {
    std::lock_guard lock(mu_);
    holdList_ = true;
  }
  // Needs a thread of its own because refreshFleet does not return while its reader is held.
  std::thread first([&] { app_->refreshFleet(); });
  ASSERT_TRUE(WaitLists(1));
  // The search changes while the first read is in flight; the read of the
  // new search starts and waits as well.
  EXPECT_EQ(Send("setSessionSearch", R"(["login"])"), "true,true");
  ASSERT_TRUE(WaitLists(2));
  // Only read 1 passes; read 2 stays held since 1 is below its number.
  ReleaseList(1);
  first.join();
  // Read 1 returned a and b for the empty search. They must not appear, nor may the list count as
  // loaded.
  EXPECT_THAT(shownNames(*app_), IsEmpty());
  EXPECT_FALSE(DispatchTestPeer::CopyState(*app_).SessionsLoaded);

  ReleaseList(2);
  // Read 2 lands on a thread the test does not join, so its effect has to be waited for.
  ASSERT_TRUE(FleetTestPeer::WaitFor(
      *app_, [](App& a) { return FleetTestPeer::StateOf(a).SessionsLoaded; }));
  EXPECT_THAT(shownNames(*app_), ElementsAre("login-fix:Running"));
  EXPECT_EQ(DispatchTestPeer::CopyState(*app_).SessionsSearch, "login");
  EXPECT_THAT(searches_, ElementsAre("", "login"));
}

TEST_F(SessionsIntegrationTest, AScopeChangeStartsTheListOver) {
  // A cursor and a truncated mark give the first list something that the change of scope must
  // clear.
  firstPage_.Continue = "c1";
  firstPage_.Truncated = true;
  app_->refreshFleet();
  ASSERT_TRUE(DispatchTestPeer::CopyState(*app_).SessionsTruncated);
  {
    std::lock_guard lock(mu_);
    holdList_ = true;
    // The first read is already done, so the mark of 1 holds back exactly the next one.
    released_ = 1;
  }
  EXPECT_EQ(Send("setSessionScope", R"(["shared"])"), "true,true");
  // Until the new scope's read lands, nothing of the old list's query stands.
  const State now = DispatchTestPeer::CopyState(*app_);
  EXPECT_FALSE(now.SessionsLoaded);
  EXPECT_FALSE(now.SessionsTruncated);
  // The state names the scope of a list that has landed, not the one asked for, so it stays empty
  // until the held read is released.
  EXPECT_EQ(now.SessionsScope, "");
  // The cursor c1 continues the old query and would fetch the wrong rows under the new scope.
  EXPECT_EQ(SessionsTestPeer::Cursor(*app_), "");
  ASSERT_TRUE(WaitLists(2));
  ReleaseList(2);
  ASSERT_TRUE(FleetTestPeer::WaitFor(
      *app_, [](App& a) { return FleetTestPeer::StateOf(a).SessionsLoaded; }));
  EXPECT_EQ(DispatchTestPeer::CopyState(*app_).SessionsScope, "shared");
  {
    std::lock_guard lock(mu_);
    // The app starts with the user's own sessions; the shared scope asks for those of others too.
    EXPECT_THAT(mines_, ElementsAre(true, false));
  }
  // The same scope again starts nothing.
  EXPECT_EQ(Send("setSessionScope", R"(["shared"])"), "true,true");
  // The call has answered and the count is still 2, one read for each scope.
  EXPECT_EQ(Lists(), 2);
}

// Follows one further page through its life: a frame during its read, frames after it landed, and
// the end of the list.
TEST_F(SessionsIntegrationTest, LoadMoreReplaysFramesAndHeldRowsFollowTheWatch) {
  firstPage_.Continue = "c1";
  firstPage_.Truncated = true;
  app_->refreshFleet();
  ASSERT_THAT(shownNames(*app_), ElementsAre("a:Running", "b:Running"));
  EXPECT_EQ(SessionsTestPeer::Cursor(*app_), "c1");

  // The page offers c and d, and c is deleted before it lands, so only d should be added.
  morePage_ = qm::AgentSessionPage{.Sessions = {row("c"), row("d", "Done")}};
  {
    std::lock_guard lock(mu_);
    holdMore_ = true;
  }
  std::string answer;
  // The call answers only after the held reader returns, so it runs on its own thread. The answer
  // is read after the join.
  std::thread more([&] { answer = Send("loadMoreSessions"); });
  // Makes sure the read is in flight; a frame accepted earlier would not test the replay.
  ASSERT_TRUE(WaitMores(1));
  EXPECT_TRUE(DispatchTestPeer::CopyState(*app_).SessionsLoadingMore);
  // Frames that arrive during the read change the page when it lands.
  FleetTestPeer::Accept(*app_, fleetwatch::AgentSessions,
                        api::WatchEvent{.Type = std::string(api::kEventDeleted),
                                        .Object = sessionObject("c", "Running")});
  Release();
  more.join();
  EXPECT_EQ(answer, "true,true");
  EXPECT_THAT(continues_, ElementsAre("c1"));
  // The page still listed c, so its absence shows that the deletion was replayed over the page.
  // The first page's rows stay in front.
  EXPECT_THAT(shownNames(*app_), ElementsAre("a:Running", "b:Running", "d:Done"));
  EXPECT_FALSE(DispatchTestPeer::CopyState(*app_).SessionsLoadingMore);

  // A held row follows its frames; a deleted one is marked gone.
  FleetTestPeer::Accept(*app_, fleetwatch::AgentSessions,
                        api::WatchEvent{.Type = std::string(api::kEventModified),
                                        .Object = sessionObject("d", "Failed")});
  // The test makes the pass itself, so the row can be checked without waiting for the fleet's
  // loop.
  FleetTestPeer::FoldFrames(*app_);
  // The row d came from the further page and is not in firstPage_, yet it follows the watch like
  // the others.
  EXPECT_THAT(shownNames(*app_), ElementsAre("a:Running", "b:Running", "d:Failed"));
  FleetTestPeer::Accept(*app_, fleetwatch::AgentSessions,
                        api::WatchEvent{.Type = std::string(api::kEventDeleted),
                                        .Object = sessionObject("d", "Failed")});
  FleetTestPeer::FoldFrames(*app_);
  EXPECT_THAT(shownNames(*app_), ElementsAre("a:Running", "b:Running"));
  // The key holds the UID too, so a new session of the same name would not be taken for the
  // deleted one.
  EXPECT_TRUE(DispatchTestPeer::CopyState(*app_).SessionMissing.contains("team/d/u-d"));

  // With an empty cursor nothing is read.
  const int mores = mores_;
  {
    std::lock_guard lock(mu_);
    // The next first page then reports no continuation, which empties the cursor when the refresh
    // lands.
    firstPage_.Continue.clear();
  }
  app_->refreshFleet();
  EXPECT_EQ(Send("loadMoreSessions"), "true,true");
  // The call above still answered true: the end of the list is no error.
  EXPECT_EQ(mores_, mores);
}

TEST_F(SessionsIntegrationTest, AFailedFurtherPageRejectsAndKeepsTheRows) {
  firstPage_.Continue = "c1";
  app_->refreshFleet();
  // Set after the first page has landed, so only the further read fails.
  moreResult_.ExitCode = 1;
  moreResult_.Stderr = "agentsession recent: the daemon is busy\n";
  EXPECT_THAT(Send("loadMoreSessions"), HasSubstr("the daemon is busy"));
  EXPECT_THAT(shownNames(*app_), ElementsAre("a:Running", "b:Running"));
  // The cursor stays at c1, so the same page can be asked for again.
  EXPECT_EQ(SessionsTestPeer::Cursor(*app_), "c1");
  // A failed read must clear the loading mark as well as a good one.
  EXPECT_FALSE(DispatchTestPeer::CopyState(*app_).SessionsLoadingMore);
}

TEST_F(SessionsIntegrationTest, LiveRowsReplaceTheFirstPage) {
  // With the fleet loop's live rows, the list installs under them and the
  // watch's frames reach the shown page at the next pass.
  FleetTestPeer::Activate(*app_);
  // A frame before any list is no page: it shows nothing.
  FleetTestPeer::Accept(*app_, fleetwatch::AgentSessions,
                        api::WatchEvent{.Type = std::string(api::kEventAdded),
                                        .Object = sessionObject("z", "Running")});
  FleetTestPeer::FoldFrames(*app_);
  EXPECT_THAT(shownNames(*app_), IsEmpty());

  // The output carries the same two sessions as objects, beside the rows in firstPage_. Their UIDs
  // match those of the frame that follows.
  listResult_.Output = fleetwatch::EncodeSessionPage(fleetwatch::SessionPage{
      .Sessions = {sessionObject("a", "Running"), sessionObject("b", "Running")}});
  app_->refreshFleet();
  ASSERT_THAT(shownNames(*app_), ElementsAre("a:Running", "b:Running"));
  FleetTestPeer::Accept(*app_, fleetwatch::AgentSessions,
                        api::WatchEvent{.Type = std::string(api::kEventModified),
                                        .Object = sessionObject("a", "WaitingForInput")});
  FleetTestPeer::FoldFrames(*app_);
  // Only a has a frame, so b keeps the phase it was listed with.
  EXPECT_THAT(shownNames(*app_), ElementsAre("a:WaitingForInput", "b:Running"));
}

TEST_F(SessionsIntegrationTest, GoneSessionsStayWithinTheirBound) {
  // With 300 recorded and 256 kept, the oldest 300 - 256 = 44 are dropped, s0 to s43, and s44 is
  // the oldest left.
  for (int i = 0; i < 300; ++i)
    SessionsTestPeer::RecordMissing(*app_, "team/s" + std::to_string(i));
  const State s = DispatchTestPeer::CopyState(*app_);
  EXPECT_EQ(s.SessionMissing.size(), 256u);
  EXPECT_FALSE(s.SessionMissing.contains("team/s43"));
  EXPECT_TRUE(s.SessionMissing.contains("team/s44"));
  // The recorded values rise by one, so the floor equals the value that s43 had, the highest one
  // dropped.
  EXPECT_EQ(s.SessionMissingFloor, s.SessionMissing.at("team/s44") - 1);
}

}  // namespace
}  // namespace qm::bridge
