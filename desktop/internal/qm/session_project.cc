// The session rows of AgentSession objects and of list answers, their verb
// gates over time, and their join to the workstation fleet.
#include "desktop/internal/qm/session_project.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "base/gotext/space.h"
#include "base/json/read.h"
#include "base/json/record.h"
#include "desktop/internal/qm/session_texts.h"
#include "internal/agentsession/sessionverb/sessionverb.h"
#include "pkg/api/domain.h"

namespace qm {
namespace {

const nlohmann::json& record(const nlohmann::json& v, std::string_view key) {
  return base::GetObject(v, key);
}

// No usage found gives an empty optional, which keeps "not reported" apart from a reported count
// of zero.
std::optional<SessionUsage> sessionUsageFrom(const nlohmann::json& status) {
  const nlohmann::json* u = base::FindValue(status, "usage");
  if (u == nullptr) return std::nullopt;
  return SessionUsage{
      .Input = base::GetInt64(*u, "input"),
      .Output = base::GetInt64(*u, "output"),
      .CacheRead = base::GetInt64(*u, "cacheRead"),
      .CacheWrite = base::GetInt64(*u, "cacheWrite"),
      .Reasoning = base::GetInt64(*u, "reasoning"),
  };
}

std::optional<SessionCost> sessionCostFrom(const nlohmann::json& status) {
  const nlohmann::json* c = base::FindValue(status, "cost");
  if (c == nullptr) return std::nullopt;
  return SessionCost{.USD = base::GetDouble(*c, "usd")};
}

std::optional<SessionNetwork> sessionNetworkFrom(const nlohmann::json& status) {
  const nlohmann::json* n = base::FindValue(status, "network");
  if (n == nullptr || !n->is_object()) return std::nullopt;
  return SessionNetwork{
      .BytesIn = base::GetInt64(*n, "bytesIn"),
      .BytesOut = base::GetInt64(*n, "bytesOut"),
      .Reading = base::GetBool(*n, "reading"),
  };
}

std::optional<SessionContextWindow> sessionContextWindowFrom(const nlohmann::json& status) {
  const nlohmann::json* w = base::FindValue(status, "contextWindow");
  if (w == nullptr || !w->is_object()) return std::nullopt;
  SessionContextWindow out{.Used = base::GetInt64(*w, "used"), .Size = base::GetInt64(*w, "size")};
  // A size of zero or less, or a negative use, drops the whole window, so a caller may divide Used
  // by Size. Use above the size is kept: 120 of 100 passes.
  if (out.Size <= 0 || out.Used < 0) return std::nullopt;
  return out;
}

// The subject decides whether there is a record at all; without one the result is empty even if a
// time or a reason is given.
std::optional<SessionPowerRecord> sessionPowerRecord(const nlohmann::json& status,
                                                     std::string_view key) {
  const nlohmann::json& r = record(status, key);
  std::optional<std::string> subject = base::FindString(r, "subject");
  if (!subject) return std::nullopt;
  return SessionPowerRecord{.Subject = std::move(*subject),
                            .At = base::GetString(r, "at"),
                            .Reason = base::GetString(r, "reason")};
}

bool sessionPlaneTranscript(const nlohmann::json& status) {
  return base::GetString(status, "transcript", "store") == "plane";
}

// Without a text there would be nothing to mark, so the word "tokens" stands in: "" gives "tokens
// (incomplete)".
std::string sessionIncompleteText(std::string text) {
  if (text.empty()) text = "tokens";
  return text + " (incomplete)";
}

// Writes the eight gate fields that gatesOf compares. A gate added to one must be added to the
// other, or RefreshSessionPower will miss its changes.
void setGates(AgentSession& row, const sessionverb::Verdict& v) {
  row.CanMarkDone = v.CanMarkDone;
  row.CanMarkDoneWhy = v.MarkDoneWhy;
  row.CanStop = v.CanStop;
  row.CanStopWhy = v.StopWhy;
  row.CanResume = v.CanResume;
  row.CanResumeWhy = v.ResumeWhy;
  row.CanRestart = v.CanRestart;
  row.CanRestartWhy = v.RestartWhy;
}

// Returns a tuple of references into row, not copies, so the row must outlive the result and a
// comparison with an earlier state needs a copied row.
auto gatesOf(const AgentSession& row) {
  return std::tie(row.CanMarkDone, row.CanMarkDoneWhy, row.CanStop, row.CanStopWhy, row.CanResume,
                  row.CanResumeWhy, row.CanRestart, row.CanRestartWhy);
}

// Builds a whole row from one object's metadata, spec and status. The time matters only to the
// gates, which is why they can be refreshed later without building the row again.
AgentSession projectOne(const api::Object& o, const promptexcerpts::Set* excerpts,
                        base::NanoTime now) {
  static const std::string ownerKey = api::DomainKey("subject");
  const nlohmann::json& spec = o.Spec;
  const nlohmann::json& status = o.Status;
  AgentSession row;
  row.Namespace = o.Metadata.Namespace;
  row.Name = o.Metadata.Name;
  row.UID = o.Metadata.UID;
  row.Origin = o.Metadata.Origin;
  if (auto it = o.Metadata.Annotations.find(ownerKey); it != o.Metadata.Annotations.end()) {
    row.Owner = it->second;
  }
  row.Phase = base::GetString(status, "phase");
  row.Agent = base::GetString(spec, "agent");
  row.Workstation = base::GetString(status, "workstation");
  // The workstation in the status wins; the one the spec asks for fills in while the status has
  // none.
  if (row.Workstation.empty()) row.Workstation = base::GetString(spec, "workstationRef", "name");

  // A session placed by a pool has a workstation only once the daemon
  // placed it.
  const std::string statusWorkstationUID = base::GetString(status, "workstationUID");
  if (base::GetString(spec, "workstationPoolRef", "name").empty()) {
    row.WorkstationUID = base::GetString(spec, "workstationRef", "uid");
    // Without a pool the spec's uid comes first and the status only fills a gap, the reverse of
    // the order used for the name above.
    if (row.WorkstationUID.empty()) row.WorkstationUID = statusWorkstationUID;
  } else {
    row.WorkstationUID = statusWorkstationUID;
  }

  const nlohmann::json& pending = record(status, "pendingRequest");
  row.PendingID = base::GetInt64(pending, "id");
  row.PendingRun =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, base::GetInt64(pending, "run")));
  row.PendingKind = base::GetString(pending, "kind");
  row.BackgroundWork = base::GetInt64(pending, "backgroundWork");
  row.FailureClass = base::GetString(pending, "failureClass");

