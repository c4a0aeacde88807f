// What a power write (start, stop, restart) changes in a workstation's spec.
//
// A write reads the object, edits its spec with the verb's edit, lets the
// verb's intent add the extra fields the controller needs to see a new
// request, and sends the result:
//
//   api::Object before = api::DeepCopy(obj);
//   qm::powerreport::StartSpec(obj.Spec);
//   qm::powerreport::StartIntent(&before, obj.Spec, now);
//   ...
//   std::string line = qm::powerreport::StaticMoved("is starting")(&written);
//
// Per verb: "start" is StartSpec + StartIntent + StaticMoved("is starting");
// "restart" is RestartSpec(nonce) + StartStopRequest +
// StaticMoved("is restarting"); "stop" is StopSpec + StopIntent +
// StopMovedLine.
//
// The edits change only the spec map they are given, which belongs to the
// one write in progress. A spec that is not a JSON object (an absent one is
// null) is replaced by an object first. The intents read the object as it
// was before the edit.
//
// Thread-safety: pure functions apart from the random token of a stop
// request; call from any thread.
#ifndef INTERNAL_WORKSTATION_POWERREPORT_SPEC_EDITS_H_
#define INTERNAL_WORKSTATION_POWERREPORT_SPEC_EDITS_H_

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "pkg/api/object.h"

namespace qm::powerreport {

// Changes the spec map being written, in place.
using SpecEdit = std::function<void(nlohmann::json& spec)>;
// Adds to the spec what the object read before the edit calls for.
using Intent = std::function<void(const api::Object* before, nlohmann::json& spec)>;
// What a workstation that the write changed does now, from the written object.
using MovedLine = std::function<std::string(const api::Object* written)>;

// Sets stopped to false.
void StartSpec(nlohmann::json& spec);
// Sets stopped to true.
void StopSpec(nlohmann::json& spec);
// An edit that sets stopped to false and restartNonce to nonce. Every retry
// of one restart passes the same nonce, so that the controller sees one
// restart however many sends it takes.
SpecEdit RestartSpec(std::string nonce);

// When the workstation is stopped or on its way down, sets restartNonce to
// now as nanoseconds since the Unix epoch in decimal (a new value tells the
// controller this start is a fresh request); then StartStopRequest.
void StartIntent(const api::Object* before, nlohmann::json& spec,
                 std::chrono::system_clock::time_point now);

// When spec.stopped is the boolean false and the workstation's own stop
// (idle, running cap, or a stop still pending) must be cleared, sets
// stopRequest to a fresh token.
void StartStopRequest(const api::Object* before, nlohmann::json& spec);

// When the stop needs a new request, sets stopRequest to a fresh token.
void StopIntent(const api::Object* before, nlohmann::json& spec);

// A moved line that is line for any object.
MovedLine StaticMoved(std::string line);

// "is now held stopped by request" when status.stopCause is "Idle", else
// "is stopping".
std::string StopMovedLine(const api::Object* written);

}  // namespace qm::powerreport

#endif  // INTERNAL_WORKSTATION_POWERREPORT_SPEC_EDITS_H_
