/*
 * Checks the session verb functions against hand-built session objects and a fixed current time.
 * The Session fixture fills the spec and status JSON, the function under test reads it, and the
 * outcome is compared with the exact sentence a user would see. Most tests walk a table of cases
 * and go on after a mismatch, so one run can report several failing rows. The tests share only
 * constants and can run in any order. Because wording is compared literally, a changed sentence in
 * the library has to be changed here too.
 */
#include "internal/agentsession/sessionverb/sessionverb.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/gotext/rfc3339.h"

namespace qm::sessionverb {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::minutes;

// Ages in the tests are measured back from this instant, so results do not depend on the real
// clock. The text has to be valid RFC 3339, because the parse result is dereferenced at once.
const base::NanoTime kNow = *base::ParseRFC3339("2026-03-01T12:00:00Z");

// The argument is an age: At(hours(2)) gives the text for 10:00 on the same day as kNow.
std::string At(std::chrono::nanoseconds before_now) { return base::FormatRFC3339(kNow - before_now); }

// A session object built key by key.
class Session {
 public:
  // Both maps start as empty objects rather than null, because ReadStatus returns an all-default
  // record for a status that is not an object. The name set here turns up in the expected resume
  // commands.
  Session() {
    o_.Kind = "AgentSession";
    o_.Metadata.Name = "fix-bug";
    o_.Spec = json::object();
    o_.Status = json::object();
  }
  // Setters return the fixture so that calls can be chained.
  Session& Spec(const std::string& key, json value) {
    o_.Spec[key] = std::move(value);
    return *this;
  }
  // Setting a key again replaces its value. The start-deadline case relies on this when it turns
  // the "Stopped" phase from closed() into "Pending".
  Session& Status(const std::string& key, json value) {
    o_.Status[key] = std::move(value);
    return *this;
  }
  Session& Step(const std::string& phase, const std::string& route, int attempts,
                const std::string& conversation, int last_run = 1) {
    // On the first call "steps" does not exist yet: indexing creates it as null, and push_back
    // turns null into an array. Later calls append, so the order of the calls is the order of the
    // steps.
    o_.Status["steps"].push_back({{"phase", phase},
                                  {"stopRoute", route},
                                  {"attempts", attempts},
                                  {"agentSessionID", conversation},
                                  {"lastRun", last_run}});
    return *this;
  }
  Session& Name(std::string name) {
    o_.Metadata.Name = std::move(name);
    return *this;
  }
  // Ended on a bound, spawned by a scheduled session, last active `ago`.
  Session& EndedScheduled(std::string bound, std::chrono::nanoseconds ago) {
    // The scheduled session's UID is what gives a session with no declared window the default one
    // of 72h. The last activity is the moment that window is counted from. The phase is left for
    // the caller to set.
    return Status("endedBy", std::move(bound))
        .Status("cronAgentSessionUID", "cron-1")
        .Status("lastActivity", At(ago));
  }
  // The implicit conversion lets a chain of setters initialise an api::Object field directly. The
  // field receives a copy, so it outlives the temporary fixture.
  operator const api::Object&() const { return o_; }  // NOLINT: a fixture reads as its object

