/*
 * Builds what a sign-in sends and reads what comes back, without keeping any state. A generated
 * name goes into the session object as its metadata name, next to the marker annotation by which a
 * removal later recognizes the session. The two readers turn a workstation's status and a pane
 * search answer into simple verdicts, and treat input they can't decode as a failed read instead
 * of a result.
 */
#include "desktop/internal/bridge/agentsignin_session.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "base/crypto/random.h"
#include "base/json/parse.h"
#include "base/json/read.h"
#include "internal/wsstatus/phase.h"
#include "pkg/api/domain.h"

namespace qm::bridge {

base::Expected<std::string> newSignInName(const signInAgent& agent) {
  auto hex = base::RandomHex(12);
  if (!hex) return std::unexpected(hex.error());
  return agent.prefix + *hex;
}

std::string agentSignInSessionSpec(const signInAgent& agent, const signInLogin& login,
                                   const agentSignInTarget& target, std::string_view marker,
                                   std::string_view name, int cols, int rows, bool records) {
  // The timeout covers only the login: after 10 minutes it is told to stop, and 5 s later it is
  // killed. The sleep follows however the login ended and keeps the pane open for another 300 s.
  nlohmann::ordered_json spec = {
      {"workstationRef", {{"name", target.Name}, {"uid", target.UID}}},
      {"panes",
       nlohmann::ordered_json::array(
           {{{"name", agent.pane},
             {"title", agent.title},
             {"command", "timeout --foreground -k 5s 10m " + login.command + "; sleep 300"}}})},
      {"initialSize", {{"cols", std::clamp(cols, 2, 1000)}, {"rows", std::clamp(rows, 2, 1000)}}},
      {"recording", records ? "box" : "off"},
  };
  if (records) spec["recordingRetention"] = "1h";
  nlohmann::ordered_json o = {
      {"apiVersion", api::WorkstationsGroupVersion()},
      {"kind", "TerminalSession"},
      {"metadata",
       {{"name", name}, {"namespace", target.Namespace}, {"annotations", {{agent.marker, marker}}}}},
      {"spec", spec},
  };
  return o.dump();
}

// In phase "Running" the first condition of type "Configured" decides alone: setting up means its
// status is not "True" and its reason is "Configuring". Without such a condition the answer is
// false.
bool signInSettingUp(const api::Object& workstation) {
  const std::string phase = wsstatus::WorkstationControlPhase(&workstation);
  if (phase == "Reconfiguring" ||
      std::find(signInBuildPhases.begin(), signInBuildPhases.end(), phase) !=
          signInBuildPhases.end()) {
    return true;
  }
  if (phase != "Running") return false;
  for (const nlohmann::json& c : base::ObjectItems(workstation.Status, "conditions")) {
    if (base::FindString(c, "type") != "Configured") continue;
    return base::GetString(c, "status") != "True" && base::GetString(c, "reason") == "Configuring";
  }
  return false;
}

std::pair<std::string, bool> signInSearchState(const base::Expected<apiread::Answer>& answer,
                                               bool starting) {
  if (!answer) return {"waiting", true};
  const int status = answer->Status;
  if (status >= 200 && status <= 299) {
    auto doc = base::ParseJSON(answer->Body);
    if (!doc || !doc->is_object()) return {"waiting", true};
    const nlohmann::json* found = base::FindValue(*doc, "found");
    if (found && !found->is_boolean()) return {"waiting", true};
    // A missing "found" reads as not yet signed in and is no failure, unlike one of the wrong
    // type.
    return {found && found->get<bool>() ? "signed-in" : "waiting", false};
  }
  // Must come before the general 409 below, which would turn it into "manual". It is normal while
  // the terminal starts and a failed read afterwards.
  if (status == 409 && answer->Reason() == "TerminalPaneNotRecorded") {
    return {"waiting", !starting};
  }
  if (status == 403 || status == 422 || status == 409) return {"manual", false};
  return {"waiting", true};
}

}  // namespace qm::bridge
