#include "internal/conditions/conditions.h"

#include <nlohmann/json.hpp>

namespace qm::conditions {
namespace {

using nlohmann::json;

// The first element of status["conditions"] that is an object whose "type"
// is the string condType, or nullptr.
const json* find(const json& status, std::string_view condType) {
  if (!status.is_object()) return nullptr;
  const auto conds = status.find("conditions");
  if (conds == status.end() || !conds->is_array()) return nullptr;
  for (const json& cond : *conds) {
    if (!cond.is_object()) continue;
    const auto type = cond.find("type");
    if (type != cond.end() && type->is_string() &&
        type->get_ref<const std::string&>() == condType) {
      return &cond;
    }
  }
  return nullptr;
}

// cond[key] when it is a string, else empty.
std::string stringField(const json& cond, const char* key) {
  const auto it = cond.find(key);
  if (it == cond.end() || !it->is_string()) return "";
  return it->get_ref<const std::string&>();
}

}  // namespace

StatusAndReason StatusReason(const json& status, std::string_view condType) {
  const json* cond = find(status, condType);
  if (cond == nullptr) return {};
  return {stringField(*cond, "status"), stringField(*cond, "reason"), true};
}

std::string MessageUnstructured(const json& status, std::string_view condType) {
  const json* cond = find(status, condType);
  if (cond == nullptr) return "";
  return stringField(*cond, "message");
}

}  // namespace qm::conditions
