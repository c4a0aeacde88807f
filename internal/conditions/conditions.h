// Reading one condition out of a resource's status map.
//
// A status carries "conditions", a list of objects each naming a "type" with
// a "status", a "reason" and a "message". The daemon and older clients do not
// always agree on the shape, so the readers here are lenient: a value of the
// wrong type counts as absent, and nothing throws.
//
//   auto [st, reason, found] = qm::conditions::StatusReason(obj["status"], "Ready");
//   if (found && st == "False") Show(qm::conditions::MessageUnstructured(obj["status"], "Ready"));
//
// Only the first condition of a type counts; later duplicates are ignored.
//
// Thread-safety: the functions keep no state.
#ifndef INTERNAL_CONDITIONS_CONDITIONS_H_
#define INTERNAL_CONDITIONS_CONDITIONS_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qm::conditions {

// One condition's status and reason; both empty when not strings.
struct StatusAndReason {
  std::string st;
  std::string reason;
  bool found = false;
};

// The first condition of condType in status; found is false when there is
// none (also when status or its "conditions" has another shape).
StatusAndReason StatusReason(const nlohmann::json& status, std::string_view condType);

// The "message" of the first condition of condType, or empty when there is
// none or it is not a string.
std::string MessageUnstructured(const nlohmann::json& status, std::string_view condType);

}  // namespace qm::conditions

#endif  // INTERNAL_CONDITIONS_CONDITIONS_H_
