// URL opens in the App against the fake tool: reads applied to the page,
// the history only while shown, daemon stops, and the writes with their busy
// marks, notices and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/urlrequests/url_opens_test_util.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Argv = std::vector<std::string>;

// The page lists these rows as r2, r1, r3, which is not the order given here, so order checks on
// the queue notice a missing sort. Two rows share team/alpha and one is from lab/beta, which lets
// an open-all for one workstation be told from one that clears the whole queue.
const char* kThreeWaiting =
    R"([{"id":"r1","workstation":"team/alpha","url":"https://a.test/login","received":"2024-01-02T03:00:00Z"},
        {"id":"r2","workstation":"team/alpha","url":"https://a.test/two","received":"2024-01-02T03:01:00Z"},
        {"id":"r3","workstation":"lab/beta","url":"https://b.test/","received":"2024-01-02T02:00:00Z"}])";

// Keeps the order of the rows, so ElementsAre on the result checks the page's order as well as its
// members.
std::vector<std::string> IDs(const std::vector<urlopens::Row>& rows) {
  std::vector<std::string> ids;
  for (const urlopens::Row& r : rows) ids.push_back(r.ID);
  return ids;
}

// Writes the URL answers seen so far (approve, deny, open-all, default).
std::vector<Argv> Writes(qmtest::FakeTool& tool) {
  std::vector<Argv> out;
  for (const Argv& a : tool.InvocationArgs()) {
    // The queue and history reads share the first word with the writes and are told apart by
    // "history" in second place. The rule-set read starts with "get" and drops out at the first
    // word. The size test comes first because a[1] is read after it.
    if (a.size() >= 2 && a[0] == "urlopenrules" && a[1] != "history") out.push_back(a);
  }
  return out;
}

// The daemon runs and the page holds the three waiting requests.
void ShowWaiting(URLOpensFixture& f) {
  // The verdict has to be up before Refresh, since a refresh with the daemon down makes no queue
  // read and would leave the page empty.
  URLOpensTestPeer::SetDaemonUp(*f.app, true);
  f.SetPending(kThreeWaiting);
  URLOpensTestPeer::Refresh(*f.app);
}

TEST(URLOpensTest, QueueReadOnlyWhileTheDaemonRuns) {
  URLOpensFixture f;
  f.SetPending(kThreeWaiting);
  URLOpensTestPeer::Refresh(*f.app);
  EXPECT_EQ(f.Reads(kPendingRead), 0) << "no queue read while the daemon is down";

  URLOpensTestPeer::SetDaemonUp(*f.app, true);
  URLOpensTestPeer::Refresh(*f.app);
  URLOpens page = f.Page();
  EXPECT_THAT(IDs(page.Queue), ElementsAre("r2", "r1", "r3"));
  EXPECT_EQ(page.Count, 3);
  EXPECT_EQ(page.Subtitle, "3 waiting for you");
  // The period follows the queue: 2 s (kURLQueuePeriod) while rows wait, 8 s (kURLIdlePeriod) once
  // it is empty, as the last check of this test shows.
  EXPECT_EQ(URLOpensTestPeer::Interval(*f.app), 2s);
  // The badge and the account card count the queued rows.
  State whole = URLOpensTestPeer::Whole(*f.app);
  EXPECT_TRUE(whole.waiting());
  EXPECT_EQ(whole.Account.URLCount, 3);

  // The daemon stops: the queue empties at once and no read is made.
  URLOpensTestPeer::SetDaemonUp(*f.app, false);
  // No refresh ran since the verdict changed, so the change itself must have emptied the queue.
  EXPECT_THAT(f.Page().Queue, IsEmpty());
  const int reads = f.Reads(kPendingRead);
  URLOpensTestPeer::Refresh(*f.app);
  EXPECT_EQ(f.Reads(kPendingRead), reads);
  EXPECT_THAT(f.Page().Queue, IsEmpty());
  EXPECT_EQ(URLOpensTestPeer::Interval(*f.app), 8s);
}

