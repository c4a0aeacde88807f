// URL opens: the requests that programs on workstations make to show a web
// page on this computer, their history, and the rule sets that decide them.
//
// The daemon and the tool own the requests, the decisions and the rules;
// this package reads them through the tool, sets the default action, and
// folds what it read into the rows and sentences of the Requested URLs page
// and the Opening URLs tab of Settings. It keeps no state: the bridge holds
// the last reads and calls the folds.
//
//   auto pending = urlopens::ReadPending(ctx);        // `urlopenrules history --pending`
//   auto history = urlopens::ReadHistory(ctx);
//   if (!pending) return Show(pending.error().Text());
//   std::vector<urlopens::Row> queue =
//       urlopens::FoldQueue(*pending, *history, urlopens::Now::Local(clock()));
//
// Decoding is lenient the way the tool's documents need: key names match
// regardless of case and unknown keys are ignored. The folds never fail:
// missing or mistyped keys fall back to empty values.
//
// Thread-safety: free functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_URLOPENS_URLOPENS_H_
#define DESKTOP_INTERNAL_QM_URLOPENS_URLOPENS_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/gotext/rfc3339.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "pkg/api/object.h"

namespace qm::urlopens {

// --- Documents read from the tool. ---

// What the workstation reported about the program that asked.
struct Caller {
  std::string UID{};
  std::string User{};
  std::string PID{};
  std::string Proc{};
  std::vector<std::string> Chain{};

  bool operator==(const Caller&) const = default;
  static const base::FieldSet<Caller>& JSONFields();
};

// A request that waits for an answer.
struct Pending {
  std::string DecidedBy{};
  std::vector<std::string> Orgs{};
  std::string ID{};
  // The workstation's label: its namespace, "/" and its name.
  std::string Workstation{};
  std::string URL{};
  base::NanoTime Received{base::NanoTime::min()};
  base::NanoTime Expires{base::NanoTime::min()};
  std::optional<urlopens::Caller> Caller{};
  std::string RuleSet{};
  std::optional<std::int64_t> Rule{};

  bool operator==(const Pending&) const = default;
  static const base::FieldSet<Pending>& JSONFields();
};

// One event of a request.
struct Step {
  std::string Event{};
  base::NanoTime At{base::NanoTime::min()};
  std::string By{};
  std::string Reason{};
  std::string Error{};

  bool operator==(const Step&) const = default;
  static const base::FieldSet<Step>& JSONFields();
};

// One request in the history.
struct HistoryEntry {
  std::vector<std::string> Orgs{};
  std::string ID{};
  base::NanoTime Received{base::NanoTime::min()};
  std::string Workstation{};
  std::string Target{};
  std::string URL{};
  std::optional<urlopens::Caller> Caller{};
  // "open", "queue", "ignore", or empty.
  std::string Action{};
  std::string RuleSet{};
  std::optional<std::int64_t> Rule{};
  std::string DecidedBy{};
  bool LockUnknown = false;
  std::string Status{};
  std::vector<Step> Events{};

  bool operator==(const HistoryEntry&) const = default;
  static const base::FieldSet<HistoryEntry>& JSONFields();
};

// --- Page records. ---

struct Fact {
  std::string Label{};
  std::string Value{};

  bool operator==(const Fact&) const = default;
  static const base::FieldSet<Fact>& JSONFields();
};

struct StepRow {
  std::string Word{};
  std::string At{};
  std::string Detail{};

  bool operator==(const StepRow&) const = default;
  static const base::FieldSet<StepRow>& JSONFields();
};

// One URL-open row of the page.
struct Row {
  std::string ID{};
  std::string URL{};
  // "queued", "recent" or "ignored".
  std::string Group{};
  std::string Workstation{};
  std::string Outcome{};
  // "stopped", "running", "warn" or "error".
  std::string Class{};
  // "notOpened", "opened", "waiting" or "failed".
  std::string Icon{};
  std::string Line{};
  std::string Action{};
  std::string Rule{};
  std::string RuleSet{};
  std::string Received{};
  std::string LockNote{};
  std::vector<Fact> Caller{};
  std::string CallerNote{};
  std::vector<StepRow> Steps{};
  bool CanApprove = false;
  bool CanOpenAll = false;
  // The two parts of the workstation label; never written.
  std::string Namespace{};
  std::string Name{};
  // Set by the bridge while an answer to the row runs.
  bool Busy = false;

