// Whether a write changed anything the user wrote in an object.
//
// The daemon answers a write with the object as stored. Comparing it with
// the object as read before the edit, minus everything the server manages
// (status, versions, timestamps, origins ...), tells whether the verb had
// an effect or was already done:
//
//   bool moved = qm::powerreport::AppliedChange(&before, &written, {}, {});
//   target.Moved = moved;
//
// Callers' objects are never changed: the comparison works on copies.
// Numbers compare by their exact value as read, never through floating
// point. An object that cannot be written as JSON counts as changed, so a
// write is never reported as unchanged without proof.
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WORKSTATION_POWERREPORT_APPLIED_CHANGE_H_
#define INTERNAL_WORKSTATION_POWERREPORT_APPLIED_CHANGE_H_

#include <span>
#include <string>

#include "pkg/api/object.h"

namespace qm::powerreport {

// True when either object is missing or their applied surfaces differ in
// any byte. stamped lists annotation keys and prefixes annotation key
// prefixes that the server writes, to leave out of the comparison.
bool AppliedChange(const api::Object* pre, const api::Object* out,
                   std::span<const std::string> stamped, std::span<const std::string> prefixes);

// Removes from *o what the server manages: status; metadata uid,
// resourceVersion, generation, creationTimestamp, deletionTimestamp,
// origin, origins, finalizers and ownerReferences; annotations whose key is
// in stamped or begins with one of prefixes. Nothing for a null o.
void StripServerManaged(api::Object* o, std::span<const std::string> stamped,
                        std::span<const std::string> prefixes);

}  // namespace qm::powerreport

#endif  // INTERNAL_WORKSTATION_POWERREPORT_APPLIED_CHANGE_H_
