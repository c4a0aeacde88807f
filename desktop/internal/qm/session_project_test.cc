// Projecting AgentSession objects and list answers into rows, and joining
// rows to the fleet.
#include "desktop/internal/qm/session_project.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "internal/agentsession/sessionverb/sessionverb.h"
#include "pkg/api/domain.h"

namespace qm {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One fixed instant serves the projection and the direct call to the gate rules alike. Gates
// depend on the time they are computed at, so two readings of a real clock could give different
// verdicts for the same object.
const base::NanoTime kNow = base::NanoTime(std::chrono::seconds(1'800'000'000));

// Builds a document that passes the identity check: the right API version and kind, plus a
// namespace, name and uid. Refusal tests start from it and spoil one part, so that the part they
// changed is the sole reason for the error. The namespace is fixed to "team", which the prompt hit
// test relies on.
nlohmann::json SessionJSON(std::string_view name, nlohmann::json spec, nlohmann::json status,
                           std::string_view uid = "u") {
  return nlohmann::json{{"apiVersion", api::WorkstationsGroupVersion()},
                        {"kind", "AgentSession"},
                        {"metadata", {{"namespace", "team"}, {"name", name}, {"uid", uid}}},
                        {"spec", std::move(spec)},
                        {"status", std::move(status)}};
}

// EXPECT rather than ASSERT, because a function that returns a value can't use ASSERT. A document
// that fails to decode is therefore recorded as a failure while the test goes on with whatever the
// object then holds.
api::Object Decode(const nlohmann::json& j) {
  api::Object o;
  EXPECT_TRUE(api::DecodeObject(j.dump(), &o).has_value());
  return o;
}

// Goes through the watch event entry point with no excerpt set, so a prompt excerpt in the row can
// come from nowhere but the object's own inline prompt.
AgentSession Project(nlohmann::json spec, nlohmann::json status) {
  return ProjectWatchedSession(Decode(SessionJSON("s", std::move(spec), std::move(status))),
                               nullptr, kNow);
}

// One well-filled object covers the plain copies and the fallbacks for odd values together.
// Several status values are deliberately of the wrong type or range, to show that the projection
// still gives a row.
TEST(ProjectSessionTest, ReadsFieldsWithTheirFallbacks) {
  const nlohmann::json spec = nlohmann::json::parse(R"({
    "agent": "coder", "model": "m", "modelParams": {"effort": "low"},
    "workstationRef": {"name": "dev", "uid": "w-spec"},
    "input": {"kind": "turn", "id": 4, "sentBy": "user:a"},
    "prompt": {"inline": "fix the login", "artifactRef": "a1"}, "displayName": "Fix"})");
  const nlohmann::json status = nlohmann::json::parse(R"({
    "phase": "Running", "pendingRequest": {"id": 12.9, "run": -3, "kind": "question",
    "backgroundWork": 2, "failureClass": "quota"},
    "inputOutcome": {"accepted": 3, "refused": 7, "incompleteThrough": 5, "reason": "busy"},
    "stoppedBy": {"subject": "", "at": 5}, "transcript": {"store": "plane"}})");
  const AgentSession row = Project(spec, status);
  EXPECT_EQ(row.Agent, "coder");
  EXPECT_EQ(row.Effort, "low");
  EXPECT_EQ(row.Workstation, "dev");
  // Without a pool reference, and with no workstation uid in the status, the uid comes from the
  // spec. The pool cases in EdgeCases show where this fallback stops.
  EXPECT_EQ(row.WorkstationUID, "w-spec");
  // A fractional id is cut, not rounded: 12.9 becomes 12.
  EXPECT_EQ(row.PendingID, 12);
  // The run is unsigned in the row. A negative -3 has to become 0 instead of wrapping round to a
  // huge number.
  EXPECT_EQ(row.PendingRun, 0u);
  EXPECT_EQ(row.BackgroundWork, 2);
  // The floor is the highest of the three answered marks: accepted 3, refused 7 and
  // incompleteThrough 5 give 7. Taking just the accepted mark would leave inputs 4 to 7 looking
  // unanswered.
  EXPECT_EQ(row.InputAnswerFloor, 7);
  EXPECT_EQ(row.InputRefusal, "busy");
  EXPECT_EQ(row.TurnID, 4);
  EXPECT_EQ(row.TurnSender, "user:a");
  EXPECT_EQ(row.PromptExcerpt, "fix the login");
  EXPECT_TRUE(row.PromptArtifact);
  EXPECT_TRUE(row.CanOpenShell);
  EXPECT_TRUE(row.planeTranscript);
  ASSERT_TRUE(row.StoppedBy.has_value());
  // The record exists because the key is there, even though it says nothing useful: the subject is
  // empty, and the number 5 isn't a time string, so At is empty too. An absent key, as with doneBy
  // below, gives no record at all.
  EXPECT_EQ(*row.StoppedBy, (SessionPowerRecord{.Subject = "", .At = ""}));
  EXPECT_FALSE(row.DoneBy.has_value());

  // The gates are compared with what the shared verb rules say for the same object and instant,
  // not with literal sentences, so rewording a rule doesn't break this test.
  const api::Object o = Decode(SessionJSON("s", spec, status));
  const sessionverb::Verdict v = sessionverb::PowerGatesAt(o, kNow);
  EXPECT_EQ(row.CanStop, v.CanStop);
  EXPECT_EQ(row.CanResumeWhy, v.ResumeWhy);
}

// Each case holds its spec and status as JSON text and checks just the fields it is about. Many of
// them separate a key that is absent from one that is present but null, zero or of the wrong type.
TEST(ProjectSessionTest, EdgeCases) {
  struct Case {
    const char* name;
    const char* spec;
    const char* status;
    std::function<void(const AgentSession&)> check;
  };
  const std::vector<Case> cases = {
      {"cost null is an estimated zero", "{}", R"({"cost": null})",
       [](const AgentSession& r) { EXPECT_EQ(r.SpendCost, "cost: $0.00 (estimated)"); }},
      {"no cost key", "{}", "{}",
       [](const AgentSession& r) {
         // With no key at all the text says "not reported", whereas the null cost of the case
         // above counts as a reported zero and is marked as estimated.
         EXPECT_EQ(r.SpendCost, "cost: not reported");
         EXPECT_EQ(r.SpendTokens, "tokens: not reported");
         EXPECT_EQ(r.SpendTotal, "");
         EXPECT_EQ(r.NetworkText, "network: not reported");
       }},
      {"usage of the wrong type counts as zeros", "{}", R"({"usage": "lots"})",
       [](const AgentSession& r) {
         // A string where an object belongs still proves that usage was reported, so the totals
         // read as 0 tokens and not as missing.
         EXPECT_EQ(r.SpendTotal, "0 tokens");
         EXPECT_EQ(r.SpendTokens, "tokens: 0");
       }},
      {"incomplete without usage", "{}", R"({"usageCompleteness": {"incomplete": true}})",
       [](const AgentSession& r) {
         // Incompleteness is shown even when there are no numbers to qualify, so the short total
         // isn't empty here as it is when neither key is present.
         EXPECT_EQ(r.SpendTotal, "tokens (incomplete)");
         EXPECT_EQ(r.SpendTokens, "tokens: not reported (incomplete)");
       }},
      {"context window without size", "{}", R"({"contextWindow": {"used": 5, "size": 0}})",
       [](const AgentSession& r) { EXPECT_FALSE(r.ContextWindow); }},
      {"context window used negative", "{}", R"({"contextWindow": {"used": -1, "size": 9}})",
       [](const AgentSession& r) { EXPECT_FALSE(r.ContextWindow); }},
      {"context window", "{}", R"({"contextWindow": {"used": 1, "size": 9}})",
       [](const AgentSession& r) {
         // A window needs a size above zero and a used count that isn't negative. Used 1 of 9
         // passes, while 5 of 0 and -1 of 9 in the cases above give no window.
         EXPECT_EQ(r.ContextWindow, (SessionContextWindow{.Used = 1, .Size = 9}));
       }},
      {"note input is no turn", R"({"input": {"kind": "note", "id": 3, "sentBy": "x"}})", "{}",
       [](const AgentSession& r) {
         // Id and sender are both present in the spec, yet neither is taken over: they describe a
         // turn only when the input kind is "turn", as in the first test.
         EXPECT_EQ(r.TurnID, 0);
         EXPECT_EQ(r.TurnSender, "");
       }},
      {"pool session unplaced", R"({"workstationPoolRef": {"name": "p"},
          "workstationRef": {"uid": "w-spec"}})",
       "{}", [](const AgentSession& r) { EXPECT_EQ(r.WorkstationUID, ""); }},
      {"pool session placed", R"({"workstationPoolRef": {"name": "p"},
          "workstationRef": {"uid": "w-spec"}})",
       R"({"workstationUID": "w-st", "workstation": "d"})",
       [](const AgentSession& r) {
         // For a pool session the status decides the placement. The spec's "w-spec" is ignored
         // both here and in the unplaced case, where the uid stays empty until the status names
         // one.
         EXPECT_EQ(r.WorkstationUID, "w-st");
         EXPECT_EQ(r.Workstation, "d");
       }},
      {"answer floor before a start", "{}", R"({"acceptedInput": {"id": 4}})",
       [](const AgentSession& r) { EXPECT_EQ(r.InputAnswerFloor, 0); }},
      {"answer floor after a start", "{}",
       R"({"acceptedInput": {"id": 4}, "startedAt": "2026-01-01T00:00:00Z"})",
       [](const AgentSession& r) { EXPECT_EQ(r.InputAnswerFloor, 4); }},
      {"network", "{}", R"({"network": {"bytesIn": 2048, "reading": true}})",
       [](const AgentSession& r) { EXPECT_EQ(r.NetworkText, "network: recv 2.0 KiB sent 0 B"); }},
  };
  // The checks are lambdas in the table, so the trace is what ties a failed expectation to its
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Project(nlohmann::json::parse(c.spec), nlohmann::json::parse(c.status)));
  }
}

