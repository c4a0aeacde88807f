/*
 * Reads an object's row key, origin and incarnation from its metadata, with a missing origin
 * counted as this computer's own.
 */
#include "desktop/internal/bridge/fleetwatch/identity.h"

namespace qm::fleetwatch {

Identity key(const api::Object& o) { return {o.Metadata.Namespace, o.Metadata.Name}; }

std::string origin(const api::Object& o) {
  return o.Metadata.Origin.empty() ? std::string(kSelf) : o.Metadata.Origin;
}

Incarnation incarnation(const api::Object& o) { return {key(o), origin(o), o.Metadata.UID}; }

// Namespace and name are not compared, so the caller must have paired the two objects by key
// already.
bool sameIncarnation(const api::Object& a, const api::Object& b) {
  if (origin(a) != origin(b)) return false;
  const std::string& ua = a.Metadata.UID;
  const std::string& ub = b.Metadata.UID;
  return ua.empty() || ub.empty() || ua == ub;
}

}  // namespace qm::fleetwatch
