// Workstation status rules: everything a screen shows about one workstation
// object, and the actions it offers.
//
// One include for callers that use several rules:
//
//   #include "internal/wsstatus/wsstatus.h"
//
//   auto [label, tint] = qm::wsstatus::WorkstationCardStatus(&ws);
//   std::string phase = qm::wsstatus::WorkstationControlPhase(&ws);
//   auto [size, disk] = qm::wsstatus::WorkstationSizeWords(&ws);
//   bool can_stop = qm::wsstatus::WorkstationActionAvailable(
//       &ws, qm::wsstatus::WorkstationActionSurfaceDesktop, qm::wsstatus::WorkstationActionStop,
//       viewer);
//
// Every rule is a pure function of its arguments: it never fails, never
// logs and never reads the clock (callers pass durations measured against
// their own). spec and status are read leniently: a value of another JSON
// type than expected counts as absent, list items and conditions that are
// not objects are skipped, and what cannot be read gives empty words. A
// missing object is passed as nullptr.
//
// Thread-safety: every function may be called from any thread at once.
#ifndef INTERNAL_WSSTATUS_WSSTATUS_H_
#define INTERNAL_WSSTATUS_WSSTATUS_H_

#include "internal/wsstatus/actions.h"
#include "internal/wsstatus/age_label.h"
#include "internal/wsstatus/condition.h"
#include "internal/wsstatus/deadline.h"
#include "internal/wsstatus/display.h"
#include "internal/wsstatus/host_access.h"
#include "internal/wsstatus/org_limit.h"
#include "internal/wsstatus/phase.h"
#include "internal/wsstatus/power_intent.h"
#include "internal/wsstatus/provider.h"
#include "internal/wsstatus/reach.h"
#include "internal/wsstatus/size_words.h"

#endif  // INTERNAL_WSSTATUS_WSSTATUS_H_