  bool operator==(const Row&) const = default;
  static const base::FieldSet<Row>& JSONFields();
};

struct RuleSetRow {
  std::string Name{};
  std::int64_t Priority = 0;
  // The selector sentence.
  std::string Workstations{};
  // The rule sentences, numbered.
  std::vector<std::string> Rules{};

  bool operator==(const RuleSetRow&) const = default;
  static const base::FieldSet<RuleSetRow>& JSONFields();
};

// The default action, from the rule set named "default".
struct Default {
  std::string Value{};
  bool CanChange = false;
  std::string Description{};

  bool operator==(const Default&) const = default;
  static const base::FieldSet<Default>& JSONFields();
};

// The default actions, in the order the page offers them.
inline constexpr std::array<std::string_view, 3> Actions = {"open", "queue", "ignore"};

// "the default action must be open, queue or ignore"
const base::Error& ErrAction();
// "the list could not be read"
const base::Error& errURLReadFailed();

// --- Reads and the one write. ---

inline constexpr std::chrono::seconds readBound{15};
inline constexpr std::chrono::seconds writeBound{30};

// `urlopenrules history -o json`.
base::Expected<std::vector<HistoryEntry>> ReadHistory(const base::Context& ctx,
                                                      const Launcher& launcher = Launcher::System());
// `urlopenrules history --pending -o json`.
base::Expected<std::vector<Pending>> ReadPending(const base::Context& ctx,
                                                 const Launcher& launcher = Launcher::System());
// `get urlopenrules -o json`.
base::Expected<std::vector<api::Object>> ReadRuleSets(const base::Context& ctx,
                                                      const Launcher& launcher = Launcher::System());

// `urlopenrules default <action>` for one of Actions, answering the run's
// Result whatever its exit; any other word runs nothing and answers an
// empty Result with ErrAction.
std::pair<Result, std::optional<base::Error>> SetDefault(
    const base::Context& ctx, std::string_view action,
    const Launcher& launcher = Launcher::System());

// The list in a run's output: the run's reason when it failed;
// errURLReadFailed when the output is blank or not a JSON list of T.
template <class T>
base::Expected<std::vector<T>> decodeURLDocument(const Result& run);

// --- Folds. ---

// The current time and the zone its labels are written in.
struct Now {
  std::chrono::system_clock::time_point Time{};
  // The zone's offset from UTC at a given instant. Empty: UTC.
  std::function<std::chrono::seconds(std::chrono::system_clock::time_point)> Offset{};

  // now in this computer's zone.
  static Now Local(std::chrono::system_clock::time_point now);
  // now in a zone a fixed offset from UTC.
  static Now Fixed(std::chrono::system_clock::time_point now, std::chrono::seconds offset);
};

// The history rows, newest first, without the queued ids, at most 100.
std::vector<Row> FoldHistory(const std::vector<HistoryEntry>& history,
                             const std::set<std::string>& queued, const Now& now);
// The queued rows, newest first, each with its history where there is one.
std::vector<Row> FoldQueue(const std::vector<Pending>& pending,
                           const std::vector<HistoryEntry>& history, const Now& now);
// The rule-set rows, highest priority first, and the default action.
std::pair<std::vector<RuleSetRow>, Default> FoldRuleSets(const std::vector<api::Object>& sets);

// The pieces of the folds, for the tests and the bridge.
std::string urlTimeLabel(base::NanoTime t, const Now& now);
// The label split at its first "/" when both parts are non-empty and the
// name holds no "/".
std::optional<std::pair<std::string, std::string>> splitWorkstation(std::string_view label);
std::string urlSelectorSentence(const nlohmann::json& workstations);
std::string urlRuleSentence(const nlohmann::json& rule);

}  // namespace qm::urlopens

#endif  // DESKTOP_INTERNAL_QM_URLOPENS_URLOPENS_H_
