/*
 * Decides whether a workstation bound to a node reaches that device, by the Reach rule of the
 * status table. The provider is settled first, from the requirements or else spec.provider. A held
 * provider then answers at once, and only the conditional provider makes the code look at the
 * status conditions.
 */
#include "internal/wsstatus/reach.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json/read.h"
#include "internal/conditions/conditions.h"
#include "internal/wsstatus/table.h"

namespace qm::wsstatus {
namespace {

constexpr std::string_view kProviderRequirement = "provider:";

// A requirement names the provider the scheduler must pick, so it wins over
// the provider the workstation was first created with.
std::string providerOf(const nlohmann::json& spec) {
  for (const nlohmann::json& item : base::GetArray(spec, "requirements")) {
    if (!item.is_string()) continue;
    const std::string& text = item.get_ref<const std::string&>();
    // The match is case-sensitive and the first hit ends the search, so a bare "provider:" yields
    // an empty name and spec.provider is not consulted.
    if (text.starts_with(kProviderRequirement)) {
      return text.substr(kProviderRequirement.size());
    }
  }
  return base::GetString(spec, "provider");
}

}  // namespace

bool ReachesDeviceAnywayRow(const nlohmann::json& spec, const nlohmann::json& status) {
  if (base::GetString(spec, "node").empty()) return false;
  const workstationReachRule& rule = workstationStatusTable().Reach;
  const std::string provider = providerOf(spec);
  if (std::ranges::find(rule.HeldProviders, provider) != rule.HeldProviders.end()) return true;
  if (provider != rule.ConditionalProvider) return false;
  const conditions::StatusAndReason reach = conditions::StatusReason(status, rule.Condition);
  // A missing condition counts as reaching, and so does "false": only the exact ClearedStatus
  // turns the answer to false.
  return !reach.found || reach.st != rule.ClearedStatus;
}

bool ReachesDeviceAnyway(const api::Object* obj) {
  return obj != nullptr && ReachesDeviceAnywayRow(obj->Spec, obj->Status);
}

}  // namespace qm::wsstatus
