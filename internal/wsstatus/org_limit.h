// OrgLimit: the organisation's limits on a workstation's access to the host.
//
// The fleet model stores one per workstation and the local runtime's share
// choices respect it:
//
//   qm::wsstatus::OrgLimit limit = qm::wsstatus::HostAccessOrgLimit(&ws);
//   if (limit.Drives) HideWritableShares();
//
// Thread-safety: a value type.
#ifndef INTERNAL_WSSTATUS_ORG_LIMIT_H_
#define INTERNAL_WSSTATUS_ORG_LIMIT_H_

namespace qm::wsstatus {

struct OrgLimit {
  // Host drives are mounted read-only or not at all.
  bool Drives = false;
  // Host programs may not be run from the workstation.
  bool Programs = false;

  bool operator==(const OrgLimit&) const = default;
};

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_ORG_LIMIT_H_
