/*
 * Edits a workstation's spec in place for a power write and words the line that reports the
 * result. Each write to a key goes through specObject, so a null spec becomes an object before it
 * is indexed. An intent has to run after the edit, because StartStopRequest tests the stopped
 * value that the edit has just written.
 */
#include "internal/workstation/powerreport/spec_edits.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json/read.h"
#include "internal/wsstatus/power_intent.h"

namespace qm::powerreport {
namespace {

// The spec as an object to write keys into.
nlohmann::json& specObject(nlohmann::json& spec) {
  if (!spec.is_object()) spec = nlohmann::json::object();
  return spec;
}

}  // namespace

void StartSpec(nlohmann::json& spec) { specObject(spec)["stopped"] = false; }

void StopSpec(nlohmann::json& spec) { specObject(spec)["stopped"] = true; }

SpecEdit RestartSpec(std::string nonce) {
  return [nonce = std::move(nonce)](nlohmann::json& spec) {
    nlohmann::json& s = specObject(spec);
    s["stopped"] = false;
    // Copied rather than moved out, so the same edit can run again on a freshly read object.
    s["restartNonce"] = nonce;
  };
}

void StartIntent(const api::Object* before, nlohmann::json& spec,
                 std::chrono::system_clock::time_point now) {
  if (wsstatus::WorkstationStartNeedsIntent(before)) {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    specObject(spec)["restartNonce"] = std::to_string(nanos);
  }
  StartStopRequest(before, spec);
}

void StartStopRequest(const api::Object* before, nlohmann::json& spec) {
  // A missing key, the string "false" and the number 0 all fail this test; just a JSON false lets
  // the request through.
  const std::optional<bool> stopped = base::FindBool(spec, "stopped");
  if (stopped.has_value() && !*stopped && wsstatus::WorkstationStartNeedsStopRequest(before)) {
    specObject(spec)["stopRequest"] = wsstatus::NewStopRequest();
  }
}

void StopIntent(const api::Object* before, nlohmann::json& spec) {
  if (wsstatus::WorkstationStopNeedsRequest(before)) {
    specObject(spec)["stopRequest"] = wsstatus::NewStopRequest();
  }
}

MovedLine StaticMoved(std::string line) {
  return [line = std::move(line)](const api::Object*) { return line; };
}

std::string StopMovedLine(const api::Object* written) {
  // The null test comes first, so a write with no object to show falls through to "is stopping".
  if (written != nullptr && base::GetString(written->Status, "stopCause") == "Idle") {
    return "is now held stopped by request";
  }
  return "is stopping";
}

}  // namespace qm::powerreport
