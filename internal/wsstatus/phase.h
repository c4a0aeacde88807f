// The phase a workstation's controls act on.
//
// status.phase says what the controller last published; the control phase
// also counts what the user asked for since: a deletion under way, a stop
// asked of a running workstation, a start the controller has not taken up
// yet. Buttons and cards decide on the control phase:
//
//   if (qm::wsstatus::WorkstationControlPhase(&ws) == "Stopped") OfferStart();
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WSSTATUS_PHASE_H_
#define INTERNAL_WSSTATUS_PHASE_H_

#include <string>

#include "pkg/api/object.h"

namespace qm::wsstatus {

// "Unknown" without an object or phase; "Deleting" once a deletion time is
// set; "Stopping" for a running workstation whose spec asks it to stop;
// "Starting" for a stopped one whose spec no longer asks so while the
// controller is behind; otherwise status.phase as it is.
std::string WorkstationControlPhase(const api::Object* obj);

// Whether the controller has not yet seen the object's latest generation:
// metadata.generation is positive and status.observedGeneration is lower.
// An observed generation that is absent or not a number counts as 0.
bool ControllerBehind(const api::Object* obj);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_PHASE_H_