 private:
  api::Object o_;
};

const std::string kNeither = "neither stop nor done was requested for it";
// Starts with a comma because it is joined to the clause that names the bound, such as
// kBoundStopped.
const std::string kNoWayBack =
    ", so nothing here brings its agent back. Start a new session to carry the work on";
const std::string kNoTurns =
    "this session declared spec.takesTurns: false, so nobody is on the other end of it: its "
    "agent produced its output and was never going to be asked for a turn, and resuming does "
    "not undo that declaration. A session no input may be sent to at any phase is not one a "
    "resume brings back. Start a session that takes turns to carry the work on";
const std::string kNoTurnsRestart =
    "this session declared spec.takesTurns: false, so nobody is on the other end of it: its "
    "agent produced its output and was never going to be asked for a turn, and a restart does "
    "not undo that declaration. Start a session that takes turns to carry the work on";
// The resume and restart gates word the same loss differently, hence a second constant for the
// restart.
const std::string kGone =
    "this session's workstation or pool membership is gone for good, so its agent is not "
    "coming back and resuming it cannot start a new run. Start a new session on another "
    "workstation to carry the work on";
const std::string kGoneRestart =
    "this session's workstation or pool membership is gone for good, so its agent is not "
    "coming back and a restart has nothing to replace. Start a new session on another "
    "workstation to carry the work on";
const std::string kNoConversation =
    "this session has no agent conversation captured yet, so a restart has no conversation to "
    "re-enter: stopping its agent would leave nothing to start again, and a restart never runs "
    "its prompt a second time. Wait for the agent's first reply, or start a new session";
const std::string kRestartPending =
    "a restart is in progress. Wait for it to finish (start the workstation if it is "
    "stopped), or stop the session and then mark it done";
const std::string kResumePending =
    "a resume was requested, and this session's workstation has not reported a resumed run";
// Has no closing stop: the stuck sentences and the restart refusal both continue from it.
const std::string kBoundStopped =
    "this session has ended on its declared maxDuration bound, and its phase is Stopped";
const std::string kEndedRestart =
    ", and a restart does not undo what ended it. While its resume window is open, bring it "
    "back with `qm agentsession resume`; after that, start a new session to carry the work on";

struct GateCase {
  std::string name;
  api::Object session;
  Verdict want;
};

// Each permission is derived from its sentence, so a row cannot expect a verdict in which the two
// disagree. The braces fill Verdict by position, so the pairs must stay in the order done, stop,
// resume, restart.
Verdict Want(std::string done, std::string stop, std::string resume, std::string restart) {
  return {done.empty(), done, stop.empty(), stop, resume.empty(), resume, restart.empty(), restart};
}

TEST(PowerGatesAtTest, FirstMatchingRowOfEachTable) {
  const std::string stuck_open =
      kBoundStopped + ", so it is running nothing. Resume it to carry on: qm agentsession resume fix-bug";
  const std::string stuck_closed = kBoundStopped + kNoWayBack;
  // The suggested window is the 73h since the last activity plus 72h of room, which makes 145h.
  const std::string closed_refusal =
      "fix-bug can't be resumed: it ended more than 72h ago, on its maxDuration setting, and a "
      "session that old is not resumed. Start a new session to carry the work on. To resume it "
      "anyway, give it a longer window: qm agentsession resume fix-bug --resume-window 145h.";
  // Ages of 71h and 73h fall on either side of the 72h default window. For the spec flags, absent
  // and false are different: at 73h with neither flag set, resume gives closed_refusal; with only
  // "stopped" false it gives stuck_closed; with both false it gives kNeither joined to
  // stuck_closed. When a verb was already requested and the session is also stuck, the request
  // comes first and the stuck clause follows.
  const std::vector<GateCase> cases = {
      {"fresh", Session(), Want("", "", kNeither, kNoConversation)},
      {"done on request",
       Session().Spec("done", true).Status("phase", "Done").Step("Done", "declared-done", 1, "c1"),
       Want("it is already marked done", "", "", "")},
      {"no turns, failed, neither requested",
       Session().Spec("takesTurns", false).Spec("stopped", false).Spec("done", false)
           .Status("phase", "Failed").Step("Failed", "", 1, "c1"),
       Want(kNoTurns, kNoTurns, kNeither, kNoTurnsRestart)},
      {"no turns, failed", Session().Spec("takesTurns", false).Status("phase", "Failed"),
       Want(kNoTurns, kNoTurns, kNoTurns, kNoTurnsRestart)},
      {"ended inside the default window",
       Session().EndedScheduled("maxDuration", hours(71)).Status("phase", "Stopped"),
       Want(stuck_open, stuck_open, "", kBoundStopped + kEndedRestart)},
      {"ended past the default window",
       Session().EndedScheduled("maxDuration", hours(73)).Status("phase", "Stopped"),
       Want(stuck_closed, stuck_closed, closed_refusal, kBoundStopped + kEndedRestart)},
      {"done and stuck",
       Session().Spec("done", true).EndedScheduled("maxDuration", hours(73)).Status("phase", "Stopped"),
       Want("it is already marked done, " + stuck_closed, stuck_closed, closed_refusal,
            kBoundStopped + kEndedRestart)},
      {"stopped and stuck",
       Session().Spec("stopped", true).EndedScheduled("maxDuration", hours(73)).Status("phase", "Stopped"),
       Want(stuck_closed, "a stop was already requested for it, " + stuck_closed, closed_refusal,
            kBoundStopped + kEndedRestart)},
      {"window closed, neither requested",
       Session().Spec("stopped", false).Spec("done", false)
           .EndedScheduled("maxDuration", hours(73)).Status("phase", "Stopped"),
       Want(stuck_closed, stuck_closed, kNeither + ", " + stuck_closed, kBoundStopped + kEndedRestart)},
      {"window closed, one cleared",
       Session().Spec("stopped", false).EndedScheduled("maxDuration", hours(73)).Status("phase", "Stopped"),
       Want(stuck_closed, stuck_closed, stuck_closed, kBoundStopped + kEndedRestart)},
      {"rested for good, neither requested",
       Session().Spec("stopped", false).Spec("done", false).Status("phase", "Stopped")
           .Step("Stopped", "workstation-removed", 1, "c1"),
       Want("", "", kNeither + ", " + kGone, kGoneRestart)},
      {"rested for good", Session().Status("phase", "Stopped").Step("Stopped", "pool-lease-failed", 1, "c1"),
       Want("", "", kGone, kGoneRestart)},
      {"member lease ended while running",
       Session().Status("phase", "Running").Step("Running", "member-lease-ended", 1, "c1"),
       Want("", "", kGone, kGoneRestart)},
      {"stopped on request", Session().Spec("stopped", true).Status("phase", "Stopped")
           .Step("Stopped", "declared-stop", 1, "c1"),
       Want("", "a stop was already requested for it", "", "")},
      {"stop waits for the workstation",
       Session().Status("phase", "Stopped").Step("Stopped", "declared-stop", 1, "c1"),
       Want("", "", kResumePending, "")},
      {"restart asked and not carried out",
       Session().Spec("restartNonce", "n2").Status("restartNonce", "n1").Status("phase", "Running")
           .Status("agentSessionID", "c1"),
       Want(kRestartPending, "", kNeither, "")},
      {"restart carried out",
       Session().Spec("restartNonce", "n2").Status("restartNonce", "n2").Status("phase", "Running")
           .Status("agentSessionID", "c1"),
       Want("", "", kNeither, "")},
  };
  for (const GateCase& c : cases) {
    // Comparing the whole Verdict means that a row also fails when a gate it was not written for
    // changes. The row's name is printed because the sentences alone may not identify it.
    EXPECT_EQ(PowerGatesAt(c.session, kNow), c.want) << c.name;
  }
}

TEST(PowerGatesAtTest, NoTurnsPastWindowEndsWithNoWayBack) {
  Session s;
  s.Spec("takesTurns", false).EndedScheduled("maxCost", hours(100)).Status("phase", "Failed");
  // Two refusals could apply here. At 100h the window is closed, yet the answer is neither the
  // no-turns sentence nor the offer of a longer window: a session that takes no turns gains
  // nothing from being resumed.
  EXPECT_EQ(PowerGatesAt(s, kNow).ResumeWhy,
            "this session has ended on its declared maxCost bound, and its phase is Failed" + kNoWayBack);
}

TEST(PowerGatesAtTest, ConversationIsThatOfTheLatestRun) {
  // The later run's step has no conversation yet: a restart has nothing to re-enter.
  Session s;
  // Run 3 outranks run 2, so the conversation "c1" of the earlier run must not be used as a
  // fallback.
  s.Status("phase", "Running").Step("Running", "", 1, "c1", 2).Step("Running", "", 1, "", 3);
  EXPECT_EQ(PowerGatesAt(s, kNow).RestartWhy, kNoConversation);
  Session tie;
  // Both steps carry run 2. The restart is admitted, so the empty conversation of the first step
  // must not settle the tie.
  tie.Status("phase", "Running").Step("Running", "", 1, "", 2).Step("Running", "", 1, "c2", 2);
  EXPECT_TRUE(PowerGatesAt(tie, kNow).CanRestart);
}

// Holds the full command expected at the end of the resume refusal, flags included.
struct CeilingCase {
  std::string name;
  api::Object session;
  std::string command;
};

TEST(ResumeWindowRefusalTest, CeilingFlagsAndSuggestedWindow) {
  // Builds a session that is past its window whatever the bound: it declares 1h and was last
  // active 2h ago. The suggested window is therefore 2h plus 72h, the 74h found in each expected
  // command.
  auto closed = [](std::string bound) {
    Session s;
    s.Spec("lifecycle", {{"resumeWindow", "1h"}})
        .Status("endedBy", std::move(bound))
        .Status("phase", "Stopped")
        .Status("lastActivity", At(hours(2)));
    return s;
  };
  const std::string base = "qm agentsession resume fix-bug";
  // A ceiling flag is expected only where the ceiling is known to be reached, and it offers about
  // twice what was used. A cost of 5.3 doubles to 10.6 and is shown as 11. Accumulated 90m plus
  // 40m of the current run is 130m, doubled to 4h20m0s. A start 3h ago gives 6h, but not once a
  // step has 2 attempts. A passed start deadline moves to 24h from now. Seven auto resumes exceed
  // the default of 5 and give 14, provided a lifecycle record exists, even an empty one.
  const std::vector<CeilingCase> cases = {
      {"no ceiling", closed("maxCost"), base + " --resume-window 74h"},
      {"cost over its cap",
       closed("maxCost").Status("lifecycle", {{"maxCost", 5}}).Status("cost", {{"usd", 5.3}}),
       base + " --max-cost 11 --resume-window 74h"},
      {"cost under its cap",
       closed("maxCost").Status("lifecycle", {{"maxCost", 6}}).Status("cost", {{"usd", 5.3}}),
       base + " --resume-window 74h"},
      {"run time over its cap",
       closed("maxDuration").Status("lifecycle", {{"maxDuration", "2h"}})
           .Status("runTime", {{"accumulated", "90m"}, {"since", At(minutes(40))}}),
       base + " --max-duration 4h20m0s --resume-window 74h"},
      {"run time from the start",
       closed("maxDuration").Status("lifecycle", {{"maxDuration", "1h"}}).Status("startedAt", At(hours(3))),
       base + " --max-duration 6h --resume-window 74h"},
      {"a resumed session's run time is not known to be spent",
       closed("maxDuration").Status("lifecycle", {{"maxDuration", "1h"}}).Status("startedAt", At(hours(3)))
           .Step("Stopped", "", 2, "c1"),
       base + " --resume-window 74h"},
      {"start deadline passed before any run",
       closed("startDeadline").Status("phase", "Pending")
           .Status("lifecycle", {{"startDeadline", At(hours(1))}}),
       base + " --start-deadline 2026-03-02T12:00:00Z --resume-window 74h"},
      {"auto resumes used up",
       closed("maxAutoResumes").Status("lifecycle", json::object()).Status("autoResume", {{"count", 7}}),
       base + " --max-auto-resumes 14 --resume-window 74h"},
      {"auto resumes need the lifecycle record",
       closed("maxAutoResumes").Status("autoResume", {{"count", 7}}), base + " --resume-window 74h"},
  };
  for (const CeilingCase& c : cases) {
    std::string why = PowerGatesAt(c.session, kNow).ResumeWhy;
    // Only the tail is compared, because the start of the sentence varies with the bound. The
    // final stop is included so that an unexpected extra flag after the window would be noticed.
    EXPECT_TRUE(why.ends_with("give it a longer window: " + c.command + ".")) << c.name << ": " << why;
  }
}

TEST(ResumeWindowRefusalTest, SessionWithoutWindow) {
  Session s;
  // With neither a declared window nor a scheduled session behind it, the session gets no default
  // window, so the refusal asks for one. The suggestion is 24h plus 72h, written as 4d.
  s.Status("endedBy", "maxCost").Status("phase", "Stopped").Status("lastActivity", At(hours(24)));
  EXPECT_EQ(PowerGatesAt(s, kNow).ResumeWhy,
            "fix-bug can't be resumed: it ended on its maxCost setting, and it declares no resume "
            "window. To resume it, give it one: qm agentsession resume fix-bug --resume-window 4d.");
  // Given no command, this refusal builds one itself with a window of 3d.
  EXPECT_EQ(ResumeWindowMissingRefusal("", "maxCost", ""),
            "this session can't be resumed: it ended on its maxCost setting, and it declares no "
            "resume window. To resume it, give it one: qm agentsession resume this session "
            "--resume-window 3d.");
  // Given no command, this refusal instead leaves out the closing offer to resume with a longer
  // window.
  EXPECT_EQ(ResumeWindowClosedRefusal("", "maxCost", "2h", ""),
            "this session can't be resumed: it ended more than 2h ago, on its maxCost setting, and "
            "a session that old is not resumed. Start a new session to carry the work on.");
  // An empty name is replaced by a placeholder, so the command still shows where the name belongs.
  EXPECT_EQ(ResumeCommand("", std::vector<std::string>{"--a", "1"}), "qm agentsession resume <name> --a 1");
}

TEST(ResumeWindowTest, DeclaredWindowWinsAndAnchorFallsBackToCreation) {
  Session s;
  s.Spec("lifecycle", {{"resumeWindow", "2d"}}).Status("endedBy", "maxCost").Status("phase", "Stopped");
  // Works on a copy of the object because the fixture has no setter for the creation time.
  api::Object o = s;
  // There is no last activity, so the window is counted from creation. The declared 2d is 48h: 47h
  // is still inside it and 49h is past it.
  o.Metadata.CreationTimestamp = kNow - hours(47);
  EXPECT_TRUE(PowerGatesAt(o, kNow).CanResume);
  o.Metadata.CreationTimestamp = kNow - hours(49);
  EXPECT_TRUE(PowerGatesAt(o, kNow).ResumeWhy.starts_with(
      "fix-bug can't be resumed: it ended more than 2d ago"));
  // With no anchor at all the window never closes.
  o.Metadata.CreationTimestamp.reset();
  EXPECT_TRUE(PowerGatesAt(o, kNow).CanResume);
  // A window too long to add to the anchor stays open rather than wrapping.
  Session huge;
  // 106751 days just fits a signed 64-bit count of nanoseconds, whose limit is about 106751.99
  // days, so adding it to a present-day time would overflow.
  huge.Spec("lifecycle", {{"resumeWindow", "106751d"}}).Status("endedBy", "maxCost")
      .Status("lastActivity", At(hours(1)));
  EXPECT_TRUE(PowerGatesAt(huge, kNow).CanResume);
}

TEST(ResumeWindowTest, StuckSentenceWithEmptyNameEndsInResume) {
  EXPECT_EQ(ResumeInWindowSuffix(""), ", so it is running nothing. Resume it to carry on: qm agentsession resume");
  EXPECT_EQ(EndedOnBound("maxCost", ""), "this session has ended on its declared maxCost bound");
}

TEST(ResumeWritesRestartNonceTest, Rules) {
  struct Case {
    std::string name;
    api::Object session;
    std::string carried;
    bool want;
  };
  // Two conditions show in the rows: the session has a conversation to re-enter, and any window on
  // its end is still open. The two rows at 80h differ only in the carried window: 72h has passed,
  // but 4d is 96h and covers it. The running session has a conversation yet needs no nonce, since
  // nothing has stopped it.
  const std::vector<Case> cases = {
      {"stopped with a conversation",
       Session().Spec("stopped", true).Status("phase", "Stopped").Step("Stopped", "declared-stop", 1, "c1"),
       "", true},
      {"stopped with no conversation", Session().Spec("stopped", true).Status("phase", "Stopped"), "", false},
      {"ended inside its window",
       Session().EndedScheduled("maxCost", hours(1)).Status("phase", "Stopped").Step("Stopped", "", 1, "c1"),
       "", true},
      {"ended past its window",
       Session().EndedScheduled("maxCost", hours(80)).Status("phase", "Stopped").Step("Stopped", "", 1, "c1"),
       "", false},
      {"ended past its window, a longer one carried",
       Session().EndedScheduled("maxCost", hours(80)).Status("phase", "Stopped").Step("Stopped", "", 1, "c1"),
       "4d", true},
      {"running, nothing asked", Session().Status("phase", "Running").Status("agentSessionID", "c1"), "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResumeWritesRestartNonceWith(c.session, kNow, c.carried), c.want) << c.name;
  }
}

TEST(PendingSentencesTest, RestAndResume) {
  Session waiting;
  waiting.Spec("stopped", true).Status("phase", "Running").Status("declaredRestWaitSince", At(minutes(1)));
  EXPECT_EQ(RestAlreadyFor(waiting),
            "A stop or done was requested, and this session is waiting for its workstation to stop the agent");
  // The copy differs only in the bound it ended on, so that alone must silence the waiting
  // sentence.
  Session ended = waiting;
  ended.Status("endedBy", "maxCost");
  EXPECT_EQ(RestAlreadyFor(ended), "");
  Session pending;
  // The last step rested on a declared done, but the spec no longer asks for done. That mismatch
  // is how a requested but unreported resume is recognised.
  pending.Status("phase", "Done").Step("Done", "declared-done", 1, "c1");
  EXPECT_EQ(ResumeAlreadyFor(pending), kResumePending);
  Session no_conversation;
  // The same state without a conversation gives no sentence, so the conversation is part of the
  // condition.
  no_conversation.Status("phase", "Done").Step("Done", "declared-done", 1, "");
  EXPECT_EQ(ResumeAlreadyFor(no_conversation), "");
}

TEST(StatusTest, ReadLenientlyFieldByField) {
  Session s;
  // Each bad value sits beside a good one, to show that a failed read stays confined to its own
  // field. The steps array mixes an object with the number 3, and only the object may become a
  // step.
  s.Status("phase", 7)
      .Status("endedBy", "maxCost")
      .Status("lastActivity", "yesterday")
      .Status("lifecycle", "not a map")
      .Status("cost", {{"usd", 2.5}})
      .Status("steps", {{{"phase", "Running"}, {"attempts", "two"}, {"lastRun", -4}}, 3});
  Status st = ReadStatus(s);
  EXPECT_EQ(st.Phase, "");
  EXPECT_EQ(st.EndedBy, "maxCost");
  EXPECT_FALSE(st.LastActivity);
  EXPECT_FALSE(st.Lifecycle);
  // This must stop the test on failure, because the next line dereferences the value; the size
  // check on the steps guards the indexing in the same way.
  ASSERT_TRUE(st.Cost);
  EXPECT_EQ(st.Cost->USD, 2.5);
  ASSERT_EQ(st.Steps.size(), 1u);
  EXPECT_EQ(st.Steps[0].Phase, "Running");
  EXPECT_EQ(st.Steps[0].Attempts, 0);
  // A negative run number reads as 0 and must not wrap to a huge unsigned value.
  EXPECT_EQ(st.Steps[0].LastRun, 0u);
  api::Object no_status;
  // A status that is an array, not a map, must yield the default record without an error.
  no_status.Status = json::array();
  EXPECT_EQ(ReadStatus(no_status).Steps.size(), 0u);
}

TEST(WindowTextTest, FormatAndSuggest) {
  // Whole days are written in days, other whole hours in hours, and the rest in hours, minutes and
  // seconds without leading zero units. So 48h becomes 2d while 25h stays 25h, and the fraction in
  // 10.4 seconds disappears.
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> formats = {
      {hours(48), "2d"}, {hours(96), "4d"}, {hours(25), "25h"}, {hours(78), "78h"},
      {minutes(90), "1h30m0s"}, {minutes(45), "45m0s"}, {std::chrono::seconds(10), "10s"},
      {std::chrono::milliseconds(10400), "10s"}};
  for (const auto& [d, want] : formats) EXPECT_EQ(FormatWindow(d), want) << want;
  // An age of 5h30m counts as 6h, and 72h more gives 78h.
  EXPECT_EQ(SuggestedResumeWindow(kNow - hours(5) - minutes(30), kNow), "78h");
  EXPECT_EQ(SuggestedResumeWindow(kNow - hours(24), kNow), "4d");
  // A zero anchor means the age is unknown, and an anchor in the future has no age; both leave
  // just the 72h, written as 3d.
  EXPECT_EQ(SuggestedResumeWindow(base::NanoTime{}, kNow), "3d");
  EXPECT_EQ(SuggestedResumeWindow(kNow + hours(2), kNow), "3d");
}

TEST(GeneratedNameTest, StemRules) {
  const std::string suffix = "0a1b2c3d";
  struct Case {
    std::string anchor;
    std::string want;
  };
  // With 8 digits and a hyphen, 253 bytes leave 244 for the stem. In the fourth case the cut at
  // 244 lands just after a hyphen, which must then go too, so trimming has to follow the cut. A
  // stem trimmed to nothing leaves the bare suffix with no hyphen before it.
  const std::vector<Case> cases = {
      {"ws-1", "ws-1-0a1b2c3d"},
      {std::string(260, 'a'), std::string(244, 'a') + "-" + suffix},
      {"build.-.-", "build-0a1b2c3d"},
      {std::string(243, 'a') + "-.xyz", std::string(243, 'a') + "-" + suffix},
      {"-..-.", suffix},
      {"", suffix},
  };
  for (const Case& c : cases) EXPECT_EQ(GeneratedName(c.anchor, suffix), c.want) << c.anchor;
  EXPECT_EQ(GeneratedName(std::string(260, 'a'), suffix).size(), NameMaxLen);
  // A suffix of 300 bytes leaves no room for a stem and comes back uncut.
  EXPECT_EQ(GeneratedName("ws", std::string(300, 'f')), std::string(300, 'f'));
}

TEST(GeneratedNameTest, SuffixAndCollisions) {
  auto a = NameSuffix();
  auto b = NameSuffix();
  // Both results must hold a value before they are dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 8u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two draws of 4 random bytes could match by chance, but with uniform bytes that happens about
  // once in 4 billion runs.
  EXPECT_NE(*a, *b);

  // Attempts count from 1 and NameAttempts is 5, so a collision on attempt 4 allows one more draw,
  // while 5 and above report exhaustion. "Conflict" is not a name collision and sets neither flag.
  EXPECT_EQ(Redraw(4, "AlreadyExists"), (RedrawDecision{true, false}));
  EXPECT_EQ(Redraw(1, "BeingDeleted"), (RedrawDecision{true, false}));
  EXPECT_EQ(Redraw(5, "AlreadyExists"), (RedrawDecision{false, true}));
  EXPECT_EQ(Redraw(6, "BeingDeleted"), (RedrawDecision{false, true}));
  EXPECT_EQ(Redraw(1, "Conflict"), (RedrawDecision{}));

  // The quotes inside the workstation name must come out escaped.
  EXPECT_EQ(NameExhausted("ws \"1\"", "give the session a name").Text(),
            "could not generate a free session name for workstation \"ws \\\"1\\\"\": 5 names built "
            "from it were already taken. Check whether something is creating sessions in a loop, "
            "or give the session a name");
}

TEST(SmallSentencesTest, ReplacedDisplayNameAnswered) {
  // The last entry is a verb the function does not list, which must pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> verbs = {
      {"done", "marked done"}, {"stop", "stopped"}, {"delete", "deleted"}, {"resume", "resumed"},
      {"restart", "restarted"}, {"set-display-name", "given a new display name"}, {"poke", "poke"}};
  for (const auto& [verb, words] : verbs) {
    EXPECT_EQ(ReplacedRefusal(verb),
              "this session was replaced before it could be " + words + "; reopen it from the session list.");
  }
  EXPECT_EQ(DisplayNameMoved(""), "display name cleared");
  EXPECT_EQ(DisplayNameMoved("Fix"), "display name set");
  // The largest number is deliberately the middle one, and smaller than the relay value of 100, so
  // picking the wrong source would show.
  InputOutcome outcome{7, 9, 3, "", std::nullopt};
  EXPECT_EQ(AnsweredThrough(&outcome, 100), 9);
  EXPECT_EQ(AnsweredThrough(nullptr, 100), 100);
}

}  // namespace
}  // namespace qm::sessionverb
