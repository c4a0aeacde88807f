/*
 * Checks the text, the output stream and the failure flag that Compose picks for a Target. The
 * table fills in fields of several branches at once to show which one wins. The last test builds
 * its Target from the real helpers instead, going from the spec edit through AppliedChange,
 * ForVerb and StuckOn to the printed line.
 */
#include "internal/workstation/powerreport/compose.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/workstation/powerreport/applied_change.h"
#include "internal/workstation/powerreport/reading.h"
#include "internal/workstation/powerreport/spec_edits.h"
#include "internal/workstation/powerreport/test_objects.h"

namespace qm::powerreport {
namespace {

// Fills in only the object's identity; the remaining fields keep their defaults, which by
// themselves describe an unchanged object with no reason given.
Target target(std::string verb) {
  return Target{
      .Kind = "workstation", .Verb = std::move(verb), .Namespace = "alice", .Name = "dev"};
}

TEST(ComposeTest, FirstRuleThatAppliesWins) {
  struct Case {
    std::string name;
    Target t;
    Lines want;
  };
  std::vector<Case> cases;
  {
    Target t = target("start");
    // The second error is the cause of the first, and the expected line shows both, joined by a
    // colon.
    t.Err = base::Error("request conflict", base::Error("the object was modified"));
    t.Refusal = "held";
    t.Moved = true;
    t.MovedLine = "is starting";
    cases.push_back({"error beats everything",
                     t,
                     {.Stderr = {"workstation start alice/dev: request conflict: the object was "
                                 "modified"},
                      .Failed = true}});
  }
  {
    Target t = target("restart");
    t.Refusal = "its recorded provider is unavailable; see `qm status`";
    t.Moved = true;
    t.MovedLine = "is restarting";
    cases.push_back({"refusal beats a change",
                     t,
                     {.Stderr = {"workstation restart alice/dev: its recorded provider is "
                                 "unavailable; see `qm status`"},
                      .Failed = true}});
  }
  {
    Target t = target("start");
    t.Moved = true;
    t.MovedLine = "is starting";
    // Already and Stuck belong to the branches for an unchanged object, so neither may appear once
    // Moved is set.
    t.Already = "it is not stopped";
    t.Stuck = "ignored";
    cases.push_back({"moved", t, {.Stdout = "workstation alice/dev is starting"}});
  }
  {
    Target t = target("stop");
    t.Moved = true;
    t.MovedLine = "is stopping";
    // Device stays empty here, so the line speaks of the device without a name; the next case sets
    // it and expects the name between commas.
    t.DeviceAway = true;
    cases.push_back({"moved, device away",
                     t,
                     {.Stdout = "workstation alice/dev is stopping",
                      .Stderr = {"workstation alice/dev: its device is not active. The change "
                                 "takes effect once that device is back."}}});
  }
  {
    Target t = target("stop");
    t.Moved = true;
    t.MovedLine = "is stopping";
    t.DeviceAway = true;
    t.Device = "laptop";
    cases.push_back({"moved, named device away",
                     t,
                     {.Stdout = "workstation alice/dev is stopping",
                      .Stderr = {"workstation alice/dev: its device, laptop, is not active. The "
                                 "change takes effect once that device is back."}}});
  }
  {
    Target t = target("restart");
    t.Already = "this restart was already requested";
    // Compose joins Already and Stuck with a comma on standard error, while Failed stays false and
    // Stdout stays empty.
    t.Stuck = "it is Failed and this command did not retry it; fix it";
    cases.push_back({"stuck is not a failure",
                     t,
                     {.Stderr = {"workstation alice/dev unchanged: this restart was already "
                                 "requested, it is Failed and this command did not retry it; "
                                 "fix it"}}});
  }
  {
    Target t = target("start");
    t.Already = "it is not stopped";
    // Nothing moved, so the device being away must add no line.
    t.DeviceAway = true;
    cases.push_back(
        {"already done", t, {.Stdout = "workstation alice/dev unchanged: it is not stopped"}});
  }
  {
    Target t{.Kind = "agentsession", .Verb = "archive", .Namespace = "alice", .Name = "s1"};
    t.Moved = true;
    t.MovedLine = "is archived";
    cases.push_back({"other kinds", t, {.Stdout = "agentsession alice/s1 is archived"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole Lines value, so a stray line or a wrong Failed flag fails the case even
    // where want leaves that field at its default.
    EXPECT_EQ(Compose(c.t), c.want);
  }
}

// A stop of a workstation already stopped by request: the write sends the
// same spec, the daemon answers with a newer version of the same object,
// and the user reads that the stop was already requested.
TEST(ComposeTest, RepeatedStopIsReportedUnchanged) {
  // rv goes into resourceVersion and observedGeneration, so two versions differ only in fields
  // that StripServerManaged removes.
  auto version = [](const std::string& rv) {
    return Obj(R"({"apiVersion":"workstations.quarrymint.dev/v1","kind":"Workstation",)"
               R"("metadata":{"namespace":"alice","name":"dev","resourceVersion":")" +
               rv +
               R"("},"spec":{"stopped":true,"diskGiB":100},)"
               R"("status":{"phase":"Stopped","stopCause":"Requested","observedGeneration":)" +
               rv + "}}");
  };
  api::Object obj = version("7");
  // The copy has to be taken before StopSpec, which edits the spec in place; otherwise there would
  // be no earlier state to compare with.
  const api::Object before = api::DeepCopy(obj);
  StopSpec(obj.Spec);
  StopIntent(&before, obj.Spec);
  // For a workstation already stopped, the two edits together must leave the spec as it was, or
  // the repeated stop would send a change.
  EXPECT_EQ(obj.Spec, before.Spec);

  const api::Object written = version("8");
  const Reading reading = ForVerb("stop");
  Target t = target("stop");
  t.Moved = AppliedChange(&before, &written, {}, {});
  EXPECT_FALSE(t.Moved);
  t.Already = reading.Already;
  // This must come back empty for a workstation in phase Stopped; any text here would move the
  // line to standard error and add a reason to it.
  t.Stuck = StuckOn(reading, &written);
  EXPECT_EQ(
      Compose(t),
      (Lines{.Stdout = "workstation alice/dev unchanged: a stop was already requested for it"}));
}

}  // namespace
}  // namespace qm::powerreport
