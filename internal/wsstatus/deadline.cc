/*
 * Works in two steps: limits() reduces the spec and phase to two flags, and
 * WorkstationDeadlineVerb turns the flags into a word. Apart from the phase field's name, the
 * field names, actions, phases and verbs come from the status table's deadline rule. The expiry
 * text is checked first, and without it the spec is not read.
 */
#include "internal/wsstatus/deadline.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json/read.h"
#include "internal/wsstatus/table.h"

namespace qm::wsstatus {
namespace {

// What the workstation's limits will do when its deadline passes.
struct DeadlineLimits {
  bool deletes = false;
  bool runs = false;
};

DeadlineLimits limits(const workstationDeadlineRule& rule, const nlohmann::json& spec,
                      const std::string& phase) {
  std::string ttl = base::GetString(spec, rule.TTLField);
  std::string action = base::GetString(spec, rule.ActionField);
  const nlohmann::json& lifecycle = base::GetObject(spec, rule.LifecycleField);
  const std::string lifecycleTTL = base::GetString(lifecycle, rule.TTLField);
  const std::string lifecycleAction = base::GetString(lifecycle, rule.ActionField);
  // The lifecycle block supersedes the older top-level pair as a whole.
  if (!lifecycleTTL.empty() || !lifecycleAction.empty()) {
    // Both values are copied even if one is empty: a lifecycle with only ttlAction "stop" clears a
    // top-level ttl of "8h", and neither flag is then set by it.
    ttl = lifecycleTTL;
    action = lifecycleAction;
  }
  const bool hasRunLimit = !base::GetString(lifecycle, rule.RunLimitField).empty();
  const bool running = std::ranges::find(rule.RunPhases, phase) != rule.RunPhases.end();
  // An empty action means delete, and deletion applies in any phase. An action that is neither
  // delete nor stop sets no flag, whereas a run limit counts whatever the action is.
  return {
      .deletes = !ttl.empty() && (action.empty() || action == rule.DeleteAction),
      .runs = (hasRunLimit || (!ttl.empty() && action == rule.StopAction)) && running,
  };
}

}  // namespace

std::string WorkstationDeadlineVerb(const api::Object* obj) {
  if (obj == nullptr) return "";
  const workstationDeadlineRule& rule = workstationStatusTable().Deadline;
  if (base::GetString(obj->Status, rule.ExpiresAtField).empty()) return "";
  const DeadlineLimits l = limits(rule, obj->Spec, base::GetString(obj->Status, "phase"));
  // Must come before the single-flag tests, or a workstation with both limits would get only one
  // of the verbs.
  if (l.deletes && l.runs) return rule.EndsVerb;
  if (l.deletes) return rule.DeletesVerb;
  if (l.runs) return rule.StopsVerb;
  return "";
}

}  // namespace qm::wsstatus