  const nlohmann::json* outcome = base::FindValue(status, "inputOutcome");
  const nlohmann::json& outcomeRec = record(status, "inputOutcome");
  row.InputAccepted = base::GetInt64(outcomeRec, "accepted");
  row.InputRefused = base::GetInt64(outcomeRec, "refused");
  row.InputIncomplete = base::GetInt64(outcomeRec, "incompleteThrough");
  row.InputRefusal = base::GetString(outcomeRec, "reason");
  row.StartedAt = base::GetString(status, "startedAt");
  // The floor is the highest input id the outcome speaks of: accepted 4, refused 6 and incomplete
  // 5 give 6. Without an outcome object, a session that has started uses the id of its accepted
  // input, and one that has not started keeps the default.
  if (outcome != nullptr && outcome->is_object()) {
    row.InputAnswerFloor = std::max({row.InputAccepted, row.InputRefused, row.InputIncomplete});
  } else if (!row.StartedAt.empty()) {
    row.InputAnswerFloor = base::GetInt64(status, "acceptedInput", "id");
  }

  const nlohmann::json& input = record(spec, "input");
  // The turn fields stay at their defaults for other kinds of input, whose id is not a turn's.
  if (base::GetString(input, "kind") == "turn") {
    row.TurnID = base::GetInt64(input, "id");
    row.TurnSender = base::GetString(input, "sentBy");
  }
  row.LastActivity = base::GetString(status, "lastActivity");
  row.WorkstationAgentSilentSince = base::GetString(status, "workstationAgentSilentSince");
  row.StartWait = base::GetString(status, "startWait");
  row.Model = base::GetString(spec, "model");
  row.Effort = base::GetString(spec, "modelParams", "effort");

  row.Usage = sessionUsageFrom(status);
  row.Cost = sessionCostFrom(status);
  row.Network = sessionNetworkFrom(status);
  row.ContextWindow = sessionContextWindowFrom(status);
  const bool incomplete = base::GetBool(status, "usageCompleteness", "incomplete");
  row.SpendTotal = SessionSpendTotalText(row.Usage);
  row.SpendTokens = SessionSpendTokensText(row.Usage);
  // Marks both token texts when the counts are known to be partial. The cost text below carries no
  // such mark.
  if (incomplete) {
    row.SpendTotal = sessionIncompleteText(std::move(row.SpendTotal));
    row.SpendTokens = sessionIncompleteText(std::move(row.SpendTokens));
  }
  row.SpendCost = SessionSpendCostText(row.Cost);
  row.NetworkText = SessionNetworkText(row.Network);

