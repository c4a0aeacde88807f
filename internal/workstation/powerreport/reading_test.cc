/*
 * Checks the classification of failure reasons and the sentences built on it, using small objects
 * parsed from JSON. The first test covers ClassifyFailed and its predicates alone. The Reading
 * tests then go through ForVerb, StuckOn and HeldOn as a power write does, and the last two call
 * HeldSentence, StartHeldSentence and UpAndDialable directly. Expected sentences are spelled out
 * here rather than taken from the code, so a change of wording has to be made in both places.
 */
#include "internal/workstation/powerreport/reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/workstation/powerreport/failed.h"
#include "internal/workstation/powerreport/test_objects.h"
#include "pkg/api/domain.h"

namespace qm::powerreport {
namespace {

// The two lead-ins must stay distinct prefixes, because StuckSentencePerVerbAndReason swaps one
// for the other to derive its second expectation.
const std::string kStuck = "it is Failed and this command did not retry it; ";
const std::string kStuckNoWrite = "it is Failed and nothing is retrying it; ";
const std::string kImmutable =
    "a retry finds the same field that cannot change and fails again; only reverting that "
    "field, or deleting the machine so it is recreated, fixes it (`qm workstation describe` "
    "names the field)";
const std::string kProviderGone = "its recorded provider is unavailable; see `qm status`";

// A Failed workstation with the given Ready reason and, when not empty, an
// Available condition of status False with availableReason.
api::Object failed(const std::string& readyReason, const std::string& availableReason = "") {
  // The reason is pasted into the JSON unescaped, so it must not contain quotes or backslashes. An
  // empty readyReason still writes a Ready condition, with "" as its reason.
  std::string conditions = R"({"type":"Ready","status":"False","reason":")" + readyReason + R"("})";
  if (!availableReason.empty()) {
    conditions += R"(,{"type":"Available","status":"False","reason":")" + availableReason + R"("})";
  }
  // Closes the conditions array, then status, then the object. There is no spec, so the
  // workstation does not read as asked to stop.
  return Obj(R"({"status":{"phase":"Failed","conditions":[)" + conditions + "]}}");
}

TEST(ClassifyFailedTest, ComparesReadyReasonsExactly) {
  struct Case {
    std::string reason;
    FailedRedrive want;
  };
  // One row for each listed reason, then three that must fall through to the default: wrong case,
  // a trailing space and an empty string. The last three guard against matching that folds case or
  // trims.
  const std::vector<Case> cases = {
      {"ProviderUnavailable", FailedRedriveOnItsOwn},
      {"ConfigResolveFailed", FailedRedriveOnItsOwn},
      {"InternalStateUnreadable", FailedRedriveOnItsOwn},
      {"StoppedResolveStuck", FailedRedriveOnItsOwn},
      {"AdoptionRefused", FailedRedriveAdoptForeign},
      {"ImmutableFieldConflict", FailedRedriveEditTheConflict},
      {"AzureScopeConflict", FailedRedriveEditTheConflict},
      {"ProviderMismatch", FailedRedriveProviderMismatch},
      {"CloudIdentityNotMatched", FailedRedriveLabelToMatch},
      {"providerunavailable", FailedRedriveSpecOrConfigEdit},
      {"ProviderUnavailable ", FailedRedriveSpecOrConfigEdit},
      {"", FailedRedriveSpecOrConfigEdit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(ClassifyFailed(c.reason), c.want);
    // Each predicate must be true for exactly the rows of its own class. The conflict, mismatch
    // and default rows therefore expect false from all three.
    EXPECT_EQ(FailedSelfHeals(c.reason), c.want == FailedRedriveOnItsOwn);
    EXPECT_EQ(FailedClearsOnAdoptForeign(c.reason), c.want == FailedRedriveAdoptForeign);
    EXPECT_EQ(FailedClearsOnCloudIdentityMatch(c.reason), c.want == FailedRedriveLabelToMatch);
  }
}

TEST(ReadingTest, StuckSentencePerVerbAndReason) {
  const std::string startRemedy =
      "`qm workstation restart` retries it, and re-applying an unchanged manifest does not";
  const std::string restartRemedy =
      "`qm workstation restart` retries it, and so does re-applying its manifest";
  const std::string stopRemedy = "only an edit to its manifest or its WorkstationConfig retries it";
  struct Case {
    std::string name;
    std::string verb;
    api::Object obj;
    std::string want;
  };
  // The rows cover no failure, the default remedy of each verb, each special class, and finally
  // the hold that overrides them. Take "held, restart": its Ready reason alone would give the
  // immutable sentence, but the CapsuleNeedsPush hold replaces it. The same kind of hold leaves
  // the stop row with its usual remedy.
  const std::vector<Case> cases = {
      {"not failed", "start", Obj(R"({"status":{"phase":"Running"}})"), ""},
      {"failed without a reason", "start", failed(""), kStuck + startRemedy},
      {"restart, unknown reason", "restart", failed("BadImage"), kStuck + restartRemedy},
      {"stop, unknown reason", "stop", failed("BadImage"), kStuck + stopRemedy},
      {"retried on its own", "restart", failed("ProviderUnavailable"), ""},
      {"immutable field", "restart", failed("ImmutableFieldConflict"), kStuck + kImmutable},
      {"immutable field, start", "start", failed("AzureScopeConflict"), kStuck + kImmutable},
      // stop has no immutable remedy of its own.
      {"immutable field, stop", "stop", failed("ImmutableFieldConflict"), kStuck + stopRemedy},
      {"adoption refused", "start", failed("AdoptionRefused"),
       kStuck +
           "taking over the existing machine was refused, and a retry refuses again; set the "
           "annotation " +
           api::DomainKey("adopt-foreign") +
           " to \"true\" to retry (`qm workstation describe` names the machine)"},
      {"provider mismatch", "stop", failed("ProviderMismatch"),
       kStuck +
           "the refusal comes from its requirements and records, not its machine, so deleting "
           "the machine fixes nothing; name the provider its machine is on to keep it, or delete "
           "the workstation and create it again to move it (`qm workstation describe` names it)"},
      {"no cloud identity", "restart", failed("CloudIdentityNotMatched"),
       kStuck +
           "no CloudIdentity selects it, and a retry selects nothing again; label it to match a "
           "CloudIdentity's selector to retry (`qm workstation describe` shows its labels)"},
      // A held workstation says why it is held, without the lead-in.
      {"held, restart", "restart", failed("ImmutableFieldConflict", "CapsuleNeedsPush"),
       kProviderGone},
      {"held, start", "start", failed("BadImage", "ProviderUnavailable"), kProviderGone},
      {"held, stop ignores it", "stop", failed("BadImage", "ProviderUnavailable"),
       kStuck + stopRemedy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The Reading is built anew for each row, and both of its stuck functions are run on the same
    // object.
    const Reading reading = ForVerb(c.verb);
    EXPECT_EQ(StuckOn(reading, &c.obj), c.want);
    std::string noWrite = c.want;
    // Only sentences with a lead-in change: for stop with BadImage, kStuck + stopRemedy becomes
    // kStuckNoWrite + stopRemedy. Empty and held sentences carry no lead-in, so they must be
    // identical from both functions.
    if (noWrite.starts_with(kStuck)) noWrite = kStuckNoWrite + noWrite.substr(kStuck.size());
    // Called directly, without a null guard, which is fine here because the table uses only start,
    // restart and stop, and these all set StuckNoWrite.
    EXPECT_EQ(reading.StuckNoWrite(&c.obj), noWrite);
  }
}

TEST(ReadingTest, AlreadyDoneAndHeldPerVerb) {
  EXPECT_EQ(ForVerb("start").Already, "it is not stopped");
  EXPECT_EQ(ForVerb("restart").Already, "this restart was already requested");
  EXPECT_EQ(ForVerb("stop").Already, "a stop was already requested for it");

  // Up and held at once: the phase is Running and spec is missing, while Available is False with a
  // holding reason. This is the state in which start and restart must answer differently.
  const api::Object heldRunning =
      Obj(R"({"status":{"phase":"Running","conditions":[)"
          R"({"type":"Available","status":"False","reason":"ProviderUnavailable"}]}})");
  // A running workstation is never held from starting, but a restart of it
  // is held all the same.
  EXPECT_EQ(HeldOn(ForVerb("start"), &heldRunning), "");
  EXPECT_EQ(HeldOn(ForVerb("restart"), &heldRunning), kProviderGone);
  EXPECT_EQ(HeldOn(ForVerb("stop"), &heldRunning), "");
  // HeldOn returns "" both for a missing function and for a workstation that is not held, so the
  // missing function is asserted separately.
  EXPECT_FALSE(ForVerb("stop").Held);
}

TEST(ReadingTest, OtherVerbsAndMissingObjectsSayNothing) {
  // "pause" stands for any verb ForVerb does not know.
  const Reading pause = ForVerb("pause");
  EXPECT_EQ(pause.Already, "");
  EXPECT_FALSE(pause.Stuck);
  EXPECT_FALSE(pause.StuckNoWrite);
  EXPECT_FALSE(pause.Held);
  // Both Failed and held, so a known verb such as restart would have a sentence for it. The empty
  // answers below thus come from the missing functions, not from the object.
  const api::Object obj = failed("", "ProviderUnavailable");
  EXPECT_EQ(HeldOn(pause, &obj), "");
  EXPECT_EQ(StuckOn(pause, &obj), "");
  // The reverse case: restart has both functions, and the null object alone makes the answer
  // empty.
  EXPECT_EQ(HeldOn(ForVerb("restart"), nullptr), "");
  EXPECT_EQ(StuckOn(ForVerb("restart"), nullptr), "");
}

TEST(HeldSentenceTest, NamesWhyAWorkstationCannotStart) {
  struct Case {
    std::string name;
    std::string obj;
    std::string held;
    std::string startHeld;
  };
  // The first four rows walk the order of message sources, including a status.message of 7, which
  // is skipped because it is not a string. The next two are not held, one for its status and one
  // for its reason. Only the Reconfiguring row has different answers in held and startHeld. In the
  // last row spec.stopped is true, so the Running phase does not silence the hold.
  const std::vector<Case> cases = {
      {"capsule push, no message",
       R"({"status":{"phase":"Stopped","conditions":[)"
       R"({"type":"Available","status":"False","reason":"CapsuleNeedsPush"}]}})",
       kProviderGone, kProviderGone},
      {"status message says more",
       R"({"status":{"phase":"Stopped","message":"push the capsule first","conditions":[)"
       R"({"type":"Available","status":"False","reason":"CloudPushNotAllowed"}]}})",
       "push the capsule first", "push the capsule first"},
      {"condition message wins",
       R"({"status":{"phase":"Stopped","message":"status says","conditions":[)"
       R"({"type":"Available","status":"False","reason":"StoppedResolveStuck",)"
       R"("message":"condition says"}]}})",
       "condition says", "condition says"},
      {"status message not a string",
       R"({"status":{"phase":"Stopped","message":7,"conditions":[)"
       R"({"type":"Available","status":"False","reason":"ProviderUnavailable"}]}})",
       kProviderGone, kProviderGone},
      {"available is unknown",
       R"({"status":{"phase":"Stopped","conditions":[)"
       R"({"type":"Available","status":"Unknown","reason":"ProviderUnavailable"}]}})",
       "", ""},
      {"other reason",
       R"({"status":{"phase":"Stopped","conditions":[)"
       R"({"type":"Available","status":"False","reason":"Starting"}]}})",
       "", ""},
      {"reconfiguring is up",
       R"({"status":{"phase":"Reconfiguring","conditions":[)"
       R"({"type":"Available","status":"False","reason":"ProviderUnavailable"}]}})",
       kProviderGone, ""},
      {"running but asked to stop is not up",
       R"({"spec":{"stopped":true},"status":{"phase":"Running","conditions":[)"
       R"({"type":"Available","status":"False","reason":"ProviderUnavailable"}]}})",
       kProviderGone, kProviderGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const api::Object obj = Obj(c.obj);
    EXPECT_EQ(HeldSentence(&obj), c.held);
    EXPECT_EQ(StartHeldSentence(&obj), c.startHeld);
  }
  // Null is checked apart from the table, whose rows always parse into an object.
  EXPECT_EQ(HeldSentence(nullptr), "");
  EXPECT_EQ(StartHeldSentence(nullptr), "");
}

TEST(UpAndDialableTest, RunningAndNotAskedToStop) {
  struct Case {
    std::string obj;
    bool want;
  };
  // spec.stopped counts only as a JSON boolean: the string "true" in the third row is not taken as
  // a stop request, so that workstation is still up. Phases compare exactly, so "running" in lower
  // case is not up, and neither is an object without a status.
  const std::vector<Case> cases = {
      {R"({"status":{"phase":"Running"}})", true},
      {R"({"spec":{"stopped":false},"status":{"phase":"Reconfiguring"}})", true},
      {R"({"spec":{"stopped":"true"},"status":{"phase":"Running"}})", true},
      {R"({"spec":{"stopped":true},"status":{"phase":"Running"}})", false},
      {R"({"status":{"phase":"Starting"}})", false},
      {R"({"status":{"phase":"running"}})", false},
      {R"({})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    const api::Object obj = Obj(c.obj);
    EXPECT_EQ(UpAndDialable(&obj), c.want);
  }
  EXPECT_FALSE(UpAndDialable(nullptr));
}

}  // namespace
}  // namespace qm::powerreport
