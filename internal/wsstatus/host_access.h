// The organisation's limits on host access, read from the
// HostAccessLimitedByOrg condition's message.
//
// The controller says which limits hold in markers inside the message, such
// as "(mounts: readOnly)" and "(interop: deny)":
//
//   qm::wsstatus::OrgLimit limit = qm::wsstatus::HostAccessOrgLimit(&ws);
//   // {.Drives = true, .Programs = true} for "... (mounts: none) ... (interop: deny)"
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WSSTATUS_HOST_ACCESS_H_
#define INTERNAL_WSSTATUS_HOST_ACCESS_H_

#include <string>
#include <string_view>

#include "internal/wsstatus/org_limit.h"
#include "pkg/api/object.h"

namespace qm::wsstatus {

// Drives when the mounts are capped, Programs when interop is denied.
OrgLimit HostAccessOrgLimit(const api::Object* obj);

// The HostAccessLimitedByOrg condition's message; empty without one.
std::string HostAccessLimitedMessage(const api::Object* obj);

// "readOnly" or "none" when message holds "(mounts: readOnly)" or
// "(mounts: none)", the first in that order; empty otherwise.
std::string HostAccessCappedMounts(std::string_view message);

// Whether message holds "(interop: deny)".
bool HostAccessCappedInterop(std::string_view message);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_HOST_ACCESS_H_
