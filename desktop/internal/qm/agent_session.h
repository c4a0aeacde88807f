// AgentSession: what the page knows of one coding-agent session, with the
// states read from it, its JSON form and the ownership decoration.
//
// Rows are projected from the daemon's AgentSession objects (see
// session_project.h), decorated and pushed to the page as JSON objects:
//
//   std::vector<qm::AgentSession> rows = ...;            // projected
//   rows = qm::DecorateOwnership(std::move(rows), users); // Mine, OwnerDisplay
//   base::Expected<std::string> text = rows[0].MarshalJSON();
//
// A row's JSON holds its fields in a fixed order, empty optional fields
// left out, and always ends with three derived members: needsPerson,
// resting and theirs.
//
// Thread-safety: plain values and pure functions.
#ifndef DESKTOP_INTERNAL_QM_AGENT_SESSION_H_
#define DESKTOP_INTERNAL_QM_AGENT_SESSION_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"
#include "internal/termtree/subjects.h"

namespace qm {

// Token counts of a session.
struct SessionUsage {
  std::int64_t Input = 0;
  std::int64_t Output = 0;
  std::int64_t CacheRead = 0;
  std::int64_t CacheWrite = 0;
  std::int64_t Reasoning = 0;

  std::int64_t Total() const;
  bool operator==(const SessionUsage&) const = default;
  static const base::FieldSet<SessionUsage>& JSONFields();
};

// The estimated cost in US dollars.
struct SessionCost {
  double USD = 0;

  bool operator==(const SessionCost&) const = default;
  static const base::FieldSet<SessionCost>& JSONFields();
};

struct SessionNetwork {
  std::int64_t BytesIn = 0;
  std::int64_t BytesOut = 0;
  // The latest run reported a network reading.
  bool Reading = false;

  bool operator==(const SessionNetwork&) const = default;
  static const base::FieldSet<SessionNetwork>& JSONFields();
};

struct SessionContextWindow {
  std::int64_t Used = 0;
  std::int64_t Size = 0;

  bool operator==(const SessionContextWindow&) const = default;
  static const base::FieldSet<SessionContextWindow>& JSONFields();
};

// Who asked for a stop, a done mark or a resume, when and why.
struct SessionPowerRecord {
  std::string Subject{};
  std::string At{};
  std::string Reason{};

  bool operator==(const SessionPowerRecord&) const = default;
  static const base::FieldSet<SessionPowerRecord>& JSONFields();
};

struct SessionListPerson {
  std::string Subject{};
  std::string Name{};
  std::string Role{};
  bool You = false;

  bool operator==(const SessionListPerson&) const = default;
  static const base::FieldSet<SessionListPerson>& JSONFields();
};

// The workstation handed to the agent sign-in flow.
struct AgentSignInTarget {
  std::string Namespace{};
  std::string Name{};
  std::string UID{};
  std::string Origin{};

  bool operator==(const AgentSignInTarget&) const = default;
  static const base::FieldSet<AgentSignInTarget>& JSONFields();
};

// The phases in which a session is at rest: "Done", "Failed", "Stopped".
bool RestingPhase(std::string_view phase);

struct AgentSession {
  std::string Origin{};
  bool SharedWithMe = false;
  std::vector<SessionListPerson> People{};
  std::string ShareStatus{};
  std::string Namespace{};
  std::string Name{};
  std::string UID{};
  std::string Phase{};
  std::string Agent{};
  std::string Owner{};
  std::string Workstation{};
  std::string WorkstationUID{};
  std::int64_t PendingID = 0;
  std::uint64_t PendingRun = 0;
  std::int64_t InputAccepted = 0;
  std::int64_t InputRefused = 0;
  std::int64_t InputIncomplete = 0;
  std::int64_t InputAnswerFloor = 0;
  std::string InputRefusal{};
  std::int64_t TurnID = 0;
  std::string TurnSender{};
  std::string PendingKind{};
  std::string LastActivity{};
  std::string WorkstationAgentSilentSince{};
  std::string StartWait{};
  std::string Model{};
  std::string Effort{};
  std::string StartedAt{};
  std::optional<SessionUsage> Usage{};
  std::optional<SessionCost> Cost{};
  std::optional<SessionNetwork> Network{};
  std::string SpendTotal{};
  std::string SpendTokens{};
  std::string SpendCost{};
  std::string NetworkText{};
  std::optional<SessionContextWindow> ContextWindow{};
  std::string PromptExcerpt{};
  bool PromptArtifact = false;
  bool PromptMatch = false;
  std::string DisplayName{};
  std::int64_t BackgroundWork = 0;
  std::string FailureClass{};
  bool Mine = false;
  std::string OwnerDisplay{};
  std::optional<SessionPowerRecord> StoppedBy{};
  std::optional<SessionPowerRecord> DoneBy{};
  std::optional<SessionPowerRecord> ResumedBy{};
  bool CanMarkDone = false;
  std::string CanMarkDoneWhy{};
  bool CanStop = false;
  std::string CanStopWhy{};
  bool CanResume = false;
  std::string CanResumeWhy{};
  bool CanRestart = false;
  std::string CanRestartWhy{};
  bool CanOpenShell = false;
  bool TakesNotes = false;
  bool HeldToDevice = false;
  bool SignInByTerminal = false;
  bool SignInKnown = false;
  std::optional<AgentSignInTarget> AgentSignIn{};
  std::string SignInOrigin{};

  // The control plane keeps the transcript; never written to the page.
  bool planeTranscript = false;

  bool Resting() const;
  // The agent waits for a person: a pending request on a session not at
  // rest.
  bool NeedsPerson() const;
  // It cannot go on until a person answers its permission request.
  bool Blocked() const;
  // Someone else's session: it has an owner and is not Mine.
  bool Theirs() const;
  bool OwnedBy(const termtree::Subjects& subjects) const;
  // The origin whose watch stream carries this row.
  const std::string& WatchOrigin() const { return Origin; }
  base::Expected<std::string> MarshalJSON() const;

  bool operator==(const AgentSession&) const = default;
  // The written fields, in order; the derived members come after them.
  static const base::FieldSet<AgentSession>& rowFields();
};

// Sets every row's Mine and, when the rows have more than one owner, its
// OwnerDisplay. loggedInUsers: the users signed in on this computer's
// control planes.
std::vector<AgentSession> DecorateOwnership(std::vector<AgentSession> rows,
                                            std::span<const std::string> loggedInUsers);

}  // namespace qm

namespace base {

class DecodeContext;
template <class T>
struct JSONCodec;

// A row's fields, then needsPerson, resting and theirs.
template <>
struct JSONCodec<qm::AgentSession> {
  static Expected<> Decode(const nlohmann::json& v, qm::AgentSession& out, DecodeContext& ctx);
  static nlohmann::json Encode(const qm::AgentSession& v);
  static void Write(const qm::AgentSession& v, std::string& out);
  static bool IsEmpty(const qm::AgentSession&) { return false; }
};

}  // namespace base

#endif  // DESKTOP_INTERNAL_QM_AGENT_SESSION_H_
