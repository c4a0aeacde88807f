#include "internal/mergepatch/mergepatch.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/json/parse.h"

namespace qm::mergepatch {
namespace {

using nlohmann::json;

void applyInto(json& target, const json& patch) {
  if (!patch.is_object()) return;
  for (const auto& [key, value] : patch.items()) {
    if (value.is_null()) {
      target.erase(key);
    } else if (value.is_object()) {
      json& slot = target[key];
      if (!slot.is_object()) slot = json::object();
      applyInto(slot, value);
    } else {
      target[key] = value;
    }
  }
}

// JSON text has no NaN or infinity; the writer would turn them into null
// silently, which in a patch means removal.
bool finite(const json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const json& child : v) {
      if (!finite(child)) return false;
    }
  }
  return true;
}

// v as it reads back from its JSON text, as an object; nothing when it
// cannot be written or is not an object.
std::optional<json> normalise(const json& v) {
  // Every step below recurses once per level: a document deeper than any
  // parse allows is refused before them.
  if (base::NestsDeeperThan(v, base::kDefaultMaxDepth) || !finite(v)) return std::nullopt;
  std::string text;
  try {
    text = v.dump();
  } catch (const json::exception&) {
    // Strings that are not UTF-8 cannot be written.
    return std::nullopt;
  }
  auto parsed = base::ParseJSON(text);
  if (!parsed) return std::nullopt;
  json back = std::move(*parsed);
  if (back.is_null()) return json::object();
  if (!back.is_object()) return std::nullopt;
  return back;
}

// The patch between two objects, without checking that it reproduces after.
json diffObjects(const json& before, const json& after) {
  json patch = json::object();
  for (const auto& [key, value] : before.items()) {
    if (!after.contains(key)) patch[key] = nullptr;
  }
  for (const auto& [key, value] : after.items()) {
    const auto old = before.find(key);
    if (old != before.end() && *old == value) continue;
    if (old != before.end() && old->is_object() && value.is_object()) {
      patch[key] = diffObjects(*old, value);
    } else {
      patch[key] = value;
    }
  }
  return patch;
}

}  // namespace

json Apply(const json& target, const json& patch) {
  json result = target.is_object() ? target : json::object();
  applyInto(result, patch);
  return result;
}

DiffResult Diff(const json& before, const json& after) {
  const std::optional<json> b = normalise(before);
  const std::optional<json> a = normalise(after);
  if (!b || !a) return {};
  json patch = diffObjects(*b, *a);
  const bool ok = Apply(*b, patch) == *a;
  return {std::move(patch), ok};
}

}  // namespace qm::mergepatch
