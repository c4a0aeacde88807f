/*
 * Runs the tool's troubleshoot command for one workstation and folds its JSON report into the
 * steps that are failed now. WorkstationTroubleshoot checks its input and launches the tool;
 * parseTroubleshoot judges the Result and decodes the output. CurrentState decides which steps are
 * listed, and History supplies the output and exit code of a matching run. Failures come back as a
 * reply with only Error set, so a reply with neither steps nor error means that no step is failed.
 */
#include "desktop/internal/qm/troubleshoot.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/gotext/space.h"
#include "base/json/record.h"
#include "desktop/internal/qm/run.h"

namespace qm {

namespace {

// Compared exactly, for states and runs alike: unlike the keys, status values are matched with
// regard to case.
constexpr std::string_view kFailed = "failed";

// The tool's report; keys are matched without regard to case.
struct reportState {
  std::string Kind{};
  std::string Target{};
  std::string Status{};
  // The run this state points to; 0 is treated as pointing to none.
  std::int64_t LastRunID = 0;
  std::string UpdatedAt{};

  static const base::FieldSet<reportState>& JSONFields() {
    static const base::FieldSet<reportState> fields{
        {"Kind", &reportState::Kind},           {"Target", &reportState::Target},
        {"Status", &reportState::Status},       {"LastRunID", &reportState::LastRunID},
        {"UpdatedAt", &reportState::UpdatedAt},
    };
    return fields;
  }
};

struct reportRun {
  std::string Kind{};
  std::string Target{};
  // Also serves as the order of runs: the larger ID is taken as the later one.
  std::int64_t ID = 0;
  std::string Status{};
  std::string StartedAt{};
  std::string Stderr{};
  std::string Stdout{};
  std::string Detail{};
  // Optional, so that a run without an exit code is not confused with one that ended with 0.
  std::optional<int> ExitCode{};
  bool NonFatal = false;

  static const base::FieldSet<reportRun>& JSONFields() {
    static const base::FieldSet<reportRun> fields{
        {"Kind", &reportRun::Kind},
        {"Target", &reportRun::Target},
        {"ID", &reportRun::ID},
        {"Status", &reportRun::Status},
        {"StartedAt", &reportRun::StartedAt},
        {"Stderr", &reportRun::Stderr},
        {"Stdout", &reportRun::Stdout},
        {"Detail", &reportRun::Detail},
        {"ExitCode", &reportRun::ExitCode},
        {"NonFatal", &reportRun::NonFatal},
    };
    return fields;
  }
};

// CurrentState is deliberately not a field here: once decoded, a missing list would look like an
// empty one. parseTroubleshoot looks it up in the document itself.
struct report {
  std::vector<reportRun> History{};

