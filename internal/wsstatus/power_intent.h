// The tests that decide which extra spec fields a power write carries, the
// held tests of a start, and the stop-request token.
//
// A power write edits spec.stopped; some writes must also carry a fresh
// spec.stopRequest token so that the controller sees a new request. Each
// test takes the object as it was read just before the write:
//
//   if (qm::wsstatus::WorkstationStopNeedsRequest(&before)) {
//     spec["stopRequest"] = qm::wsstatus::NewStopRequest();
//   }
//
// Every test is false for a missing object and for one being deleted.
//
// Thread-safety: pure functions (NewStopRequest reads the system's random
// source); call from any thread.
#ifndef INTERNAL_WSSTATUS_POWER_INTENT_H_
#define INTERNAL_WSSTATUS_POWER_INTENT_H_

#include <string>
#include <string_view>

#include "pkg/api/object.h"

namespace qm::wsstatus {

// Held tests, over the Available condition's status and reason.
// The recorded provider is unavailable: status "False", reason
// "ProviderUnavailable".
bool RecordedProviderHeld(std::string_view status, std::string_view reason);
// Status "False", reason "StoppedResolveStuck".
bool StoppedResolveHeld(std::string_view status, std::string_view reason);
// Status "False", reason "CapsuleNeedsPush" or "CloudPushNotAllowed".
bool StoppedCapsuleDeliveryHeld(std::string_view status, std::string_view reason);
// Any of the three.
bool HeldFromStarting(std::string_view status, std::string_view reason);

// A start must state its intent: spec.stopped is true or status.phase is
// "Stopped" or "Stopping".
bool WorkstationStartNeedsIntent(const api::Object* obj);

// A stop (spec.stopped already true) needs a new request unless it has
// ended for good (stop cause "Requested" or "RunLimit"): any other cause
// does, and without a cause a workstation still running does.
bool WorkstationStopNeedsRequest(const api::Object* obj);

// A start needs a stop request to clear a stop the workstation made itself
// (cause "Idle" or "RunningCap"), or one still pending: spec.stopped true,
// no stop cause, status.phase "Running".
bool WorkstationStartNeedsStopRequest(const api::Object* obj);

// 16 random bytes as 32 lower-case hex digits. The process stops with a
// fatal error when the system's random source fails.
std::string NewStopRequest();

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_POWER_INTENT_H_
