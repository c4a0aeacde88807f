// The sentences of one power verb: what already-done means for it, why a
// Failed workstation does not change and what retries it, and why a
// workstation is held from starting.
//
// A power write picks the verb's Reading and asks it about the object the
// daemon wrote back:
//
//   const qm::powerreport::Reading reading = qm::powerreport::ForVerb("restart");
//   std::string refusal = qm::powerreport::HeldOn(reading, &written);
//   if (!moved) {
//     already = reading.Already;
//     stuck = qm::powerreport::StuckOn(reading, &written);
//   }
//
// Objects are read leniently; a missing object gives empty sentences.
//
// Thread-safety: pure functions; a Reading is a value and may be used from
// any thread.
#ifndef INTERNAL_WORKSTATION_POWERREPORT_READING_H_
#define INTERNAL_WORKSTATION_POWERREPORT_READING_H_

#include <functional>
#include <string>
#include <string_view>

#include "pkg/api/object.h"

namespace qm::powerreport {

// A sentence about one object; empty when there is nothing to say.
using Sentence = std::function<std::string(const api::Object* obj)>;

struct Reading {
  // Why an unchanged workstation is fine: the verb's effect is already there.
  std::string Already{};
  // Why a Failed workstation did not change and what would retry it.
  Sentence Stuck{};
  // The same for when nothing was written.
  Sentence StuckNoWrite{};
  // Why the workstation is held from starting; absent for verbs that never
  // start it.
  Sentence Held{};
};

// The Reading of "start", "restart" or "stop"; an empty Reading (no
// sentences, no functions) for any other verb.
Reading ForVerb(std::string_view verb);

// reading.Held(obj), or "" when the function or the object is absent.
std::string HeldOn(const Reading& reading, const api::Object* obj);
// reading.Stuck(obj), or "" when the function or the object is absent.
std::string StuckOn(const Reading& reading, const api::Object* obj);

// Why the workstation cannot start: the Available condition is False with a
// holding reason. Then its message, else status.message, else a sentence
// that points to `qm status`. "" when it is not held.
std::string HeldSentence(const api::Object* obj);

// HeldSentence, except "" for a workstation that is up: a running
// workstation is never reported as held from starting.
std::string StartHeldSentence(const api::Object* obj);

// spec.stopped is not true and status.phase is "Running" or
// "Reconfiguring".
bool UpAndDialable(const api::Object* obj);

}  // namespace qm::powerreport

#endif  // INTERNAL_WORKSTATION_POWERREPORT_READING_H_
