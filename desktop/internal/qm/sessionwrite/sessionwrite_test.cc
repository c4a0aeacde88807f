/*
 * Checks the new-session form and the session verbs as plain values, with no daemon behind them.
 * The form tests start from one form that passes, change it, and look at the verdict or at the
 * object built from it. The verb tests build a session by hand, run a verb's edits on a copy of
 * its spec and compare what comes out. Most comparisons cover the whole spec, so a key written by
 * mistake fails a test just as a missing one does.
 */
#include "desktop/internal/qm/sessionwrite/sessionwrite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/gotext/rfc3339.h"
#include "base/json/record.h"

namespace qm::sessionwrite {
namespace {

using nlohmann::json;

// The form that each case alters. It passes Check and Targetable as it stands, so a changed
// verdict comes from the case's own edit.
CreateRequest Form() {
  return {.Namespace = "alice", .Workstation = "dev", .UID = "u-1", .Name = "fix"};
}

TEST(CreateRequestTest, Check) {
  struct Case {
    std::string name;
    std::function<void(CreateRequest&)> edit;
    std::string want;
  };
  // An empty want means the form passes. Naming both targets and naming neither give the same
  // sentence, since the rule is exactly one of the two.
  const std::vector<Case> cases = {
      {"workstation", [](CreateRequest&) {}, ""},
      {"pool", [](CreateRequest& r) { r.Workstation.clear(), r.Pool = "p"; }, ""},
      {"no namespace", [](CreateRequest& r) { r.Namespace.clear(); },
       "the session has no namespace"},
      {"both", [](CreateRequest& r) { r.Pool = "p"; }, "choose one workstation or one pool"},
      {"neither", [](CreateRequest& r) { r.Workstation.clear(); },
       "choose one workstation or one pool"},
  };
  for (const Case& c : cases) {
    CreateRequest r = Form();
    c.edit(r);
    auto got = r.Check();
    EXPECT_EQ(got ? "" : got.error().Text(), c.want) << c.name;
  }
}

TEST(CreateRequestTest, Targetable) {
  struct Case {
    std::string name;
    std::function<void(CreateRequest&)> edit;
    bool want;
  };
  // False is not an error: it sends the create to the tool. A cap has to be a finite number above
  // zero with nothing after it, so "5usd" and "inf" fail although a number parser could accept
  // them at least in part. Outer spaces are dropped first, which makes " 2.5 " pass and a blank
  // cap count as none.
  const std::vector<Case> cases = {
      {"plain", [](CreateRequest&) {}, true},
      {"attachments", [](CreateRequest& r) { r.Attachments = {"a.png"}; }, false},
      {"no uid", [](CreateRequest& r) { r.UID.clear(); }, false},
      {"template in the name", [](CreateRequest& r) { r.Name = "fix-${shortHash:8}"; }, false},
      {"template in the prompt", [](CreateRequest& r) { r.Prompt = "see ${shortHash:4}"; }, false},
      {"template in the start rule",
       [](CreateRequest& r) { r.StartWorkstation = "${shortHash:1}"; }, false},
      {"cap of zero", [](CreateRequest& r) { r.MaxCost = "0"; }, false},
      {"cap not a number", [](CreateRequest& r) { r.MaxCost = "five"; }, false},
      {"cap with trailing text", [](CreateRequest& r) { r.MaxCost = "5usd"; }, false},
      {"cap infinite", [](CreateRequest& r) { r.MaxCost = "inf"; }, false},
      {"cap with spaces", [](CreateRequest& r) { r.MaxCost = " 2.5 "; }, true},
      {"blank cap", [](CreateRequest& r) { r.MaxCost = "  "; }, true},
      {"start never", [](CreateRequest& r) { r.StartWorkstation = " Never "; }, true},
      {"start when idle", [](CreateRequest& r) { r.StartWorkstation = "IfIdleStopped"; }, true},
      {"start always", [](CreateRequest& r) { r.StartWorkstation = "Always"; }, false},
  };
  for (const Case& c : cases) {
    CreateRequest r = Form();
    c.edit(r);
    EXPECT_EQ(Targetable(r), c.want) << c.name;
  }
}

// The bare form is compared as encoded text, which also shows that unset fields leave no empty
// keys and that the name comes from the argument ("fix-1"), not from the form ("fix"). In the full
// form the cap " 2.5 " becomes the number 2.5, " Never " loses its spaces, and the attachment
// appears nowhere in the spec.
TEST(CreateRequestTest, ObjectCarriesOnlyWhatIsSet) {
  CreateRequest bare = Form();
  EXPECT_EQ(base::EncodeJSON(Object(bare, "fix-1")),
            R"({"apiVersion":"workstations.quarrymint.dev/v1","kind":"AgentSession",)"
            R"("metadata":{"name":"fix-1","namespace":"alice"},)"
            R"("spec":{"workstationRef":{"name":"dev","uid":"u-1"}}})");

  CreateRequest full = Form();
  full.Workstation.clear();
  full.Pool = "gpu";
  full.Prompt = "fix it";
  full.Workdir = "/src";
  full.Agent = "coder";
  full.Model = "m1";
  full.ModelProvider = "prov";
  full.Effort = "high";
  full.MaxCost = " 2.5 ";
  full.MaxDuration = "2h";
  full.IdleTimeout = "10m";
  full.TranscriptStore = "local";
  full.StartWorkstation = " Never ";
  full.Attachments = {"a.png"};
  EXPECT_EQ(Object(full, "n").Spec, json::parse(R"({"workstationPoolRef":{"name":"gpu","uid":"u-1"},
              "prompt":{"inline":"fix it"},"workdir":"/src","agent":"coder","model":"m1",
              "modelProvider":"prov","modelParams":{"effort":"high"},
              "lifecycle":{"idleTimeout":"10m","maxDuration":"2h","transcriptStore":"local",
                           "maxCost":2.5,"startWorkstation":"Never"}})"));
}

api::Object Session(json spec, json status) {
  api::Object o;
  o.Kind = "AgentSession";
  o.Metadata.Name = "fix";
  o.Spec = std::move(spec);
  o.Status = std::move(status);
  return o;
}

// Applies a verb in two steps: Mutate on a copy of the spec, then Prepare with the session still
// unedited. Prepare may be unset, and calling an empty std::function throws, hence the test before
// the call. The fixed nonce "123" makes a written restartNonce easy to recognise.
json Prepared(const Power& p, const api::Object& before) {
  json spec = before.Spec;
  p.Mutate(spec);
  if (p.Prepare) p.Prepare(before, spec, "123");
  return spec;
}

TEST(PowerTest, ResumeWritesTheNonceOnlyWhenItMustRestart) {
  // One hour before the real clock, since a fixed date would in time fall outside the window that
  // the second session has to be in.
  const std::string recent = base::FormatRFC3339(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
      std::chrono::hours(1));
  json step = {{"phase", "Stopped"}, {"attempts", 1}, {"agentSessionID", "c1"}, {"lastRun", 1}};
  // Stopped and admitting a restart.
  EXPECT_EQ(
      Prepared(Resume(), Session({{"stopped", true}}, {{"phase", "Stopped"}, {"steps", {step}}})),
      json({{"stopped", false}, {"done", false}, {"restartNonce", "123"}}));
  // Ended on a bound, inside its window, with a conversation.
  EXPECT_EQ(Prepared(Resume(), Session(json::object(), {{"phase", "Stopped"},
                                                        {"endedBy", "maxCost"},
                                                        {"cronAgentSessionUID", "c"},
                                                        {"lastActivity", recent},
                                                        {"steps", {step}}})),
            json({{"stopped", false}, {"done", false}, {"restartNonce", "123"}}));
  // Neither stopped, nor done, nor resumable.
  EXPECT_EQ(Prepared(Resume(), Session(json::object(), {{"phase", "Running"}, {"steps", {step}}})),
            json({{"stopped", false}, {"done", false}}));
}

// Restart clears both flags and drops the two reasons but keeps the display name. Stop on an empty
// spec adds its flag and nothing else, so it writes no nonce. An empty display name removes the
// key instead of storing an empty string.
TEST(PowerTest, VerbEdits) {
  api::Object s =
      Session({{"stopped", true}, {"stopReason", "x"}, {"doneReason", "y"}, {"displayName", "a"}},
              json::object());
  EXPECT_EQ(
      Prepared(Restart(), s),
      json({{"stopped", false}, {"done", false}, {"displayName", "a"}, {"restartNonce", "123"}}));
  EXPECT_EQ(Prepared(Done(), s)["done"], true);
  EXPECT_EQ(Prepared(Stop(), Session(json::object(), json::object())), json({{"stopped", true}}));
  EXPECT_FALSE(Prepared(SetDisplayName(""), s).contains("displayName"));
  EXPECT_EQ(Prepared(SetDisplayName("b"), s)["displayName"], "b");
  EXPECT_EQ(SetDisplayName("").Moved, "display name cleared");
  EXPECT_EQ(SetDisplayName("").Already, "it already has no display name");
  EXPECT_EQ(SetDisplayName("b").Already, "it already has that display name");
}

// The spec asks for nonce n2 while the status still reports n1, and that difference is what marks
// the restart as pending. The second session has no conversation recorded in its status, so
// Restart refuses it; only the first 43 characters of that sentence are compared.
TEST(PowerTest, DoneIsRefusedWhileARestartIsPending) {
  api::Object pending =
      Session({{"restartNonce", "n2"}},
              {{"phase", "Running"}, {"restartNonce", "n1"}, {"agentSessionID", "c1"}});
  EXPECT_EQ(Done().Refuses(pending),
            "a restart is in progress. Wait for it to finish (start the workstation if it is "
            "stopped), or stop the session and then mark it done");
  api::Object none = Session(json::object(), {{"phase", "Running"}});
  EXPECT_EQ(Restart().Refuses(none).substr(0, 43), "this session has no agent conversation capt");
}

}  // namespace
}  // namespace qm::sessionwrite
