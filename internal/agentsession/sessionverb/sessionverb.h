// Which of a coding-agent session's four verbs (mark done, stop, resume,
// restart) it admits at a given moment, the sentence that says why a verb is
// refused, and the generated names of new sessions.
//
//   qm::sessionverb::Verdict v = qm::sessionverb::PowerGatesAt(session, now);
//   if (!v.CanResume) Show(v.ResumeWhy);
//   std::string name = qm::sessionverb::GeneratedName(workstation, *NameSuffix());
//
// Everything is a pure function of one AgentSession object, a time and a few
// strings: nothing is stored, read from disk or sent. The session's status is
// read leniently; what cannot be read counts as absent and nothing fails.
//
// Thread-safety: no state; every function may be called from any thread.
#ifndef INTERNAL_AGENTSESSION_SESSIONVERB_SESSIONVERB_H_
#define INTERNAL_AGENTSESSION_SESSIONVERB_SESSIONVERB_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/gotext/rfc3339.h"
#include "pkg/api/object.h"

namespace qm::sessionverb {

using namespace std::chrono_literals;

// The resume window of a session spawned by a scheduled session that
// declares none.
inline constexpr std::chrono::nanoseconds DefaultResumeWindow = 72h;
inline constexpr std::string_view DefaultResumeWindowText = "72h";
inline constexpr std::int64_t DefaultMaxAutoResumes = 5;
// The longest generated name, in bytes.
inline constexpr std::size_t NameMaxLen = 253;
// Random bytes in a name suffix (8 hexadecimal digits).
inline constexpr std::size_t NameSuffixBytes = 4;
// Generated names tried for one creation before giving up.
inline constexpr int NameAttempts = 5;

struct Step {
  std::string Phase{};
  // Why the step stopped, such as "declared-stop" or "workstation-removed".
  std::string StopRoute{};
  // Runs started for the step.
  std::int64_t Attempts = 0;
  std::string AgentSessionID{};
  // Number of the step's latest run.
  std::uint64_t LastRun = 0;
};

struct Lifecycle {
  std::string ResumeWindow{};
  std::optional<double> MaxCost{};
  std::string MaxDuration{};
  std::string StartDeadline{};
  std::optional<std::int64_t> MaxAutoResumes{};
};

struct Cost {
  double USD = 0;
};

struct RunTime {
  std::string Accumulated{};
  // Start of the run in progress.
  std::optional<base::NanoTime> Since{};
};

struct AutoResume {
  std::int64_t Count = 0;
};

// The session's status map, read leniently.
struct Status {
  std::string Phase{};
  std::string AgentSessionID{};
  std::string RestartNonce{};
  // The lifecycle setting on whose bound the session ended; empty while it
  // has not ended on one.
  std::string EndedBy{};
  std::optional<base::NanoTime> DeclaredRestWaitSince{};
  std::optional<base::NanoTime> LastActivity{};
  std::string CronAgentSessionUID{};
  std::optional<sessionverb::Lifecycle> Lifecycle{};
  std::optional<sessionverb::Cost> Cost{};
  std::optional<base::NanoTime> StartedAt{};
  std::optional<sessionverb::RunTime> RunTime{};
  std::optional<sessionverb::AutoResume> AutoResume{};
  std::vector<Step> Steps{};
};

// The status of session; a field of another type or an unreadable time
// stays at its zero value.
Status ReadStatus(const api::Object& session);

// For every verb the permission is true exactly when its sentence is empty.
struct Verdict {
  bool CanMarkDone = false;
  std::string MarkDoneWhy{};
  bool CanStop = false;
  std::string StopWhy{};
  bool CanResume = false;
  std::string ResumeWhy{};
  bool CanRestart = false;
  std::string RestartWhy{};
  bool operator==(const Verdict&) const = default;
};

struct InputOutcome {
  std::int64_t Accepted = 0;
  std::int64_t Refused = 0;
  std::int64_t IncompleteThrough = 0;
  std::string Reason{};
  std::optional<base::NanoTime> At{};
};

// The highest input number the session has answered: the largest of the
// outcome's three numbers, or relay when there is no outcome.
std::int64_t AnsweredThrough(const InputOutcome* outcome, std::int64_t relay);

// The four gates at now.
Verdict PowerGatesAt(const api::Object& session, base::NanoTime now);

// The restart refusal; empty when a restart is admitted.
std::string RestartRefusal(const api::Object& session);
// Non-empty while an asked-for restart has not been carried out.
std::string RestartPending(const api::Object& session);
// Non-empty while a requested stop or done waits for the workstation.
std::string RestAlreadyFor(const api::Object& session);
// Non-empty while a requested resume has not been reported.
std::string ResumeAlreadyFor(const api::Object& session);
// Why the session is stuck on a bound, now; empty when it has not ended on one.
std::string StuckReason(const api::Object& session);

// Whether a resume write must also write a restart nonce; carried is the
// resume window the caller writes along with the resume ("" for none).
bool ResumeWritesRestartNonceWith(const api::Object& session, base::NanoTime now,
                                  std::string_view carried);
bool ResumeWritesRestartNonceAt(const api::Object& session, base::NanoTime now);
bool ResumeWritesRestartNonce(const api::Object& session);

// spec `takesTurns` is false.
bool DeclaresNoTurns(const nlohmann::json& spec);

// "qm agentsession resume <name> --flag value ..."; flags_and_values
// alternates flag and value.
std::string ResumeCommand(std::string_view name, std::span<const std::string> flags_and_values);
std::string ResumeInWindowSuffix(std::string_view name);
// The refusal for a session replaced under a write of verb.
std::string ReplacedRefusal(std::string_view verb);
std::string EndedOnBound(std::string_view ended_by, std::string_view phase);
std::string ResumeWindowClosedRefusal(std::string_view name, std::string_view setting,
                                      std::string_view window, std::string_view command);
std::string ResumeWindowMissingRefusal(std::string_view name, std::string_view setting,
                                       std::string_view command);
// A window long enough to resume a session anchored at anchor now.
std::string SuggestedResumeWindow(base::NanoTime anchor, base::NanoTime now);
// d as the tool's flags take it: "4d", "78h", "1h30m0s".
std::string FormatWindow(std::chrono::nanoseconds d);

// A fresh random name suffix of 8 lower-case hexadecimal digits.
base::Expected<std::string> NameSuffix();
// A session name built from a workstation or pool name; at most NameMaxLen
// bytes.
std::string GeneratedName(std::string_view anchor, std::string_view suffix);
base::Error NameExhausted(std::string_view anchor, std::string_view remedy);
// Whether a create failed on a name already in use.
bool Collided(std::string_view reason);

struct RedrawDecision {
  bool Redraw = false;
  bool Exhausted = false;
  bool operator==(const RedrawDecision&) const = default;
};
// attempt counts from 1.
RedrawDecision Redraw(int attempt, std::string_view reason);
std::string DisplayNameMoved(std::string_view display_name);

}  // namespace qm::sessionverb

#endif  // INTERNAL_AGENTSESSION_SESSIONVERB_SESSIONVERB_H_