  static const base::FieldSet<report>& JSONFields() {
    static const base::FieldSet<report> fields{{"History", &report::History}};
    return fields;
  }
};

using reportStepKey = std::pair<std::string, std::string>;

TroubleshootReply failed(std::string sentence) { return {.Error = std::move(sentence)}; }

// The first "troubleshoot: " line of the tool's error output, whole.
std::string toolComplaint(std::string_view stderr_text) {
  std::size_t start = 0;
  // Equality is allowed because start reaches the size when the text ends in a line break; substr
  // then yields an empty line and the loop ends.
  while (start <= stderr_text.size()) {
    const std::size_t end = stderr_text.find('\n', start);
    const std::string_view line = base::TrimSpace(
        stderr_text.substr(start, end == std::string_view::npos ? end : end - start));
    if (line.starts_with("troubleshoot: ")) return std::string(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

const base::FieldSet<TroubleshootStep>& TroubleshootStep::JSONFields() {
  static const base::FieldSet<TroubleshootStep> fields{
      {"kind", &TroubleshootStep::Kind},
      {"target", &TroubleshootStep::Target},
      {"lastRunAt", &TroubleshootStep::LastRunAt, base::kOmitEmpty},
      {"exitCode", &TroubleshootStep::ExitCode, base::kOmitEmpty},
      {"hasRun", &TroubleshootStep::HasRun, base::kOmitEmpty},
      {"optional", &TroubleshootStep::Optional, base::kOmitEmpty},
      {"stdout", &TroubleshootStep::Stdout, base::kOmitEmpty},
      {"stderr", &TroubleshootStep::Stderr, base::kOmitEmpty},
      {"detail", &TroubleshootStep::Detail, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<TroubleshootReply>& TroubleshootReply::JSONFields() {
  static const base::FieldSet<TroubleshootReply> fields{
      {"steps", &TroubleshootReply::Steps, base::kOmitEmpty},
      {"error", &TroubleshootReply::Error, base::kOmitEmpty},
  };
  return fields;
}

TroubleshootReply WorkstationTroubleshoot(const base::Context& ctx, std::string_view ns,
                                          std::string_view name, std::string_view uid,
                                          const Launcher& launcher) {
  // Stops before any launch, so an empty value never turns into an argument such as
  // "--workstation-uid=".
  if (ns.empty() || name.empty() || uid.empty()) {
    return failed("Choose a workstation before reading its report.");
  }
  // Namespace and uid are joined to their flags with "=", and the name follows "--", so a value
  // with a leading dash is not taken for an option of its own.
  return parseTroubleshoot(RunContext(
      ctx, troubleshootWait,
      {"workstation", "troubleshoot", "--namespace=" + std::string(ns),
       "--workstation-uid=" + std::string(uid), "--json", "--failed", "--", std::string(name)},
      launcher));
}

TroubleshootReply parseTroubleshoot(const Result& r) {
  if (!r.OK()) {
    // Tested before the error output, so a run that was cut off is told as a timeout even if it
    // had already printed a complaint.
    if (r.Err && base::Is(*r.Err, base::ErrDeadlineExceeded)) {
      return failed("The report took too long to read.");
    }
    std::string complaint = toolComplaint(r.Stderr);
    return failed(complaint.empty() ? "Quarrymint could not read the report."
                                    : std::move(complaint));
  }
  const TroubleshootReply unreadable = failed("Quarrymint returned an unreadable report.");
  base::Expected<nlohmann::json> doc = base::ParseJSON(r.Output, {.numbers = base::Numbers::kText});
  if (!doc || !doc->is_object()) return unreadable;
  report rep;
  if (!base::DecodeValue(*doc, rep)) return unreadable;
  // The list of steps must be there: a report without one says nothing.
  const nlohmann::json* current = base::json_internal::FindField(*doc, "CurrentState");
  if (current == nullptr) return unreadable;
  std::vector<reportState> states;
  if (!base::DecodeValue(*current, states)) return unreadable;

  // Both maps point into rep.History, which must not grow or be moved while they are in use.
  std::map<std::int64_t, const reportRun*> byID;
  std::map<reportStepKey, const reportRun*> latest;
  for (const reportRun& run : rep.History) {
    // Only failed runs are indexed. A state whose LastRunID names a run with another status
    // therefore finds nothing in byID and falls back to the latest failed run.
    if (run.Status != kFailed) continue;
    byID[run.ID] = &run;
    // A new key starts as a null pointer, and the reference lets the entry be replaced in place.
    // For runs 4, 9 and 7 of one step, 4 is stored, 9 replaces it and 7 is passed over.
    const reportRun*& last = latest[{run.Kind, run.Target}];
    if (last == nullptr || run.ID > last->ID) last = &run;
  }

  TroubleshootReply out;
  for (const reportState& s : states) {
    if (s.Status != kFailed) continue;
    // UpdatedAt serves as the time until a matching run with a start time replaces it.
    TroubleshootStep step{.Kind = s.Kind, .Target = s.Target, .LastRunAt = s.UpdatedAt};
    const reportRun* run = nullptr;
    // The named run counts only if its kind and target agree with the state. If LastRunID is 7 but
    // run 7 belongs to another target, and this step has failed runs 3 and 5, run 5 is used
    // instead.
    if (auto it = byID.find(s.LastRunID); s.LastRunID != 0 && it != byID.end() &&
                                          it->second->Kind == s.Kind &&
                                          it->second->Target == s.Target) {
      run = it->second;
    } else if (auto last = latest.find({s.Kind, s.Target}); last != latest.end()) {
      run = last->second;
    }
    // A failed state without any matching run is still listed, just without output or exit code.
    if (run != nullptr) {
      step.HasRun = true;
      step.Optional = run->NonFatal;
      step.ExitCode = run->ExitCode;
      if (!run->StartedAt.empty()) step.LastRunAt = run->StartedAt;
      step.Stdout = run->Stdout;
      step.Stderr = run->Stderr;
      step.Detail = run->Detail;
    }
    // Steps keep the order of CurrentState.
    out.Steps.push_back(std::move(step));
  }
  return out;
}

}  // namespace qm
