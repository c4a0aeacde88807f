/*
 * The control phase is worked out from the published phase, the stop flag in the spec, the
 * deletion time and the generation counters. Field names and phase words come from the shared
 * status table, and the generation comparison accepts whatever number form the JSON holds.
 */
#include "internal/wsstatus/phase.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json/number.h"
#include "base/json/read.h"
#include "internal/wsstatus/table.h"

namespace qm::wsstatus {
namespace {

// Whether the whole-number value of observed is below generation. Integers
// of any width count, fractions are truncated toward zero, and anything
// else reads as 0.
bool observedBelow(const nlohmann::json* observed, std::int64_t generation) {
  if (observed == nullptr) return 0 < generation;
  // Integers are compared exactly first, since a double cannot tell neighbouring values apart near
  // the top of the int64 range.
  if (auto exact = base::ExactInt64(*observed)) return *exact < generation;
  // Past int64: above every generation there can be.
  if (base::ExactUint64(*observed)) return false;
  const std::optional<double> value = base::NumberValue(*observed);
  if (!value || !std::isfinite(*value)) return 0 < generation;
  const double whole = std::trunc(*value);
  // The bound is 2^63, which a double holds exactly. Casting a value outside int64 is undefined,
  // so both ends are settled before the cast; -2^63 itself still fits, hence the strict comparison
  // below.
  if (whole >= 9223372036854775808.0) return false;
  if (whole < -9223372036854775808.0) return true;
  return static_cast<std::int64_t>(whole) < generation;
}

}  // namespace

bool ControllerBehind(const api::Object* obj) {
  if (obj == nullptr) return false;
  const std::int64_t generation = obj->Metadata.Generation;
  if (generation <= 0) return false;
  const auto& fields = workstationStatusTable().ControllerBehind;
  return observedBelow(base::FindValue(obj->Status, fields.ObservedGeneration), generation);
}

std::string WorkstationControlPhase(const api::Object* obj) {
  const workstationStatusTableSpec& table = workstationStatusTable();
  const workstationControlPhases& phases = table.ControlPhases;
  if (obj == nullptr) return phases.Unknown;
  // Deletion is tested before the phase is read, so it wins over any published phase.
  if (obj->Metadata.DeletionTimestamp.has_value()) return phases.Deleting;
  std::string phase = base::GetString(obj->Status, "phase");
  const bool stopped = base::GetBool(obj->Spec, table.StartIntent.StoppedField);
  if (phase == table.PhaseRunning) return stopped ? phases.Stopping : phase;
  if (phase == phases.Stopped) {
    // The generation matters only once the spec no longer asks for a stop; otherwise an unseen
    // edit to a stopped workstation would show as a start.
    return !stopped && ControllerBehind(obj) ? phases.Starting : phase;
  }
  return phase.empty() ? phases.Unknown : phase;
}

}  // namespace qm::wsstatus
