// One workstation as the forwarding model sees it: what decides whether a
// binding serves it and whether its ports may reach this computer.
//
// Thread-safety: a value type.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_WORKSTATION_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_WORKSTATION_H_

#include <map>
#include <string>

namespace qm::bindings {

struct Workstation {
  std::string Namespace{};
  std::string Name{};
  bool Stopped = false;
  // Shared with the user by someone else.
  bool Shared = false;
  // The owner's subject, such as "user:" and an address.
  std::string Owner{};
  // Runs on this computer.
  bool Local = false;
  // The provider word of a cloud workstation; may be empty.
  std::string Provider{};
  // Matched against a binding's MatchLabels.
  std::map<std::string, std::string> Labels{};
  // Names the node it runs on, so its own manifest sets its ports.
  bool NodeBound = false;

  // Namespace "/" Name, the form a binding's status names workstations by.
  std::string Key() const { return Namespace + "/" + Name; }

  bool operator==(const Workstation&) const = default;
};

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_WORKSTATION_H_
