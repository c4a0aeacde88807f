// The API group domain: the setting that names the daemon's API groups.
//
// The daemon's resources live in the groups core.<domain> and
// workstations.<domain>, both in version v1, and the annotation keys that
// the application reads or writes live under <domain>/. The domain is a
// setting of the build (QM_API_GROUP_DOMAIN, "quarrymint.dev" by default);
// everything that spells a group, an apiVersion or a key asks for it here
// instead of writing it out:
//
//   qm::api::WorkstationsGroupVersion();    // "workstations.quarrymint.dev/v1"
//   qm::api::DomainKey("grant-target-uid");  // "quarrymint.dev/grant-target-uid"
//
// Thread-safety: the values never change; call from any thread.
#ifndef PKG_API_DOMAIN_H_
#define PKG_API_DOMAIN_H_

#include <string>
#include <string_view>

namespace qm::api {

// The domain itself, e.g. "quarrymint.dev".
std::string_view APIGroupDomain();

// "core.<domain>" and "workstations.<domain>".
const std::string& CoreGroup();
const std::string& WorkstationsGroup();

// The apiVersion of each group: "core.<domain>/v1", "workstations.<domain>/v1".
const std::string& CoreGroupVersion();
const std::string& WorkstationsGroupVersion();

// An annotation or label key in the domain: "<domain>/<name>".
std::string DomainKey(std::string_view name);

}  // namespace qm::api

#endif  // PKG_API_DOMAIN_H_
