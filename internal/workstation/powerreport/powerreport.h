// Power reports: what a power write (start, stop, restart) or a delete of a
// workstation or agent session changes and says.
//
// One include for a writer that uses several pieces:
//
//   #include "internal/workstation/powerreport/powerreport.h"
//
//   namespace pr = qm::powerreport;
//   api::Object before = api::DeepCopy(obj);
//   pr::StopSpec(obj.Spec);
//   pr::StopIntent(&before, obj.Spec);
//   ... send, retrying conflicts with pr::Policy up to pr::Attempts sends ...
//   const pr::Reading reading = pr::ForVerb("stop");
//   pr::Target t{.Kind = "workstation", .Verb = "stop", .Namespace = ns, .Name = name};
//   t.Moved = pr::AppliedChange(&before, &written, {}, {});
//   if (t.Moved) {
//     t.MovedLine = pr::StopMovedLine(&written);
//   } else {
//     t.Already = reading.Already;
//     t.Stuck = pr::StuckOn(reading, &written);
//   }
//   pr::Lines lines = pr::Compose(t);
//
// Nothing here reads or writes the daemon, logs or keeps state.
//
// Thread-safety: every function may be called from any thread at once.
#ifndef INTERNAL_WORKSTATION_POWERREPORT_POWERREPORT_H_
#define INTERNAL_WORKSTATION_POWERREPORT_POWERREPORT_H_

#include "internal/workstation/powerreport/applied_change.h"
#include "internal/workstation/powerreport/compose.h"
#include "internal/workstation/powerreport/delete_lines.h"
#include "internal/workstation/powerreport/failed.h"
#include "internal/workstation/powerreport/policy.h"
#include "internal/workstation/powerreport/reading.h"
#include "internal/workstation/powerreport/spec_edits.h"

#endif  // INTERNAL_WORKSTATION_POWERREPORT_POWERREPORT_H_
