// The agent session row: its states, its JSON form and the ownership
// decoration.
#include "desktop/internal/qm/agent_session.h"

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "base/json/record.h"
#include "desktop/internal/qm/fleet.h"

namespace qm {

// Reasoning is added as a count of its own, so whoever fills the struct must not include it in
// Output as well, or it counts twice. Input 1 and Reasoning 2 with the rest at zero give 3.
std::int64_t SessionUsage::Total() const {
  return Input + Output + CacheRead + CacheWrite + Reasoning;
}

// The set is built on the first call and shared from then on, as in the other JSONFields below.
// Zero counts are left out, so Input 1 and Reasoning 2 are written as {"input":1,"reasoning":2}.
const base::FieldSet<SessionUsage>& SessionUsage::JSONFields() {
  using T = SessionUsage;
  static const base::FieldSet<T> fields{
      {"input", &T::Input, base::kOmitEmpty},
      {"output", &T::Output, base::kOmitEmpty},
      {"cacheRead", &T::CacheRead, base::kOmitEmpty},
      {"cacheWrite", &T::CacheWrite, base::kOmitEmpty},
      {"reasoning", &T::Reasoning, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<SessionCost>& SessionCost::JSONFields() {
  static const base::FieldSet<SessionCost> fields{
      {"usd", &SessionCost::USD, base::kOmitEmpty},
  };
  return fields;
}

// reading has no omit option, so a false stays visible next to the counts: 10 bytes in and none
// out gives {"bytesIn":10,"reading":false}.
const base::FieldSet<SessionNetwork>& SessionNetwork::JSONFields() {
  using T = SessionNetwork;
  static const base::FieldSet<T> fields{
      {"bytesIn", &T::BytesIn, base::kOmitEmpty},
      {"bytesOut", &T::BytesOut, base::kOmitEmpty},
      {"reading", &T::Reading},
  };
  return fields;
}

// Both numbers are written even at zero, so a window that is still unused reads
// {"used":0,"size":100} and keeps its used key.
const base::FieldSet<SessionContextWindow>& SessionContextWindow::JSONFields() {
  using T = SessionContextWindow;
  static const base::FieldSet<T> fields{
      {"used", &T::Used},
      {"size", &T::Size},
  };
  return fields;
}

// subject and at are written even when empty, so a record that is set but blank still appears as
// {"subject":"","at":""}, distinct from no record.
const base::FieldSet<SessionPowerRecord>& SessionPowerRecord::JSONFields() {
  using T = SessionPowerRecord;
  static const base::FieldSet<T> fields{
      {"subject", &T::Subject},
      {"at", &T::At},
      {"reason", &T::Reason, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<SessionListPerson>& SessionListPerson::JSONFields() {
  using T = SessionListPerson;
  static const base::FieldSet<T> fields{
      {"subject", &T::Subject},
      {"name", &T::Name},
      {"role", &T::Role},
      {"you", &T::You, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<AgentSignInTarget>& AgentSignInTarget::JSONFields() {
  using T = AgentSignInTarget;
  static const base::FieldSet<T> fields{
      {"namespace", &T::Namespace},
      {"name", &T::Name},
      {"uid", &T::UID},
      {"origin", &T::Origin},
  };
  return fields;
}

// An exact, case-sensitive match: "done" is not at rest, and neither is an empty or unknown phase.
bool RestingPhase(std::string_view phase) {
  return phase == "Done" || phase == "Failed" || phase == "Stopped";
}

bool AgentSession::Resting() const { return RestingPhase(Phase); }

// A PendingID of 0 stands for no request. Rest wins over a leftover request: phase "Stopped" with
// PendingID 7 needs nobody.
bool AgentSession::NeedsPerson() const { return PendingID != 0 && !Resting(); }

// Goes through NeedsPerson, so a session at rest is never blocked, whatever PendingKind still
// says.
bool AgentSession::Blocked() const { return NeedsPerson() && PendingKind == "permission"; }

// Relies on Mine, which starts out false, so a row that has an owner reads as someone else's until
// DecorateOwnership has run.
bool AgentSession::Theirs() const { return !Owner.empty() && !Mine; }

// Takes the origin into account as well as the owner, unlike Mine, which DecorateOwnership sets
// from the owner alone. The two can therefore disagree.
bool AgentSession::OwnedBy(const termtree::Subjects& subjects) const {
  return subjects.Owns(Origin, Owner);
}

base::Expected<std::string> AgentSession::MarshalJSON() const {
  std::string out;
  base::JSONCodec<AgentSession>::Write(*this, out);
  return out;
}

// The order of this list is the order of the keys in the written row, and the golden test pins it.
// A member added to the struct but not here takes no part in the JSON, as is the case for
// planeTranscript.
const base::FieldSet<AgentSession>& AgentSession::rowFields() {
  using T = AgentSession;
  constexpr base::FieldOption omit = base::kOmitEmpty;
  static const base::FieldSet<T> fields{
      {"origin", &T::Origin, omit},
      {"sharedWithMe", &T::SharedWithMe},
      {"people", &T::People, omit},
      {"shareStatus", &T::ShareStatus, omit},
      {"namespace", &T::Namespace},
      {"name", &T::Name},
      {"uid", &T::UID},
      {"phase", &T::Phase},
      {"agent", &T::Agent},
      {"owner", &T::Owner},
      {"workstation", &T::Workstation},
      {"workstationUID", &T::WorkstationUID, omit},
      {"pendingId", &T::PendingID},
      {"pendingRun", &T::PendingRun},
      {"inputAccepted", &T::InputAccepted, omit},
      {"inputRefused", &T::InputRefused, omit},
      {"inputIncomplete", &T::InputIncomplete, omit},
      {"inputAnswerFloor", &T::InputAnswerFloor},
      {"inputRefusal", &T::InputRefusal, omit},
      {"turnId", &T::TurnID, omit},
      {"turnSender", &T::TurnSender, omit},
      {"pendingKind", &T::PendingKind},
      {"lastActivity", &T::LastActivity},
      {"workstationAgentSilentSince", &T::WorkstationAgentSilentSince, omit},
      {"startWait", &T::StartWait, omit},
      {"model", &T::Model, omit},
      {"effort", &T::Effort, omit},
      {"startedAt", &T::StartedAt, omit},
      {"usage", &T::Usage, omit},
      {"cost", &T::Cost, omit},
      {"network", &T::Network, omit},
      {"spendTotal", &T::SpendTotal, omit},
      {"spendTokens", &T::SpendTokens},
      {"spendCost", &T::SpendCost},
      {"networkText", &T::NetworkText},
      {"contextWindow", &T::ContextWindow, omit},
      {"promptExcerpt", &T::PromptExcerpt, omit},
      {"promptArtifact", &T::PromptArtifact, omit},
      {"promptMatch", &T::PromptMatch, omit},
      {"displayName", &T::DisplayName, omit},
      {"backgroundWork", &T::BackgroundWork, omit},
      {"failureClass", &T::FailureClass, omit},
      {"mine", &T::Mine},
      {"ownerDisplay", &T::OwnerDisplay, omit},
      {"stoppedBy", &T::StoppedBy, omit},
      {"doneBy", &T::DoneBy, omit},
      {"resumedBy", &T::ResumedBy, omit},
      {"canMarkDone", &T::CanMarkDone},
      {"canMarkDoneWhy", &T::CanMarkDoneWhy, omit},
      {"canStop", &T::CanStop},
      {"canStopWhy", &T::CanStopWhy, omit},
      {"canResume", &T::CanResume},
      {"canResumeWhy", &T::CanResumeWhy, omit},
      {"canRestart", &T::CanRestart},
      {"canRestartWhy", &T::CanRestartWhy, omit},
      {"canOpenShell", &T::CanOpenShell},
      {"takesNotes", &T::TakesNotes},
      {"heldToDevice", &T::HeldToDevice},
      {"signInByTerminal", &T::SignInByTerminal},
      {"signInKnown", &T::SignInKnown},
      {"agentSignIn", &T::AgentSignIn, omit},
      {"signInOrigin", &T::SignInOrigin, omit},
  };
  return fields;
}

namespace {

// The owner as a list of several owners shows it.
std::string ownerDisplay(const std::string& owner,
                         const std::set<std::string, std::less<>>& caller) {
  if (owner.empty()) return {};
  // Tested before the prefix is cut, so the caller's own "user:ada" shows as "you" and not as
  // "ada".
  if (caller.contains(owner)) return "you";
  constexpr std::string_view user = "user:";
  // Only "user:" is cut: "user:bo" shows as "bo", while "group:ops" stays whole.
  if (owner.starts_with(user)) return owner.substr(user.size());
  return owner;
}

}  // namespace

std::vector<AgentSession> DecorateOwnership(std::vector<AgentSession> rows,
                                            std::span<const std::string> loggedInUsers) {
  const std::set<std::string, std::less<>> caller = callerSubjects(loggedInUsers);
  bool differ = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].Mine = caller.contains(rows[i].Owner);
    // Comparing neighbours is enough: if two owners anywhere in the list differ, some adjacent
    // pair differs too. An empty owner counts as an owner of its own here.
    if (i > 0 && rows[i].Owner != rows[i - 1].Owner) differ = true;
  }
  // With one owner throughout, OwnerDisplay keeps whatever the rows came in with; it is not
  // cleared.
  if (!differ) return rows;
  // A second pass, because whether the owners differ is known only after the last row has been
  // seen.
  for (AgentSession& row : rows) row.OwnerDisplay = ownerDisplay(row.Owner, caller);
  return rows;
}

}  // namespace qm

namespace base {

// needsPerson, resting and theirs are not in rowFields, so nothing is stored from them; they are
// computed anew from the decoded fields.
Expected<> JSONCodec<qm::AgentSession>::Decode(const nlohmann::json& v, qm::AgentSession& out,
                                               DecodeContext& ctx) {
  return qm::AgentSession::rowFields().Decode(v, out, ctx);
}

// Must add the same derived members as Write below. The key order differs, though: a json object
// sorts its keys, so the fixed order holds only for text made by Write.
nlohmann::json JSONCodec<qm::AgentSession>::Encode(const qm::AgentSession& v) {
  nlohmann::json out = qm::AgentSession::rowFields().Encode(v);
  out["needsPerson"] = v.NeedsPerson();
  out["resting"] = v.Resting();
  out["theirs"] = v.Theirs();
  return out;
}

// Appends to out, which may already hold other text. The pop_back below relies on the field writer
// leaving the row's closing brace as the very last character.
void JSONCodec<qm::AgentSession>::Write(const qm::AgentSession& v, std::string& out) {
  qm::AgentSession::rowFields().Write(v, out);
  // The row's object always has keys: its closing brace makes way for the
  // derived members.
  out.pop_back();
  out += ",\"needsPerson\":";
  out += v.NeedsPerson() ? "true" : "false";
  out += ",\"resting\":";
  out += v.Resting() ? "true" : "false";
  out += ",\"theirs\":";
  out += v.Theirs() ? "true" : "false";
  out += '}';
}

}  // namespace base
