// Objects and frames for the fleet watch tests.
#ifndef DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_OBJECTS_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_OBJECTS_TEST_UTIL_H_

#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/bridge/fleetwatch/identity.h"
#include "pkg/api/domain.h"
#include "pkg/api/object.h"
#include "pkg/api/watch_event.h"

namespace qm::fleetwatch::testobj {

// The defaults describe a Workstation in namespace ns with uid u1, so two specs that differ in
// neither uid nor origin count as one incarnation. Clear uid to get an object whose uid is
// unknown.
struct Spec {
  std::string ns = "ns";
  std::string name;
  std::string origin{};
  std::string uid = "u1";
  std::string rv{};
  std::string phase{};
  std::string kind = "Workstation";
};

inline api::Object Obj(const Spec& s) {
  api::Object o;
  // The workstations group version is set whatever kind says.
  o.APIVersion = api::WorkstationsGroupVersion();
  o.Kind = s.kind;
  o.Metadata.Namespace = s.ns;
  o.Metadata.Name = s.name;
  o.Metadata.Origin = s.origin;
  o.Metadata.UID = s.uid;
  o.Metadata.ResourceVersion = s.rv;
  // Without a phase the status is left untouched, which differs from a status with an empty phase.
  if (!s.phase.empty()) o.Status = nlohmann::json{{"phase", s.phase}};
  return o;
}

inline api::WatchEvent Ev(std::string_view type, const api::Object& o) {
  api::WatchEvent e;
  e.Type = std::string(type);
  e.Object = o;
  return e;
}

// "name@origin" per visible row, in order, for readable failures.
inline std::vector<std::string> Names(const std::vector<api::Object>& rows) {
  std::vector<std::string> out;
  // origin() fills in a missing origin, so row w without one reads "w@self".
  for (const api::Object& o : rows) out.push_back(o.Metadata.Name + "@" + origin(o));
  return out;
}

}  // namespace qm::fleetwatch::testobj

#endif  // DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_OBJECTS_TEST_UTIL_H_