// Wraps a document as the output of a read that succeeded, since the exit code is left at its
// default. Tests that need a failed read set the code themselves.
Result Answer(const nlohmann::json& doc, std::string stderrText = "") {
  Result r;
  r.Output = doc.dump();
  r.Stderr = std::move(stderrText);
  return r;
}

TEST(ProjectDocumentTest, ReadsPagesAndRefusesBrokenOnes) {
  const nlohmann::json a =
      SessionJSON("a", nlohmann::json::object(), nlohmann::json::object(), "ua");
  const nlohmann::json b =
      SessionJSON("b", nlohmann::json::object(), nlohmann::json::object(), "ub");
  // Both broken entries are copies of a good one with a single change, so the message expected for
  // each can have no other cause.
  nlohmann::json other = a;
  other["kind"] = "Workstation";
  nlohmann::json noUID = a;
  noUID["metadata"].erase("uid");
  struct Case {
    const char* name;
    Result r;
    std::string wantErr;  // empty: no error
    std::size_t wantRows;
  };
  // A page is taken whole or not at all. In the case with another kind, entries 0 and 1 are good,
  // but entry 2 is refused and no row comes back; positions in messages count from zero. Text on
  // stderr also refuses the page, even after a successful exit, because some origin may not have
  // been read. Blank stderr is let through, and the quoted warning loses its final newline.
  const std::vector<Case> cases = {
      {"empty page", Answer({{"sessions", nlohmann::json::array()}}), "", 0},
      {"two rows", Answer({{"sessions", {a, b}}, {"truncated", true}, {"continue", "c1"}}), "", 2},
      {"blank stderr is fine", Answer({{"sessions", {a}}}, " \n\t"), "", 1},
      {"no sessions key", Answer({{"truncated", false}}), "missing session list", 0},
      {"null sessions", Answer({{"sessions", nullptr}}), "missing session list", 0},
      {"another kind at 2", Answer({{"sessions", {a, b, other}}}),
       "session 2: not an AgentSession object", 0},
      {"no uid", Answer({{"sessions", {noUID}}}),
       "session 0: missing session namespace, name, or uid", 0},
      {"unread origin", Answer({{"sessions", {a}}}, "warning: origin \"x\": down\n"),
       "incomplete origin read: warning: origin \"x\": down", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [page, err] = ProjectWatchedSessions(base::Context(), c.r, nullptr, kNow);
    EXPECT_EQ(err ? err->Text() : "", c.wantErr);
    EXPECT_EQ(page.Sessions.size(), c.wantRows);
  }
  // The paging fields need a look of their own, because the loop above compares just the error and
  // the number of rows.
  auto [page, err] = ProjectWatchedSessions(
      base::Context(), Answer({{"sessions", {a}}, {"truncated", true}, {"continue", "c1"}}),
      nullptr, kNow);
  EXPECT_TRUE(page.Truncated);
  EXPECT_EQ(page.Continue, "c1");

  Result undecodable;
  undecodable.Output = "{";
  // Only the start of the message is fixed; the rest comes from the JSON parser and may change
  // with it.
  EXPECT_THAT(ProjectWatchedSessions(base::Context(), undecodable, nullptr, kNow).second->Text(),
              HasSubstr("decode JSON: "));
  // This answer holds a good row and also stderr text that would be refused after a successful
  // exit. Getting neither a row nor an error shows that the exit code is looked at before the
  // output and stderr.
  Result failed = Answer({{"sessions", {a}}}, "boom");
  failed.ExitCode = 1;
  auto [none, noErr] = ProjectWatchedSessions(base::Context(), failed, nullptr, kNow);
  EXPECT_TRUE(none.Sessions.empty());
  EXPECT_FALSE(noErr);
}

// A hit with a uid marks that one incarnation: of the two sessions named "a", only "u2" matches. A
// hit without a uid matches by namespace and name, which marks "b". The hit for "c" names another
// namespace and marks nothing.
TEST(ProjectDocumentTest, PromptHitsMarkMatchingIncarnations) {
  const nlohmann::json e = nlohmann::json::object();
  nlohmann::json doc{{"sessions",
                      {SessionJSON("a", e, e, "u1"), SessionJSON("a", e, e, "u2"),
                       SessionJSON("b", e, e, "u3"), SessionJSON("c", e, e, "u4")}},
                     {"promptHits",
                      {{{"namespace", "team"}, {"name", "a"}, {"uid", "u2"}},
                       {{"namespace", "team"}, {"name", "b"}},
                       {{"namespace", "other"}, {"name", "c"}}}}};
  auto [page, err] = ProjectWatchedSessions(base::Context(), Answer(doc), nullptr, kNow);
  ASSERT_FALSE(err) << err->Text();
  std::vector<bool> marks;
  for (const AgentSession& r : page.Sessions) marks.push_back(r.PromptMatch);
  EXPECT_THAT(marks, ElementsAre(false, true, true, false));
}

TEST(RefreshSessionPowerTest, RewritesTheGatesAndSaysWhetherAnyMoved) {
  const api::Object o = Decode(SessionJSON(
      "s", nlohmann::json::object(), {{"phase", "Stopped"}, {"endedBy", {{"kind", "stop"}}}}));
  AgentSession row = ProjectWatchedSession(o, nullptr, kNow);
  // Kept as the reference for the whole test: every refresh below has to bring the row back to
  // exactly this value.
  const AgentSession fresh = row;
  EXPECT_FALSE(RefreshSessionPower(row, o, kNow));
  EXPECT_EQ(row, fresh);

  // Any one of the eight counts, a sentence byte for byte included.
  for (auto stale : std::vector<std::function<void(AgentSession&)>>{
           [](AgentSession& r) { r.CanResume = !r.CanResume; },
           [](AgentSession& r) { r.CanStopWhy += " "; },
           [](AgentSession& r) { r.CanRestartWhy = "x"; },
       }) {
    // The previous round ended with the row equal to the reference, so each round spoils one gate
    // alone and the result true can be put down to that gate.
    stale(row);
    EXPECT_TRUE(RefreshSessionPower(row, o, kNow));
    EXPECT_EQ(row, fresh);
  }
  // Fields other than the gates are left alone.
  row.Phase = "Running";
  // The row now says Running while the object still says Stopped. The gates are computed from the
  // object, so they don't move and the answer is false.
  EXPECT_FALSE(RefreshSessionPower(row, o, kNow));
  EXPECT_EQ(row.Phase, "Running");
}

// The key is optional so that a case can leave it unset, which the join treats differently from a
// key that is there.
Workstation WS(std::string ns, std::string name, std::string uid, std::string origin,
               std::optional<bool> key, bool held = false) {
  Workstation w;
  w.Namespace = std::move(ns);
  w.Name = std::move(name);
  w.uid = std::move(uid);
  w.Origin = std::move(origin);
  w.localAgentKey = key;
  w.heldToDevice = held;
  return w;
}

TEST(JoinSessionWorkstationsTest, Table) {
  struct Case {
    const char* name;
    AgentSession row;
    std::vector<Workstation> fleet;
    // These are the expected SignInKnown, SignInByTerminal and HeldToDevice of the joined row, in
    // that order.
    bool known, byTerminal, held;
    std::optional<AgentSignInTarget> signIn;
    std::string signInOrigin;
  };
  // A row finds its workstation by namespace and name, and an empty name finds none, even when a
  // fleet entry has an empty name too. In the "local" namespace without a key, sign-in goes by
  // terminal and the target's origin is "self". With a key, the target carries the workstation's
  // origin "acme", but sign-in counts as known only if the row's origin is the same: "acme"
  // passes, "beta" doesn't. Of two entries with the same name the later one decides, so held ends
  // up false.
  const std::vector<Case> cases = {
      {"no workstation",
       {.Namespace = "team"},
       {WS("team", "", "w", "", {})},
       false,
       false,
       false,
       {},
       ""},
      {"unknown workstation",
       {.Namespace = "team", .Workstation = "x"},
       {WS("team", "dev", "w", "", {})},
       false,
       false,
       false,
       {},
       ""},
      {"found, not local",
       {.Namespace = "team", .Workstation = "dev"},
       {WS("team", "dev", "w", "acme", {}, true)},
       true,
       false,
       true,
       {},
       ""},
      {"local without key",
       {.Namespace = "local", .Workstation = "dev"},
       {WS("local", "dev", "w", "", {})},
       true,
       true,
       false,
       AgentSignInTarget{"local", "dev", "w", "self"},
       ""},
      {"local with key, origin matches",
       {.Origin = "acme", .Namespace = "local", .Workstation = "dev"},
       {WS("local", "dev", "w", "acme", true)},
       true,
       false,
       false,
       AgentSignInTarget{"local", "dev", "w", "acme"},
       "acme"},
      {"local with key, other origin",
       {.Origin = "beta", .Namespace = "local", .Workstation = "dev"},
       {WS("local", "dev", "w", "acme", true)},
       false,
       false,
       false,
       AgentSignInTarget{"local", "dev", "w", "acme"},
       ""},
      {"key without origin",
       {.Namespace = "team", .Workstation = "dev"},
       {WS("team", "dev", "", "", true)},
       false,
       false,
       false,
       {},
       ""},
      {"later workstation wins",
       {.Namespace = "team", .Workstation = "dev"},
       {WS("team", "dev", "w", "", {}, true), WS("team", "dev", "w2", "", {}, false)},
       true,
       false,
       false,
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentSession stale = c.row;
    // The row starts with sign-in values from an earlier join. Cases that expect none prove that
    // the join clears old facts when it finds nothing to replace them.
    stale.SignInOrigin = "old";
    stale.AgentSignIn = AgentSignInTarget{"x", "y", "z", "q"};
    stale.planeTranscript = true;
    const AgentSession got = JoinSessionWorkstations({stale}, c.fleet).front();
    EXPECT_EQ(got.SignInKnown, c.known);
    EXPECT_EQ(got.SignInByTerminal, c.byTerminal);
    EXPECT_EQ(got.HeldToDevice, c.held);
    EXPECT_EQ(got.AgentSignIn, c.signIn);
    EXPECT_EQ(got.SignInOrigin, c.signInOrigin);
    // Expected in every case, including those whose workstation isn't in the fleet, so taking
    // notes doesn't hang on a match there.
    EXPECT_TRUE(got.TakesNotes);
  }
}

}  // namespace
}  // namespace qm