  row.PromptExcerpt = promptexcerpts::ExcerptOf(excerpts, o);
  row.PromptArtifact = !base::GetString(spec, "prompt", "artifactRef").empty();
  row.DisplayName = base::GetString(spec, "displayName");
  row.StoppedBy = sessionPowerRecord(status, "stoppedBy");
  row.DoneBy = sessionPowerRecord(status, "doneBy");
  row.ResumedBy = sessionPowerRecord(status, "resumedBy");
  row.planeTranscript = sessionPlaneTranscript(status);

  // The gates hold for the moment now and can go out of date as time passes, even if the object
  // does not change.
  setGates(row, sessionverb::PowerGatesAt(o, now));
  row.CanOpenShell = !row.Workstation.empty();
  return row;
}

struct listDocument {
  // Optional so that an answer without the key can be told from one with an empty list: the first
  // is an error, the second a page with no rows.
  std::optional<std::vector<api::Object>> sessions{};
  bool truncated = false;
  std::string cont{};
  struct hit {
    std::string ns{};
    std::string name{};
    std::string uid{};
    static const base::FieldSet<hit>& JSONFields() {
      static const base::FieldSet<hit> fields{
          {"namespace", &hit::ns},
          {"name", &hit::name},
          {"uid", &hit::uid},
      };
      return fields;
    }
  };
  std::vector<hit> promptHits{};

  static const base::FieldSet<listDocument>& JSONFields() {
    static const base::FieldSet<listDocument> fields{
        {"sessions", &listDocument::sessions},
        {"truncated", &listDocument::truncated},
        {"continue", &listDocument::cont},
        {"promptHits", &listDocument::promptHits},
    };
    return fields;
  }
};

base::NanoTime systemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

// Requires the version, the kind and the three parts of a session's identity. Rows are later
// matched by namespace, name and uid, so an object lacking one of them is refused here.
base::Expected<> checkSessionObject(const api::Object& o) {
  if (o.APIVersion != api::WorkstationsGroupVersion() || o.Kind != "AgentSession") {
    return base::Fail("not an AgentSession object");
  }
  const api::ObjectMeta& m = o.Metadata;
  if (m.Namespace.empty() || m.Name.empty() || m.UID.empty()) {
    return base::Fail("missing session namespace, name, or uid");
  }
  return {};
}

// One time serves all rows, so the gates within a page are judged at the same instant.
std::vector<AgentSession> projectAgentSessionsAt(std::span<const api::Object> objects,
                                                 const promptexcerpts::Set* excerpts,
                                                 base::NanoTime now) {
  std::vector<AgentSession> rows;
  rows.reserve(objects.size());
  for (const api::Object& o : objects) rows.push_back(projectOne(o, excerpts, now));
  return rows;
}

std::vector<AgentSession> projectAgentSessions(std::span<const api::Object> objects,
                                               const promptexcerpts::Set* excerpts) {
  return projectAgentSessionsAt(objects, excerpts, systemNow());
}

// Turns a list answer into a page, or into an error with an empty page. One bad object refuses the
// whole list, and the error gives its index, counted from 0.
std::pair<AgentSessionPage, std::optional<base::Error>> projectAgentSessionDocument(
    const base::Context& ctx, const Result& r, promptexcerpts::Set* excerpts, base::NanoTime now,
    bool fill) {
  // A failed read gives an empty page and no error, so the caller must look at r itself to tell it
  // from an empty list.
  if (!r.OK()) return {};
  // An answer that lacks an origin is not offered as the whole list.
  const std::string_view notice = base::TrimSpace(r.Stderr);
  if (!notice.empty()) {
    return {{}, base::Error(fmt::format("incomplete origin read: {}", notice))};
  }
  base::Expected<listDocument> doc = base::DecodeJSON<listDocument>(r.Output);
  if (!doc) return {{}, base::Error("decode JSON", doc.error())};
  if (!doc->sessions) return {{}, base::Error("missing session list")};
  const std::vector<api::Object>& objects = *doc->sessions;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (auto ok = checkSessionObject(objects[i]); !ok) {
      return {{}, base::Error(fmt::format("session {}", i), ok.error())};
    }
  }
  // Has to come before the projection, because projectOne takes each row's excerpt from this set.
  if (fill && excerpts != nullptr) excerpts->Fill(ctx, objects);

  AgentSessionPage page;
  page.Sessions = projectAgentSessionsAt(objects, excerpts, now);
  page.Truncated = doc->truncated;
  page.Continue = std::move(doc->cont);
  if (!doc->promptHits.empty()) {
    std::map<std::pair<std::string, std::string>, std::string> hits;
    // Hits are keyed by namespace and name; if two share a key, the later one's uid stands.
    for (const listDocument::hit& h : doc->promptHits) hits[{h.ns, h.name}] = h.uid;
    for (AgentSession& row : page.Sessions) {
      auto it = hits.find({row.Namespace, row.Name});
      if (it == hits.end()) continue;
      // A uid missing on either side is enough for a match by name. If both are there they must be
      // equal, so a hit for uid "u1" does not mark a session of the same name whose uid is "u2".
      row.PromptMatch = it->second.empty() || row.UID.empty() || it->second == row.UID;
    }
  }
  return {std::move(page), std::nullopt};
}

