// Whether a workstation bound to a device node reaches that device anyway,
// from wherever it is asked.
//
// Some providers run the workstation with a way back to the device it is
// bound to whatever the viewer's node; for those, actions that change the
// device are held unless the viewer sits at it. The fleet model keeps the
// answer per row:
//
//   row.ReachesDevice = qm::wsstatus::ReachesDeviceAnyway(&ws);
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WSSTATUS_REACH_H_
#define INTERNAL_WSSTATUS_REACH_H_

#include <nlohmann/json_fwd.hpp>

#include "pkg/api/object.h"

namespace qm::wsstatus {

// False unless spec.node names a node. The provider is taken from the first
// "provider:<name>" item of spec.requirements, else spec.provider: "lima",
// "dockertest", "wsl2" and "labqemu" always reach the device, "qemu" unless
// its ReachesDeviceAnyway condition says "False", any other provider never.
bool ReachesDeviceAnywayRow(const nlohmann::json& spec, const nlohmann::json& status);

// ReachesDeviceAnywayRow of obj's spec and status; false without an object.
bool ReachesDeviceAnyway(const api::Object* obj);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_REACH_H_
