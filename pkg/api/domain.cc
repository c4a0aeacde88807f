/*
 * Builds the group names, apiVersions and keys from the one domain string that the build sets. The
 * names returned by reference are function-local statics, made on first use, so they can be asked
 * for during static initialization and the references stay valid afterwards.
 */
#include "pkg/api/domain.h"

#include <string>
#include <string_view>

#ifndef QM_API_GROUP_DOMAIN
#error "QM_API_GROUP_DOMAIN is set by pkg/api/CMakeLists.txt"
#endif

namespace qm::api {

std::string_view APIGroupDomain() { return QM_API_GROUP_DOMAIN; }

const std::string& CoreGroup() {
  static const std::string group = "core." + std::string(APIGroupDomain());
  return group;
}

const std::string& WorkstationsGroup() {
  static const std::string group = "workstations." + std::string(APIGroupDomain());
  return group;
}

const std::string& CoreGroupVersion() {
  static const std::string version = CoreGroup() + "/v1";
  return version;
}

const std::string& WorkstationsGroupVersion() {
  static const std::string version = WorkstationsGroup() + "/v1";
  return version;
}

std::string DomainKey(std::string_view name) {
  std::string key(APIGroupDomain());
  key += '/';
  key += name;
  return key;
}

}  // namespace qm::api
