/*
 * Ties optional parts of a device status to headers by which the other side vouches that it
 * understands them. CapabilityHeaders builds the full set to send, and ForHeaders checks received
 * headers against the same constants and drops whatever is not vouched for.
 */
#include "internal/cli/localapi/devicestatus/capabilities.h"

#include <optional>
#include <string>
#include <string_view>

#include "internal/cli/localapi/devicestatus/status.h"

namespace qm::devicestatus {
namespace {

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, independent of the locale, which is enough for header names.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

// The first match wins, so later duplicates are ignored. The view points into headers and must not
// outlive them.
std::optional<std::string_view> First(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return value;
  }
  return std::nullopt;
}

bool Vouches(const Headers& headers, std::string_view name, std::string_view value) {
  // A missing header is nullopt, which equals no value, not even an empty one. Values must match
  // exactly, including case.
  return First(headers, name) == value;
}

}  // namespace

Headers CapabilityHeaders() {
  return {
      {std::string(kPolicyHeader), std::string(kPolicyValue)},
      {std::string(kFleetHeader), std::string(kFleetValue)},
      {std::string(kOriginConnectionHeader), std::string(kOriginConnectionValue)},
      {std::string(kRemoteWorkstationNamespacesHeader),
       std::string(kRemoteWorkstationNamespacesValue)},
  };
}

Status Status::ForHeaders(const Headers& headers) const {
  // Works on a copy, so the full status can be trimmed afresh for another request.
  Status trimmed = *this;
  if (!Vouches(headers, kPolicyHeader, kPolicyValue)) trimmed.LocalStoreDenied.reset();
  if (!Vouches(headers, kFleetHeader, kFleetValue)) trimmed.LocalFleet.reset();
  if (!Vouches(headers, kRemoteWorkstationNamespacesHeader, kRemoteWorkstationNamespacesValue)) {
    trimmed.RemoteWorkstationNamespaces.reset();
  }
  if (!Vouches(headers, kOriginConnectionHeader, kOriginConnectionValue)) {
    // The origins themselves stay in the list; only this one field is blanked.
    for (Origin& origin : trimmed.Origins) origin.WriteConnection.clear();
  }
  return trimmed;
}

}  // namespace qm::devicestatus
