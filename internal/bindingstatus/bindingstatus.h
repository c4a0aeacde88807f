// What the programs that show local bindings say about them, shared so that
// they all word them alike.
//
//   std::string machine = qm::bindingstatus::MachineWord("linux");  // "This PC"
//   auto [word, tone] = qm::bindingstatus::Display({.Read = true, .Enabled = true});
//   // "Forwarding", "running"
//
// Thread-safety: pure functions.
#ifndef INTERNAL_BINDINGSTATUS_BINDINGSTATUS_H_
#define INTERNAL_BINDINGSTATUS_BINDINGSTATUS_H_

#include <string>
#include <string_view>

namespace qm::bindingstatus {

// What decides a binding's status word.
struct Facts {
  // The Reason of the binding's status.
  std::string Reason{};
  // The status carried a "Ready" condition.
  bool Read = false;
  bool Enabled = false;
  // The workstation is stopped.
  bool Stopped = false;
  // Some of its ports are taken on this computer.
  bool Taken = false;
  // The binding cannot take effect (its workstation sets its own ports).
  bool Unapplied = false;
};

// A status word and its tone: "running", "stopped", "warn" or "info".
struct Status {
  std::string Word{};
  std::string Tone{};

  bool operator==(const Status&) const = default;
};

// The first rule that matches wins: not used, off, stopped, taken or
// degraded, nothing to forward, not allowed, not ready yet, forwarding.
Status Display(const Facts& f);

// How this computer is named where a binding's far end is this computer:
// "This Mac" for the platform word "darwin", "This PC" for any other.
std::string MachineWord(std::string_view goos);

}  // namespace qm::bindingstatus

#endif  // INTERNAL_BINDINGSTATUS_BINDINGSTATUS_H_
