// Scope names: which account an Errors page entry belongs to.
//
// Entries are kept per pair of control plane and signed-in subject, so the
// entries of one account are never shown to another; this computer's own
// failures go to SelfScope:
//
//   std::string scope = errorlog::ScopeName("Lab", "user:alice");  // "Lab/user%3Aalice"
//   errorlog::SelfScope;                                            // "self/user%3Alocal"
//
// Both halves are escaped, so a "/" inside a name can never make two pairs
// share a scope.
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_ERRORLOG_SCOPE_NAME_H_
#define DESKTOP_INTERNAL_BRIDGE_ERRORLOG_SCOPE_NAME_H_

#include <string>
#include <string_view>

namespace qm::errorlog {

// The scope of this computer's own failures: control plane "self", subject
// "user:local".
inline constexpr std::string_view SelfScope = "self/user%3Alocal";

// text with every byte but A-Z, a-z, 0-9 and -_.!~*'() written as "%" and
// two upper-case hex digits (each byte of a multi-byte character apart).
std::string EncodeURIComponent(std::string_view text);

// The escaped control-plane name, "/", then the escaped subject.
std::string ScopeName(std::string_view controlPlane, std::string_view subject);

}  // namespace qm::errorlog

#endif  // DESKTOP_INTERNAL_BRIDGE_ERRORLOG_SCOPE_NAME_H_