TEST(URLOpensTest, TheStatusReadDrivesTheDaemonVerdict) {
  URLOpensFixture f;
  f.SetPending(kThreeWaiting);
  auto status = [&](bool running) {
    f.Write("status.json", std::string(R"({"cliVersion":"1.5.0","dataDir":"/data","daemon":{"running":)") +
                               (running ? "true" : "false") +
                               R"(,"pid":7,"version":"1.5.0"},"nodeUID":"node-1","origins":[]})");
  };
  // The reply prints the file anew at each run, so rewriting status.json changes the next answer
  // without registering another rule.
  f.tool.On(qmtest::Match::Prefix({"auth", "status"}),
            {.exec = {"/bin/cat", f.docs.Join("status.json")}});
  status(true);
  AppTestPeer::ReadStatus(*f.app);
  // This test never spawns the refresh task, so nothing takes the wake from its one-slot channel
  // and it can be counted. For the same reason the refresh after it is called by hand.
  EXPECT_EQ(URLOpensTestPeer::WakesWaiting(*f.app), 1u) << "a start wakes the refresh task";
  URLOpensTestPeer::Refresh(*f.app);
  EXPECT_EQ(f.Page().Queue.size(), 3u);

  status(false);
  AppTestPeer::ReadStatus(*f.app);
  EXPECT_THAT(f.Page().Queue, IsEmpty()) << "a stop empties the queue at once";
}

TEST(URLOpensTest, AReadInFlightWhenTheDaemonStopsIsDropped) {
  URLOpensFixture f;
  f.SetPending(kThreeWaiting);
  URLOpensTestPeer::SetDaemonUp(*f.app, true);
  // The gate must exist before the thread starts, or the tool could print the queue and finish
  // before the daemon stops.
  f.Hold("pending.json");
  std::thread read([&] { URLOpensTestPeer::Refresh(*f.app); });
  // Makes sure the read began under the running verdict. If the stop came first, no read would
  // start and the test would pass without trying the drop.
  ASSERT_TRUE(f.tool.WaitForInvocations(base::Context(), 1));
  URLOpensTestPeer::SetDaemonUp(*f.app, false);
  // The answer released here still lists three requests. It must be dropped because the verdict it
  // was started under no longer stands. The gate has to open before the join, which would
  // otherwise wait forever.
  f.Release("pending.json");
  read.join();
  EXPECT_THAT(f.Page().Queue, IsEmpty());
}

TEST(URLOpensTest, QueueReadFailureKeepsTheLastQueue) {
  URLOpensFixture f;
  ShowWaiting(f);
  f.SetPending("");
  URLOpensTestPeer::Refresh(*f.app);
  URLOpens page = f.Page();
  // A failed read sets the error beside the rows instead of replacing them, so an unreadable
  // answer is not taken for an empty queue. The "[]" below is a good read: it empties the queue
  // and clears the error.
  EXPECT_EQ(page.Queue.size(), 3u);
  EXPECT_EQ(page.ErrorTitle, "Couldn't read the URLs waiting for you");
  EXPECT_EQ(page.Error, "the list could not be read");
  f.SetPending("[]");
  URLOpensTestPeer::Refresh(*f.app);
  EXPECT_EQ(f.Page().ErrorTitle, "");
  EXPECT_EQ(f.Page().Subtitle, "");
}

