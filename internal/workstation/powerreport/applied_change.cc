#include "internal/workstation/powerreport/applied_change.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/json/record.h"

namespace qm::powerreport {
namespace {

// JSON has no text for NaN or the infinities; such a value cannot be
// written, so its object cannot prove it is unchanged.
bool writable(const nlohmann::json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    return std::ranges::all_of(v, [](const nlohmann::json& item) { return writable(item); });
  }
  return true;
}

// The object as the user wrote it, as JSON text with every generic map's
// keys in sorted order, so that equal objects give equal text.
std::optional<std::string> appliedSurface(const api::Object& o,
                                          std::span<const std::string> stamped,
                                          std::span<const std::string> prefixes) {
  api::Object copy = o;
  StripServerManaged(&copy, stamped, prefixes);
  if (!writable(copy.Spec)) return std::nullopt;
  return base::EncodeJSON(copy);
}

}  // namespace

bool AppliedChange(const api::Object* pre, const api::Object* out,
                   std::span<const std::string> stamped, std::span<const std::string> prefixes) {
  if (pre == nullptr || out == nullptr) return true;
  const std::optional<std::string> before = appliedSurface(*pre, stamped, prefixes);
  if (!before.has_value()) return true;
  const std::optional<std::string> after = appliedSurface(*out, stamped, prefixes);
  if (!after.has_value()) return true;
  return *before != *after;
}

void StripServerManaged(api::Object* o, std::span<const std::string> stamped,
                        std::span<const std::string> prefixes) {
  if (o == nullptr) return;
  o->Status = nullptr;
  api::ObjectMeta& meta = o->Metadata;
  meta.UID.clear();
  meta.ResourceVersion.clear();
  meta.Generation = 0;
  meta.CreationTimestamp.reset();
  meta.DeletionTimestamp.reset();
  meta.Origin.clear();
  meta.Origins.clear();
  meta.Finalizers.clear();
  meta.OwnerReferences.clear();
  std::erase_if(meta.Annotations, [&](const auto& entry) {
    const std::string& key = entry.first;
    return std::ranges::find(stamped, key) != stamped.end() ||
           std::ranges::any_of(prefixes,
                               [&](const std::string& prefix) { return key.starts_with(prefix); });
  });
  // Empty label and annotation maps are never written, so they already read
  // as absent.
}

}  // namespace qm::powerreport