std::pair<AgentSessionPage, std::optional<base::Error>> ProjectWatchedSessions(
    const base::Context& ctx, const Result& r, promptexcerpts::Set* excerpts, base::NanoTime now) {
  // Passing false skips Fill, so rows get the excerpts that the set already holds.
  return projectAgentSessionDocument(ctx, r, excerpts, now, false);
}

AgentSession ProjectWatchedSession(const api::Object& o, const promptexcerpts::Set* excerpts,
                                   base::NanoTime now) {
  return projectOne(o, excerpts, now);
}

bool RefreshSessionPower(AgentSession& row, const api::Object& o, base::NanoTime now) {
  // A full copy, because setGates overwrites the row and gatesOf only refers to fields. Fields
  // other than the gates stay as they were, even if o has newer values.
  const AgentSession before = row;
  setGates(row, sessionverb::PowerGatesAt(o, now));
  return gatesOf(before) != gatesOf(row);
}

std::vector<AgentSession> JoinSessionWorkstations(std::vector<AgentSession> rows,
                                                  std::span<const Workstation> fleet) {
  // The keys are views into the strings of fleet and the values point at its elements, so the map
  // must not outlive this call. Of two workstations with the same namespace and name, the later
  // one is used.
  std::map<std::pair<std::string_view, std::string_view>, const Workstation*> byName;
  for (const Workstation& w : fleet) byName[{w.Namespace, w.Name}] = &w;
  for (AgentSession& row : rows) {
    // Resets the joined fields before the lookup. Rows may have been joined before, and one whose
    // workstation has left the fleet would otherwise keep its old values. TakesNotes depends on
    // the row alone, so it is set even without a workstation.
    row.TakesNotes = row.planeTranscript;
    row.HeldToDevice = false;
    row.SignInByTerminal = false;
    row.SignInKnown = false;
    row.AgentSignIn.reset();
    row.SignInOrigin.clear();
    if (row.Workstation.empty()) continue;
    auto found = byName.find({row.Namespace, row.Workstation});
    if (found == byName.end()) continue;
    const Workstation& w = *found->second;
    row.HeldToDevice = w.heldToDevice;
    row.SignInByTerminal = w.signInByTerminal();
    row.SignInKnown = true;
    const bool keyHere = w.localAgentKey.value_or(false);
    if (w.Namespace == "local") {
      // In the "local" namespace this replaces the workstation's own answer: sign-in by terminal
      // applies exactly when no agent key is here. An unreported key counts as none.
      row.SignInByTerminal = !keyHere;
      // Without a uid there is no sign-in target, though the other sign-in fields are still set.
      if (!w.uid.empty()) {
        row.AgentSignIn = AgentSignInTarget{.Namespace = w.Namespace,
                                            .Name = w.Name,
                                            .UID = w.uid,
                                            .Origin = w.Origin.empty() ? "self" : w.Origin};
      }
    }
    if (keyHere) {
      // With a key here, the sign-in counts as known only if the workstation has an origin and the
      // row's origin is empty or the same. A workstation of "acme" fits a row of "acme" or of no
      // origin; for a row of another origin SignInKnown goes back to false.
      row.SignInKnown = !w.Origin.empty() && (row.Origin.empty() || row.Origin == w.Origin);
      if (row.SignInKnown) row.SignInOrigin = w.Origin;
    }
  }
  return rows;
}

}  // namespace qm