TEST(URLOpensTest, HistoryOnlyWhileShownAndAtMostEvery8Seconds) {
  URLOpensFixture f;
  URLOpensTestPeer::SetDaemonUp(*f.app, true);
  f.SetHistory(R"([{"id":"h1","status":"opened","workstation":"team/alpha","url":"https://h.test"}])");
  URLOpensTestPeer::Refresh(*f.app);
  EXPECT_EQ(f.Reads(kHistoryRead), 0) << "hidden history is not read";

  EXPECT_EQ(f.Send("showURLOpens"), "true,true");
  URLOpensTestPeer::Refresh(*f.app);  // forced by the show
  EXPECT_EQ(f.Reads(kHistoryRead), 1);
  URLOpens page = f.Page();
  EXPECT_TRUE(page.Open);
  EXPECT_TRUE(page.Loaded);
  EXPECT_THAT(IDs(page.History), ElementsAre("h1"));
  // With nothing queued the subtitle counts the history instead, with the singular for one row and
  // the plural for zero and two.
  EXPECT_EQ(page.Subtitle, "1 URL");

  // Steps up to kURLHistoryAge from the read above: at 7 s the history is not due, and at 7 + 1 =
  // 8 s it is, so the limit itself counts as old enough.
  f.clock.Advance(7s);
  URLOpensTestPeer::Refresh(*f.app);
  EXPECT_EQ(f.Reads(kHistoryRead), 1) << "not due before 8 s";
  f.clock.Advance(1s);
  f.SetHistory("[]");
  URLOpensTestPeer::Refresh(*f.app);
  EXPECT_EQ(f.Reads(kHistoryRead), 2);
  EXPECT_EQ(f.Page().Subtitle, "0 URLs");

  // A failed history read keeps the rows and its title wins over the queue's.
  f.SetHistory(R"([{"id":"h1","status":"opened"},{"id":"h2","status":"denied"}])");
  f.Send("refresh");  // forces the history
  URLOpensTestPeer::Refresh(*f.app);
  EXPECT_EQ(f.Page().Subtitle, "2 URLs");
  // An object is valid JSON but not a list, and counts as a failed read just as unparsable text
  // does.
  f.SetHistory("{}");
  f.SetPending("not json");
  // Nothing forces the history this time, so its age has to reach 8 s again for the read to run
  // and fail.
  f.clock.Advance(8s);
  URLOpensTestPeer::Refresh(*f.app);
  page = f.Page();
  EXPECT_EQ(page.History.size(), 2u);
  // Both reads fail with the same reason, so the title is what shows whose error the page chose.
  EXPECT_EQ(page.ErrorTitle, "Couldn't read the URL history");
  EXPECT_EQ(page.Error, "the list could not be read");

  // Hiding drops the history, its error and the loaded mark; the queue's
  // error shows instead.
  EXPECT_EQ(f.Send("leaveURLOpens"), "true,true");
  page = f.Page();
  EXPECT_FALSE(page.Open);
  EXPECT_FALSE(page.Loaded);
  EXPECT_THAT(page.History, IsEmpty());
  // No read ran since the page was left: the queue's error was kept all along and had been covered
  // by the history's.
  EXPECT_EQ(page.ErrorTitle, "Couldn't read the URLs waiting for you");
}

TEST(URLOpensTest, ApproveRemovesTheRowAndDropsReadsStartedBefore) {
  URLOpensFixture f;
  ShowWaiting(f);

  // A read started before the approve answers after it, still listing r1.
  f.Hold("pending.json");
  // ShowWaiting made the first queue read, so a count of 2 below means this one has started and is
  // held at the gate.
  std::thread stale([&] { URLOpensTestPeer::Refresh(*f.app); });
  while (f.Reads(kPendingRead) < 2) ASSERT_TRUE(base::Context().Wait(5ms));
  // The approve does not pass the pending.json gate, so it finishes while the older read is still
  // held. Its end sets appliedGen_ to readGen_, which makes the held read count as already
  // applied.
  EXPECT_EQ(f.Send("approveURLOpen", R"(["r1"])"), "true,true");
  EXPECT_THAT(IDs(f.Page().Queue), ElementsAre("r2", "r3")) << "gone before the next read";
  // The end of the write asks for the history even while it is hidden, so the flag is set although
  // no history read follows here.
  EXPECT_TRUE(URLOpensTestPeer::ForceHistory(*f.app));
  f.Release("pending.json");
  stale.join();
  EXPECT_THAT(IDs(f.Page().Queue), ElementsAre("r2", "r3")) << "the stale read was dropped";
  EXPECT_FALSE(URLOpensTestPeer::Busy(*f.app, "urlopen:r1"));

  // r3 can still be denied because the dropped read left the queue as the approve had made it.
  EXPECT_EQ(f.Send("denyURLOpen", R"(["r3"])"), "true,true");
  EXPECT_THAT(Writes(f.tool),
              ElementsAre(Argv{"urlopenrules", "approve", "r1"}, Argv{"urlopenrules", "deny", "r3"}));
}

TEST(URLOpensTest, AnAnsweredRequestShowsItsAnswerUntilTheHistoryIsReadAgain) {
  URLOpensFixture f;
  // The same ids stand in both documents, as for requests that still wait. The page then leaves
  // them out of its history rows while the queue holds them.
  f.SetHistory(
      R"([{"id":"r1","status":"queued","workstation":"team/alpha","url":"https://a.test/login"},
                   {"id":"r3","status":"queued","workstation":"lab/beta","url":"https://b.test/"}])");
  ShowWaiting(f);
  EXPECT_EQ(f.Send("showURLOpens"), "true,true");
  URLOpensTestPeer::Refresh(*f.app);
  const auto outcomeOf = [&](const std::string& id) {
    for (const urlopens::Row& r : f.Page().History) {
      if (r.ID == id) return r.Outcome;
    }
    return std::string("(not in the history)");
  };
  EXPECT_EQ(outcomeOf("r1"), "(not in the history)") << "a waiting request shows in the queue";

  EXPECT_EQ(f.Send("approveURLOpen", R"(["r1"])"), "true,true");
  // No history read ran in between. answerURL first turns the stored "queued" entry into
  // "approved", then endURLWrite takes r1 out of the queue and rebuilds the page, which lets the
  // changed entry appear. The entry must change before that rebuild to be seen in it.
  EXPECT_EQ(outcomeOf("r1"), "Approved");
  EXPECT_EQ(f.Send("denyURLOpen", R"(["r3"])"), "true,true");
  EXPECT_EQ(outcomeOf("r3"), "Denied");

  // The next history read is the daemon's word.
  f.SetHistory(R"([{"id":"r1","status":"opened"},{"id":"r3","status":"denied"}])");
  f.SetPending(
      R"([{"id":"r2","workstation":"team/alpha","url":"https://a.test/two","received":"2024-01-02T03:01:00Z"}])");
  // The clock has not moved, so the history is read here because the last write forced it, not
  // because of its age.
  URLOpensTestPeer::Refresh(*f.app);
  EXPECT_EQ(outcomeOf("r1"), "Opened");
}

TEST(URLOpensTest, RefusalsRunNothingAndLeaveNoMark) {
  URLOpensFixture f;
  URLOpensTestPeer::SetDaemonUp(*f.app, true);
  // Besides one plain row, the queue holds an id and a workstation that start with a dash, a
  // workstation with capitals and one without a namespace. Being queued must not be enough to get
  // any of these to the tool.
  f.SetPending(
      R"([{"id":"r1","workstation":"team/alpha","url":"u"},{"id":"-rf","workstation":"-n/x","url":"u"},
          {"id":"r9","workstation":"Team/Alpha","url":"u"},{"id":"r8","workstation":"solo","url":"u"}])");
  URLOpensTestPeer::Refresh(*f.app);
  struct Case {
    const char* fn;
    const char* args;
    std::string answer;
  };
  // The cases stop at different steps. "gone" passes the id check but matches no row. "solo" has a
  // row, yet it cannot be opened as a whole, so the queue lookup refuses it. The \n reaches the
  // App as a JSON escape, so that id holds a real line break. Quotes in the expected text are
  // escaped because the message comes back inside a quoted string.
  const std::vector<Case> cases = {
      {"approveURLOpen", R"(["gone"])", "this URL is not waiting for an answer"},
      {"denyURLOpen", R"([""])", "\\\"\\\" is not a URL request id"},
      {"approveURLOpen", R"(["-rf"])", "\\\"-rf\\\" is not a URL request id"},
      {"approveURLOpen", R"(["--help"])", "is not a URL request id"},
      {"approveURLOpen", R"(["r1\n--all"])", "is not a URL request id"},
      {"openURLsFromWorkstation", R"(["-n/x"])", "is not a workstation name in a namespace"},
      {"openURLsFromWorkstation", R"(["Team/Alpha"])", "is not a workstation name in a namespace"},
      {"openURLsFromWorkstation", R"(["solo"])", "this URL is not waiting for an answer"},
      {"openURLsFromWorkstation", R"(["lab/other"])", "this URL is not waiting for an answer"},
      {"setURLOpenDefault", R"(["launch"])", "the default action must be open, queue or ignore"},
  };
  for (const Case& c : cases) {
    const std::string got = f.Send(c.fn, c.args);
    EXPECT_THAT(got, HasSubstr("false,")) << c.fn << c.args;
    EXPECT_THAT(got, HasSubstr(c.answer)) << c.fn << c.args;
  }
  EXPECT_THAT(Writes(f.tool), IsEmpty());
  const State whole = URLOpensTestPeer::Whole(*f.app);
  // The "launch" case takes its busy key before the action is checked, so its refusal has to clear
  // the key again. An absent set and an empty one both mean no mark.
  EXPECT_TRUE(!whole.Busy || whole.Busy->empty());
  // These refusals return before finishAction, so they reach the caller alone and leave no error
  // line on the page.
  EXPECT_EQ(whole.ActionError, "");
}

