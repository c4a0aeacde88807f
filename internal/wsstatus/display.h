// What a screen shows for a workstation's state: the status label and
// reason, the tint, and the card status that combines them with the
// control phase.
//
//   auto [label, tint] = qm::wsstatus::WorkstationCardStatus(&ws);
//   // ("Ready", "running"), ("Stopping", "transitive"), ("Unknown", "stopped") ...
//
// Tints are "running", "transitive", "stopped" and "error". Nothing here
// fails: what cannot be read gives empty words (or "Unknown" on a card).
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WSSTATUS_DISPLAY_H_
#define INTERNAL_WSSTATUS_DISPLAY_H_

#include <string>

#include "pkg/api/object.h"

namespace qm::wsstatus {

struct DisplayStatus {
  std::string Label{};
  std::string Reason{};

  bool operator==(const DisplayStatus&) const = default;
};

struct CardStatus {
  std::string Label{};
  std::string Tint{};

  bool operator==(const CardStatus&) const = default;
};

// For phases other than "Running" the phase itself (label and reason); for
// a running workstation the words its Available condition calls for, such
// as ("Ready", "Ready") or ("Waiting for credentials", "CredentialPending").
// Empty without an object or phase.
DisplayStatus WorkstationDisplayStatus(const api::Object* obj);

// The tint of status.phase (not the control phase) and the Available
// condition; "stopped" for anything the tint table does not name.
std::string WorkstationStatusTint(const api::Object* obj);

// A deletion, stop or start under way shows as itself, tinted
// "transitive", until the controller publishes it; otherwise the display
// label ("Unknown" when empty) with the status tint.
CardStatus WorkstationCardStatus(const api::Object* obj);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_DISPLAY_H_
