// The status record, read field by field so that one unreadable field
// leaves the others intact.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/gotext/rfc3339.h"
#include "base/json/read.h"
#include "internal/agentsession/sessionverb/sessionverb.h"

namespace qm::sessionverb {
namespace {

std::optional<base::NanoTime> ReadTime(const nlohmann::json& v, std::string_view key) {
  std::optional<std::string> text = base::FindString(v, key);
  // A missing key and a text that is not RFC 3339 both end as no time, so callers cannot tell them
  // apart.
  if (!text) return std::nullopt;
  auto t = base::ParseRFC3339(*text);
  if (!t) return std::nullopt;
  return *t;
}

// A map present under key, or nullptr.
const nlohmann::json* FindMap(const nlohmann::json& v, std::string_view key) {
  const nlohmann::json* m = base::FindValue(v, key);
  return m != nullptr && m->is_object() ? m : nullptr;
}

Step ReadStep(const nlohmann::json& v) {
  Step s;
  s.Phase = base::GetString(v, "phase");
  s.StopRoute = base::GetString(v, "stopRoute");
  s.Attempts = base::GetInt64(v, "attempts");
  s.AgentSessionID = base::GetString(v, "agentSessionID");
  std::optional<std::int64_t> last = base::FindInt64(v, "lastRun");
  // The sign is checked before the cast: -4 would otherwise wrap to a huge unsigned number and
  // look like the latest run.
  if (last && *last > 0) s.LastRun = static_cast<std::uint64_t>(*last);
  return s;
}

}  // namespace

Status ReadStatus(const api::Object& session) {
  const nlohmann::json& v = session.Status;
  Status s;
  // A null or array status ends here with every field at its default.
  if (!v.is_object()) return s;
  s.Phase = base::GetString(v, "phase");
  s.AgentSessionID = base::GetString(v, "agentSessionID");
  s.RestartNonce = base::GetString(v, "restartNonce");
  s.EndedBy = base::GetString(v, "endedBy");
  s.DeclaredRestWaitSince = ReadTime(v, "declaredRestWaitSince");
  s.LastActivity = ReadTime(v, "lastActivity");
  s.CronAgentSessionUID = base::GetString(v, "cronAgentSessionUID");
  // An empty map still sets the record, while a missing or wrongly typed one leaves it unset. The
  // gates depend on that difference, for example for the default limit on auto resumes.
  if (const nlohmann::json* l = FindMap(v, "lifecycle")) {
    Lifecycle lc;
    lc.ResumeWindow = base::GetString(*l, "resumeWindow");
    // Kept optional so that a declared ceiling of 0 differs from no ceiling.
    lc.MaxCost = base::FindDouble(*l, "maxCost");
    lc.MaxDuration = base::GetString(*l, "maxDuration");
    lc.StartDeadline = base::GetString(*l, "startDeadline");
    lc.MaxAutoResumes = base::FindInt64(*l, "maxAutoResumes");
    s.Lifecycle = lc;
  }
  // The map's presence alone sets the record, even when the number in it cannot be read.
  if (const nlohmann::json* c = FindMap(v, "cost")) s.Cost = Cost{base::GetDouble(*c, "usd")};
  s.StartedAt = ReadTime(v, "startedAt");
  if (const nlohmann::json* r = FindMap(v, "runTime")) {
    s.RunTime = RunTime{base::GetString(*r, "accumulated"), ReadTime(*r, "since")};
  }
  if (const nlohmann::json* a = FindMap(v, "autoResume")) {
    s.AutoResume = AutoResume{base::GetInt64(*a, "count")};
  }
  // Items that are not objects are skipped, so an array of one map and the number 3 gives one
  // step. The order of the rest is kept.
  for (const nlohmann::json& step : base::ObjectItems(v, "steps")) s.Steps.push_back(ReadStep(step));
  return s;
}

}  // namespace qm::sessionverb