// Request ids have no format of their own: capitals, "_" and "." reach the
// tool as they are.
TEST(URLOpensTest, AnyIdThatCannotReadAsAnOptionIsAnswered) {
  URLOpensFixture f;
  URLOpensTestPeer::SetDaemonUp(*f.app, true);
  f.SetPending(
      R"([{"id":"Req_01HX","workstation":"team/alpha","url":"u"},
          {"id":"R2.b-","workstation":"team/alpha","url":"u"}])");
  URLOpensTestPeer::Refresh(*f.app);
  EXPECT_EQ(f.Send("approveURLOpen", R"(["Req_01HX"])"), "true,true");
  EXPECT_EQ(f.Send("denyURLOpen", R"(["R2.b-"])"), "true,true");
  EXPECT_THAT(Writes(f.tool), ElementsAre(Argv{"urlopenrules", "approve", "Req_01HX"},
                                          Argv{"urlopenrules", "deny", "R2.b-"}));
  // pending.json still lists both requests, so it is the end of each write, not a new read, that
  // removed the rows.
  EXPECT_THAT(f.Page().Queue, IsEmpty());
}

TEST(URLOpensTest, ASecondApproveWhileTheFirstRunsIsRefused) {
  URLOpensFixture f;
  ShowWaiting(f);
  f.tool.On(qmtest::Match::Exact({"urlopenrules", "approve", "r1"}), f.HeldReply("approve"));
  f.Hold("approve");
  std::thread first([&] { EXPECT_EQ(f.Send("approveURLOpen", R"(["r1"])"), "true,true"); });
  // Waits for the mark itself, so the second approve is sure to find the key taken rather than
  // race the first one to it.
  f.rec.WaitFor([&](const HostRecorder&) { return URLOpensTestPeer::Busy(*f.app, "urlopen:r1"); });
  // r1 sits at index 1 because the page order is r2, r1, r3.
  EXPECT_TRUE(URLOpensTestPeer::Page(*f.app).Queue[1].Busy);
  // startURLWrite looks for the row before it looks at the key. r1 stays queued while its answer
  // runs, so the second call gets as far as the busy check; after the release it would be told
  // that the URL is not waiting.
  EXPECT_THAT(f.Send("approveURLOpen", R"(["r1"])"),
              HasSubstr("this URL is already being answered"));
  f.Release("approve");
  first.join();
  EXPECT_EQ(Writes(f.tool).size(), 1u);
}

