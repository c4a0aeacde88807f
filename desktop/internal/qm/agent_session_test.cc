// The session row: its states, its JSON and the ownership decoration.
#include "desktop/internal/qm/agent_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

using ::testing::ElementsAre;

TEST(AgentSessionTest, StatesFollowPhaseAndPendingRequest) {
  // A row's input, followed by the three answers expected from it.
  struct Case {
    std::string phase;
    std::int64_t pending;
    std::string kind;
    bool resting, needsPerson, blocked;
  };
  // Phase and kind are varied separately: a resting phase overrides a pending request, while a
  // kind that is merely close, such as "Permission" or "permissions", still needs a person but
  // does not block.
  const std::vector<Case> cases = {
      {"Stopped", 7, "permission", true, false, false},
      {"Done", 7, "permission", true, false, false},
      {"Failed", 0, "", true, false, false},
      {"done", 7, "permission", false, true, true},  // resting phases are exact words
      {"Running", 7, "permission", false, true, true},
      {"WaitingForInput", 7, "Permission", false, true, false},
      {"WaitingForInput", 7, "permissions", false, true, false},
      {"Running", 0, "permission", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase + "/" + c.kind);
    // Designated initializers must follow the order in which the struct declares its members; the
    // members left out keep their defaults.
    AgentSession row{.Phase = c.phase, .PendingID = c.pending, .PendingKind = c.kind};
    EXPECT_EQ(row.Resting(), c.resting);
    EXPECT_EQ(row.NeedsPerson(), c.needsPerson);
    EXPECT_EQ(row.Blocked(), c.blocked);
  }
}

// Covers both ways to get false, no owner at all and an owner who is the caller, next to the one
// combination that gives true.
TEST(AgentSessionTest, TheirsNeedsAnOwner) {
  EXPECT_FALSE((AgentSession{.Owner = "", .Mine = false}).Theirs());
  EXPECT_FALSE((AgentSession{.Owner = "user:a", .Mine = true}).Theirs());
  EXPECT_TRUE((AgentSession{.Owner = "user:a", .Mine = false}).Theirs());
}

// Each key in this text belongs to a field without the omit option or is a derived member. Giving
// a field that option, or taking it away, changes the text and fails here.
TEST(AgentSessionTest, ZeroRowWritesItsAlwaysFieldsAndEndsWithTheDerivedOnes) {
  const std::string want =
      R"j({"sharedWithMe":false,"namespace":"","name":"","uid":"","phase":"","agent":"",)j"
      R"j("owner":"","workstation":"","pendingId":0,"pendingRun":0,"inputAnswerFloor":0,)j"
      R"j("pendingKind":"","lastActivity":"","spendTokens":"","spendCost":"","networkText":"",)j"
      R"j("mine":false,"canMarkDone":false,"canStop":false,"canResume":false,"canRestart":false,)j"
      R"j("canOpenShell":false,"takesNotes":false,"heldToDevice":false,"signInByTerminal":false,)j"
      R"j("signInKnown":false,"needsPerson":false,"resting":false,"theirs":false})j";
  // Compared as raw text and not as parsed JSON, so a change in key order fails as well.
  EXPECT_EQ(AgentSession{}.MarshalJSON().value(), want);
}

