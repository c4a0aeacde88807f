// The keys of the live fleet rows: which row an object is (its namespace and
// name), which control plane it comes from, and whether two objects are one
// incarnation of that row.
//
//   fleetwatch::Identity k = fleetwatch::key(obj);
//   if (fleetwatch::origin(obj) == fleetwatch::kSelf) ...  // this computer's own
//   if (fleetwatch::sameIncarnation(cur, next)) ...        // same origin, same uid
//
// Thread-safety: value types and pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_IDENTITY_H_
#define DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_IDENTITY_H_

#include <compare>
#include <string>
#include <string_view>

#include "pkg/api/object.h"

namespace qm::fleetwatch {

// The origin of objects of this computer's own control plane.
inline constexpr std::string_view kSelf = "self";

// The key of a row.
struct Identity {
  std::string Namespace{};
  std::string Name{};

  friend auto operator<=>(const Identity&, const Identity&) = default;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// One incarnation of a row on one control plane; Origin is "self" for this
// computer's own.
struct Incarnation {
  Identity Key{};
  std::string Origin{};
  std::string UID{};

  friend auto operator<=>(const Incarnation&, const Incarnation&) = default;
  friend bool operator==(const Incarnation&, const Incarnation&) = default;
};

Identity key(const api::Object& o);
// The object's origin, or "self" when it has none.
std::string origin(const api::Object& o);
Incarnation incarnation(const api::Object& o);
// Same origin, and the uids are equal or at least one is unknown.
bool sameIncarnation(const api::Object& a, const api::Object& b);

}  // namespace qm::fleetwatch

#endif  // DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_IDENTITY_H_