TEST(URLOpensTest, FailedAnswersBecomeActionErrorsAndKeepTheRow) {
  URLOpensFixture f;
  ShowWaiting(f);
  f.tool.On(qmtest::Match::Prefix({"urlopenrules", "deny"}),
            {.err = "the request expired\n", .exit_code = 1});
  f.tool.On(qmtest::Match::Prefix({"urlopenrules", "open-all"}),
            {.err = "the organization forbids it\n", .exit_code = 1});
  // The caller gets the tool's reason alone, while the action error puts what failed in front of
  // it.
  EXPECT_THAT(f.Send("denyURLOpen", R"(["r1"])"), HasSubstr("the request expired"));
  EXPECT_EQ(URLOpensTestPeer::Whole(*f.app).ActionError,
            "Couldn't deny the URL: the request expired");
  // A failed write ends with an empty list of answered ids, so endURLWrite clears the mark but
  // takes no row away.
  EXPECT_THAT(IDs(f.Page().Queue), ElementsAre("r2", "r1", "r3"));
  EXPECT_THAT(f.Send("openURLsFromWorkstation", R"(["team/alpha"])"),
              HasSubstr("the organization forbids it"));
  const State whole = URLOpensTestPeer::Whole(*f.app);
  EXPECT_EQ(whole.ActionError, "Couldn't open URLs from team/alpha: the organization forbids it");
  EXPECT_EQ(whole.ActionClass, "error");
  EXPECT_FALSE(URLOpensTestPeer::Busy(*f.app, "urlopen-all:team/alpha"));
}

