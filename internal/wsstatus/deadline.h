// The verb that goes before a workstation's deadline: what happens when
// status.expiresAt passes.
//
//   std::string verb = qm::wsstatus::WorkstationDeadlineVerb(&ws);
//   if (!verb.empty()) label = verb + " in " + WorkstationAgeLabel(expires - now);
//
// Only the presence of the limits counts: nothing here parses a duration
// or reads the clock.
//
// Thread-safety: pure function; call from any thread.
#ifndef INTERNAL_WSSTATUS_DEADLINE_H_
#define INTERNAL_WSSTATUS_DEADLINE_H_

#include <string>

#include "pkg/api/object.h"

namespace qm::wsstatus {

// Empty without an object or a status.expiresAt text. Otherwise "Deletes"
// for a time to live that deletes (spec.ttl with ttlAction empty or
// "delete"), "Stops" for a run limit of a running or reconfiguring
// workstation (spec.lifecycle.maxRunTime, or a ttl with ttlAction "stop"),
// "Ends" for both, and empty for neither. spec.lifecycle's ttl and
// ttlAction replace the top-level pair when either is set there.
std::string WorkstationDeadlineVerb(const api::Object* obj);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_DEADLINE_H_