// Some values are set to show what filling a row does not do by itself. StoppedBy is set but blank
// and is still written, ResumedBy is unset and leaves no key, and planeTranscript is true yet
// absent from the text. The spend and network strings are given ready-made, since writing a row
// doesn't compute them.
TEST(AgentSessionTest, FullRowGolden) {
  AgentSession row{
      .Origin = "acme",
      .SharedWithMe = true,
      .People = {{.Subject = "user:a", .Name = "A", .Role = "owner", .You = true}},
      .ShareStatus = "pending",
      .Namespace = "team",
      .Name = "fix",
      .UID = "u1",
      .Phase = "WaitingForInput",
      .Agent = "coder",
      .Owner = "user:b",
      .Workstation = "dev",
      .WorkstationUID = "w1",
      .PendingID = 3,
      .PendingRun = 2,
      .InputAccepted = 4,
      .InputRefused = 5,
      .InputIncomplete = 6,
      .InputAnswerFloor = 6,
      .InputRefusal = "busy",
      .TurnID = 9,
      .TurnSender = "user:b",
      .PendingKind = "permission",
      .LastActivity = "2026-01-02T03:04:05Z",
      .WorkstationAgentSilentSince = "2026-01-02T03:00:00Z",
      .StartWait = "workstation",
      .Model = "m",
      .Effort = "high",
      .StartedAt = "2026-01-02T02:00:00Z",
      .Usage = SessionUsage{.Input = 1, .Reasoning = 2},
      .Cost = SessionCost{.USD = 0.5},
      .Network = SessionNetwork{.BytesIn = 10, .Reading = false},
      .SpendTotal = "3 tokens",
      .SpendTokens = "tokens: 3 in 1 think 2",
      .SpendCost = "cost: $0.50 (estimated)",
      .NetworkText = "network: recv 10 B sent 0 B (latest run: no reading)",
      .ContextWindow = SessionContextWindow{.Used = 0, .Size = 100},
      .PromptExcerpt = "do it",
      .PromptArtifact = true,
      .PromptMatch = true,
      .DisplayName = "Fix",
      .BackgroundWork = 1,
      .FailureClass = "quota",
      .Mine = false,
      .OwnerDisplay = "b",
      .StoppedBy = SessionPowerRecord{.Subject = "", .At = ""},
      .DoneBy = SessionPowerRecord{.Subject = "user:b", .At = "t", .Reason = "ok"},
      .CanMarkDone = true,
      .CanStopWhy = "no",
      .CanResumeWhy = "no",
      .CanRestartWhy = "no",
      .CanOpenShell = true,
      .TakesNotes = true,
      .SignInKnown = true,
      .AgentSignIn =
          AgentSignInTarget{.Namespace = "local", .Name = "dev", .UID = "w1", .Origin = "self"},
      .SignInOrigin = "acme",
      .planeTranscript = true,
  };
  // The raw strings need a delimiter of their own because the text contains )" after "(estimated",
  // which would end a plain raw string early. The derived members at the end follow from the row:
  // PendingID 3 in a phase that is not at rest gives needsPerson, and owner "user:b" with Mine
  // false gives theirs.
  const std::string want =
      R"j({"origin":"acme","sharedWithMe":true,)j"
      R"j("people":[{"subject":"user:a","name":"A","role":"owner","you":true}],)j"
      R"j("shareStatus":"pending","namespace":"team","name":"fix","uid":"u1",)j"
      R"j("phase":"WaitingForInput","agent":"coder","owner":"user:b","workstation":"dev",)j"
      R"j("workstationUID":"w1","pendingId":3,"pendingRun":2,"inputAccepted":4,"inputRefused":5,)j"
      R"j("inputIncomplete":6,"inputAnswerFloor":6,"inputRefusal":"busy","turnId":9,)j"
      R"j("turnSender":"user:b","pendingKind":"permission","lastActivity":"2026-01-02T03:04:05Z",)j"
      R"j("workstationAgentSilentSince":"2026-01-02T03:00:00Z","startWait":"workstation",)j"
      R"j("model":"m","effort":"high","startedAt":"2026-01-02T02:00:00Z",)j"
      R"j("usage":{"input":1,"reasoning":2},"cost":{"usd":0.5},"network":{"bytesIn":10,"reading":false},)j"
      R"j("spendTotal":"3 tokens","spendTokens":"tokens: 3 in 1 think 2",)j"
      R"j("spendCost":"cost: $0.50 (estimated)",)j"
      R"j("networkText":"network: recv 10 B sent 0 B (latest run: no reading)",)j"
      R"j("contextWindow":{"used":0,"size":100},"promptExcerpt":"do it","promptArtifact":true,)j"
      R"j("promptMatch":true,"displayName":"Fix","backgroundWork":1,"failureClass":"quota",)j"
      R"j("mine":false,"ownerDisplay":"b","stoppedBy":{"subject":"","at":""},)j"
      R"j("doneBy":{"subject":"user:b","at":"t","reason":"ok"},"canMarkDone":true,"canStop":false,)j"
      R"j("canStopWhy":"no","canResume":false,"canResumeWhy":"no","canRestart":false,)j"
      R"j("canRestartWhy":"no","canOpenShell":true,"takesNotes":true,"heldToDevice":false,)j"
      R"j("signInByTerminal":false,"signInKnown":true,)j"
      R"j("agentSignIn":{"namespace":"local","name":"dev","uid":"w1","origin":"self"},)j"
      R"j("signInOrigin":"acme","needsPerson":true,"resting":false,"theirs":true})j";
  EXPECT_EQ(row.MarshalJSON().value(), want);
}

// Folds Mine and OwnerDisplay into one string per row, so that a single matcher checks both.
// "mine:" with nothing after it is the caller's row with no owner shown, and an empty string is
// another's row with none shown.
std::vector<std::string> Displays(const std::vector<AgentSession>& rows) {
  std::vector<std::string> out;
  for (const AgentSession& r : rows) out.push_back((r.Mine ? "mine:" : "") + r.OwnerDisplay);
  return out;
}

// The signed-in user is given as "ada", without a prefix, and has to match the owner "user:ada".
TEST(DecorateOwnershipTest, MarksMineAndShowsOwnersOnlyWhenTheyDiffer) {
  const std::vector<std::string> users{"ada"};
  // Takes the owners by value so that the loop may move each string into its row.
  auto rows = [](std::vector<std::string> owners) {
    std::vector<AgentSession> out;
    for (std::string& o : owners) out.push_back(AgentSession{.Owner = std::move(o)});
    return out;
  };
  // One row has no neighbour to differ from, so Mine is set but no owner is shown.
  EXPECT_THAT(Displays(DecorateOwnership(rows({"user:ada"}), users)), ElementsAre("mine:"));
  // Two rows of the same other owner: nothing tells them apart, so both displays stay empty.
  EXPECT_THAT(Displays(DecorateOwnership(rows({"user:bo", "user:bo"}), users)),
              ElementsAre("", ""));
  // Here the owners differ, so each row goes through the display rules: the caller becomes "you",
  // the user prefix is cut from "user:bo", a missing owner stays empty, and "group:ops" is shown
  // whole.
  EXPECT_THAT(Displays(DecorateOwnership(rows({"user:ada", "user:bo", "", "group:ops"}), users)),
              ElementsAre("mine:you", "bo", "", "group:ops"));
  // Rows are compared with the row before them: one change anywhere counts.
  EXPECT_THAT(Displays(DecorateOwnership(rows({"user:bo", "user:bo", "user:cy"}), users)),
              ElementsAre("bo", "bo", "cy"));
  // "user:local" is always the caller, signed in or not.
  EXPECT_THAT(Displays(DecorateOwnership(rows({"user:local"}), {})), ElementsAre("mine:"));
}

}  // namespace
}  // namespace qm
