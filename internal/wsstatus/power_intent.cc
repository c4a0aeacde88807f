/*
 * Each test of a power write first rules out missing and deleted objects, then weighs
 * spec.stopped, the stop cause and the phase against rules from the status table. The held tests
 * work on two strings alone and share no state with the rest.
 */
#include "internal/wsstatus/power_intent.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/crypto/random.h"
#include "base/json/read.h"
#include "internal/wsstatus/table.h"

namespace qm::wsstatus {
namespace {

bool contains(const std::vector<std::string>& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

// Callers test this first, because they dereference the object right after it.
bool writable(const api::Object* obj) {
  return obj != nullptr && !obj->Metadata.DeletionTimestamp.has_value();
}

}  // namespace

bool RecordedProviderHeld(std::string_view status, std::string_view reason) {
  return status == "False" && reason == "ProviderUnavailable";
}

bool StoppedResolveHeld(std::string_view status, std::string_view reason) {
  return status == "False" && reason == "StoppedResolveStuck";
}

bool StoppedCapsuleDeliveryHeld(std::string_view status, std::string_view reason) {
  return status == "False" && (reason == "CapsuleNeedsPush" || reason == "CloudPushNotAllowed");
}

// The three tests accept different reasons, so at most one of them holds for a given pair.
bool HeldFromStarting(std::string_view status, std::string_view reason) {
  return RecordedProviderHeld(status, reason) || StoppedResolveHeld(status, reason) ||
         StoppedCapsuleDeliveryHeld(status, reason);
}

bool WorkstationStartNeedsIntent(const api::Object* obj) {
  if (!writable(obj)) return false;
  const workstationStartIntentRule& rule = workstationStatusTable().StartIntent;
  return base::GetBool(obj->Spec, rule.StoppedField) ||
         contains(rule.DownPhases, base::GetString(obj->Status, "phase"));
}

bool WorkstationStopNeedsRequest(const api::Object* obj) {
  if (!writable(obj)) return false;
  const workstationStopRequestRule& rule = workstationStatusTable().StopRequest;
  if (!base::GetBool(obj->Spec, rule.StoppedField)) return false;
  const std::string cause = base::GetString(obj->Status, rule.CauseField);
  // Order matters: a final cause ends the question even while the phase is still "Running", and
  // the phase is consulted only when there is no cause. A cause in neither group, such as
  // "Drained", therefore asks for a new request.
  if (contains(rule.FinalCauses, cause)) return false;
  if (!cause.empty()) return true;
  return base::GetString(obj->Status, "phase") == rule.PendingPhase;
}

bool WorkstationStartNeedsStopRequest(const api::Object* obj) {
  if (!writable(obj)) return false;
  const workstationStopRequestRule& rule = workstationStatusTable().StopRequest;
  const std::string cause = base::GetString(obj->Status, rule.CauseField);
  // Decided before spec.stopped is looked at, so a workstation that stopped itself as "Idle" needs
  // the request even when its spec says stopped is false.
  if (cause == rule.IdleCause || cause == rule.RunningCapCause) return true;
  // With no cause recorded, a requested stop on a workstation still in the pending phase has not
  // finished, and the start has to override it.
  return base::GetBool(obj->Spec, rule.StoppedField) && cause.empty() &&
         base::GetString(obj->Status, "phase") == rule.PendingPhase;
}

std::string NewStopRequest() {
  base::Expected<std::string> token = base::RandomHex(16);
  if (!token) {
    // Without randomness no write could be told apart from an old one.
    std::fprintf(stderr, "fatal: wsstatus: new stop request: %s\n", token.error().Text().c_str());
    std::abort();
  }
  return std::move(*token);
}

}  // namespace qm::wsstatus
