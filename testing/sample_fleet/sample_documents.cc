/*
 * Builds the JSON texts that the sample daemon, tool and control plane answer with, from a
 * SampleAccount and the constants below. Those constants are shared so that the daemon's status
 * and the tool's account document name the same control plane, user, namespace and session end.
 * The device status goes through the product's own Status type, while the others are written out
 * as JSON by hand, so their keys must be kept in step with their readers here.
 */
#include "testing/sample_fleet/sample_documents.h"

#include <nlohmann/json.hpp>

#include "internal/cli/localapi/devicestatus/status.h"
#include "internal/clientupdate/clientupdate.h"
#include "testing/sample_fleet/fleet_model.h"

namespace qmtest {
namespace {

// The .test ending is reserved for testing, so this name can't belong to a real host.
constexpr std::string_view kHubURL = "https://hub.example.test";
constexpr std::string_view kUser = "ada";
constexpr std::string_view kNamespace = "team";
// Far enough ahead that no session-end warning shows.
constexpr std::string_view kSessionEnd = "2099-01-01T00:00:00Z";

}  // namespace

std::string DeviceStatusDocument(const SampleAccount& account,
                                 const std::vector<std::pair<std::string, std::string>>& headers) {
  namespace ds = qm::devicestatus;
  ds::Status st;
  st.Daemon = ds::Daemon{.PID = account.pid, .Version = account.version};
  st.DataDir = account.home;
  st.NodeUID = std::string(kSampleNode);
  // Signing out changes LoggedIn alone; the user, the session end and the other fields stay as
  // they are.
  st.Origins = {ds::Origin{.Name = std::string(kSampleOrigin),
                           .URL = std::string(kHubURL),
                           .User = std::string(kUser),
                           .DefaultNamespace = std::string(kNamespace),
                           .Subject = std::string(kSampleSubject),
                           .LoggedIn = account.signedIn,
                           .WriteConnection = "conn-sample-1",
                           .SessionExpiresAt = std::string(kSessionEnd),
                           .BackendVersion = account.version,
                           .Reachable = true,
                           .NeedsReauth = false}};
  st.LocalStoreDenied = false;
  st.LocalFleet = ds::LocalFleet{.HasWorkstations = true, .UnstampedRuntime = false};
  st.RemoteWorkstationNamespaces = std::vector<ds::WorkstationScope>{
      {.Origin = std::string(kSampleOrigin), .Namespace = std::string(kNamespace)}};
  // The status is filled in whole first, and ForHeaders then fits it to the request, so nothing
  // above needs to look at the headers.
  return st.ForHeaders(headers).MarshalJSON();
}

// Doesn't read signedIn: the fleet installs this text once at start, when the account still has
// its default of signed in.
std::string ToolAuthStatusDocument(const SampleAccount& account) {
  // json::array keeps the single origin inside a list, where nested braces alone could be read
  // another way. The braces of groups give an object, {"acme": ["developers", "platform"]}.
  const nlohmann::json doc = {
      {"cliVersion", account.version},
      {"dataDir", account.home},
      {"daemon", {{"running", true}, {"pid", account.pid}, {"version", account.version}}},
      {"nodeUID", kSampleNode},
      {"origins", nlohmann::json::array({{{"name", kSampleOrigin},
                                          {"url", kHubURL},
                                          {"user", kUser},
                                          {"defaultNamespace", kNamespace},
                                          {"subject", kSampleSubject},
                                          {"loggedIn", true},
                                          {"sessionExpiresAt", kSessionEnd},
                                          {"backendVersion", account.version},
                                          {"reachable", true},
                                          {"needsReauth", false},
                                          {"groups", {{"acme", {"developers", "platform"}}}},
                                          {"groupsUnreadable", false}}})},
      {"originsUnavailable", ""},
      {"localFleet", {{"hasWorkstations", true}, {"unstampedRuntime", false}}},
  };
  return doc.dump() + "\n";
}

std::string SampleFlagDocument() {
  // A flag that is off for everyone: false by default, with no rule to change it.
  const auto off = [] {
    return nlohmann::json{{"default", false}, {"rules", nlohmann::json::array()}};
  };
  const nlohmann::json desktopOnly = {
      {"default", false},
      {"rules", nlohmann::json::array({{{"when", {{"clients", nlohmann::json::array({"desktop"})}}},
                                        {"value", true}}})}};
  // The Files route needs no rule, as its default is already true.
  const nlohmann::json doc = {
      {"schema", 1},
      {"refreshSeconds", 30},
      {"flags",
       {{"agent-sessions.visible", {{"now", desktopOnly}}},
        {"desktop.terminals-route", {{"now", desktopOnly}}},
        {"terminal-projects.visible", {{"now", off()}}},
        {"desktop.files-route", {{"now", {{"default", true}, {"rules", nlohmann::json::array()}}}}},
        {"sharing.enabled", {{"now", off()}}}}},
  };
  return doc.dump();
}

std::string ClientUpdateRecordDocument(const SampleAccount& account, std::string_view checkedAt) {
  // Stays the answer when the account's version can't be parsed, so the record still names a
  // release.
  std::string latest = "1.0.0";
  if (auto core = qm::clientupdate::parseReleaseCore(account.version)) {
    // Raises the minor number and resets the patch number: 1.4.2 gives 1.5.0.
    latest = std::to_string((*core)[0]) + "." + std::to_string((*core)[1] + 1) + ".0";
  }
  // checkedAt must go in unchanged: the fleet also passes the marker @CHECKED_AT@ to make a
  // template, in which a shell command later puts the real time.
  const nlohmann::json doc = {{"controlPlaneURL", kHubURL},
                              {"downloadURL", std::string(kHubURL) + "/download"},
                              {"latest", latest},
                              {"serverVersion", latest},
                              {"checkedAt", checkedAt}};
  return doc.dump(2) + "\n";
}

}  // namespace qmtest
