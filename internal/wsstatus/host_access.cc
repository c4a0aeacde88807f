/*
 * Limits are found by searching the condition's message for fixed marker texts, which makes the
 * exact spelling and spacing of the markers a contract with whoever writes the message.
 */
#include "internal/wsstatus/host_access.h"

#include <string>
#include <string_view>

#include "internal/conditions/conditions.h"

namespace qm::wsstatus {

std::string HostAccessLimitedMessage(const api::Object* obj) {
  if (obj == nullptr) return "";
  return conditions::MessageUnstructured(obj->Status, "HostAccessLimitedByOrg");
}

std::string HostAccessCappedMounts(std::string_view message) {
  for (std::string_view setting : {"readOnly", "none"}) {
    // Closing the parenthesis inside the marker keeps a longer word that merely begins with the
    // setting from matching.
    std::string marker = "(mounts: ";
    marker += setting;
    marker += ')';
    if (message.find(marker) != std::string_view::npos) return std::string(setting);
  }
  return "";
}

bool HostAccessCappedInterop(std::string_view message) {
  return message.find("(interop: deny)") != std::string_view::npos;
}

OrgLimit HostAccessOrgLimit(const api::Object* obj) {
  // A null object or absent condition gives an empty message, which holds no marker, so both
  // limits stay false.
  const std::string message = HostAccessLimitedMessage(obj);
  return {.Drives = !HostAccessCappedMounts(message).empty(),
          .Programs = HostAccessCappedInterop(message)};
}

}  // namespace qm::wsstatus
