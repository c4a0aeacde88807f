// Small inputs for the fold's tests: a workstation and a binding that
// selects one by name, read by the daemon.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_FOLD_TEST_UTIL_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_FOLD_TEST_UTIL_H_

#include <string>
#include <utility>

#include "desktop/internal/qm/bindings/decode.h"
#include "desktop/internal/qm/bindings/workstation.h"

namespace qm::bindings::test {

inline Workstation ws(std::string name, std::string ns = "team") {
  return Workstation{.Namespace = std::move(ns), .Name = std::move(name)};
}

inline Binding named(std::string name, std::string target, std::string ns = "team") {
  Binding b;
  b.Namespace = std::move(ns);
  b.Name = std::move(name);
  b.MatchName = std::move(target);
  b.Status.Read = true;
  b.object.Metadata.Name = b.Name;
  b.object.Metadata.Namespace = b.Namespace;
  b.object.Spec = {{"workstationSelector", {{"matchName", b.MatchName}}}};
  return b;
}

}  // namespace qm::bindings::test

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_FOLD_TEST_UTIL_H_