TEST(URLOpensTest, OpenAllRunsItsArgvDropsTheWorkstationsRowsAndSaysSo) {
  URLOpensFixture f;
  ShowWaiting(f);
  EXPECT_EQ(f.Send("openURLsFromWorkstation", R"(["team/alpha"])"), "true,true");
  // The label is split at the slash: "team/alpha" becomes the name alpha and the namespace team,
  // which goes after -n.
  EXPECT_THAT(Writes(f.tool), ElementsAre(Argv{"urlopenrules", "open-all", "alpha", "-n", "team"}));
  // r1 and r2 are collected from the page by their workstation and dropped together, without
  // waiting for another queue read.
  EXPECT_THAT(IDs(f.Page().Queue), ElementsAre("r3"));
  const State whole = URLOpensTestPeer::Whole(*f.app);
  EXPECT_EQ(whole.ActionError,
            "Opened a 60-second window for team/alpha. Organization and namespace limits still "
            "apply.");
  // The notice uses the same field as failures, so the class is what tells the page that this is
  // not an error.
  EXPECT_EQ(whole.ActionClass, "info");
}

TEST(URLOpensTest, DefaultChangeStaysBusyUntilTheRuleRead) {
  URLOpensFixture f;
  f.SetRules(R"([{"metadata":{"name":"default"},"spec":{"rules":[{"action":"open"}]}}])");
  // The daemon was not marked as running in this test: unlike the queue, the rule sets are read
  // whatever its verdict.
  EXPECT_EQ(f.Send("readURLOpenRules"), "true,true");
  URLOpens page = f.Page();
  EXPECT_TRUE(page.RuleSetsLoaded);
  EXPECT_EQ(page.Default.Value, "open");
  EXPECT_EQ(page.QueueHintLink, "Open Settings");
  EXPECT_THAT(page.QueueHint, HasSubstr("Set \"When a workstation opens a URL\" to Queue"));

  // The tool takes the change; the rule read after it is held, and the
  // busy mark with it.
  f.tool.On(qmtest::Match::Prefix({"urlopenrules", "default"}), {});
  // The held command prints the file after the gate opens, so the read picks up the new rule set
  // even though it is written after the hold.
  f.Hold("rules.json");
  f.SetRules(R"([{"metadata":{"name":"default"},"spec":{"rules":[{"action":"queue"}]}}])");
  // The call above made the first rule read, so the count of 2 awaited below means the tool has
  // taken the change and the read after it is in flight.
  std::thread change([&] { EXPECT_EQ(f.Send("setURLOpenDefault", R"(["queue"])"), "true,true"); });
  while (f.Reads(kRulesRead) < 2) ASSERT_TRUE(base::Context().Wait(5ms));
  EXPECT_TRUE(f.Page().DefaultBusy);
  // The default has one busy key for every action, so a change to another value is kept out too.
  // The list of writes below shows that "ignore" did not reach the tool.
  EXPECT_THAT(f.Send("setURLOpenDefault", R"(["ignore"])"),
              HasSubstr("the default action is already being changed"));
  f.Release("rules.json");
  change.join();
  page = f.Page();
  EXPECT_FALSE(page.DefaultBusy);
  EXPECT_EQ(page.Default.Value, "queue");
  EXPECT_EQ(page.QueueHint, "") << "no hint once the default queues";
  EXPECT_THAT(Writes(f.tool), ElementsAre(Argv{"urlopenrules", "default", "queue"}));

  // A failed rule read keeps the last rule sets.
  f.SetRules("");
  URLOpensTestPeer::RefreshRules(*f.app);
  page = f.Page();
  EXPECT_EQ(page.Default.Value, "queue");
  EXPECT_EQ(page.RuleSetsError, "the list could not be read");
}

TEST(URLOpensTest, ADefaultChangeTheToolRefusesIsAnActionError) {
  URLOpensFixture f;
  f.tool.On(qmtest::Match::Prefix({"urlopenrules", "default"}),
            {.err = "not allowed by your organization\n", .exit_code = 3});
  // "ignore" is an allowed action and passes the check that stopped "launch", so this refusal
  // comes from the tool's exit code.
  EXPECT_THAT(f.Send("setURLOpenDefault", R"(["ignore"])"),
              HasSubstr("not allowed by your organization"));
  EXPECT_EQ(URLOpensTestPeer::Whole(*f.app).ActionError,
            "Couldn't change the default action: not allowed by your organization");
  EXPECT_FALSE(f.Page().DefaultBusy);
  // The rules are read before the result is checked, so a refused change also leaves the page with
  // what the tool now reports.
  EXPECT_EQ(f.Reads(kRulesRead), 1) << "the rules are read after any change";
}

}  // namespace
}  // namespace qm::bridge
