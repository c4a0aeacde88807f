// The local provider report: which providers can run a workstation on this
// computer, in which state each is and why, which hidden providers run only
// because they are opted in, and how the user turns one on.
//
//   nlohmann::json details = nodeinfo["status"]["capabilityDetails"];
//   qm::providerreport::Local local =
//       qm::providerreport::LocalProviders("linux", details, "daemon");
//   local.NoProvider = local.NoLocalProvider(true);
//   local.RuntimeFallback = local.RuntimeFallbackProvider(true, "linux");
//   std::string text = local.ToJSON().dump(2);
//
// The details come from the daemon's host probes and are read leniently: a
// value of an unexpected JSON type counts as absent. Nothing here fails or
// logs; odd input gives empty words.
//
// Thread-safety: pure functions over value types; the tables are constant.
#ifndef INTERNAL_STATUSVIEW_PROVIDERREPORT_PROVIDERREPORT_H_
#define INTERNAL_STATUSVIEW_PROVIDERREPORT_PROVIDERREPORT_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qm::providerreport {

// One listed provider.
struct Provider {
  std::string Name{};
  // "available", "unavailable", "not-registered" or "unknown".
  std::string State{};
  bool Default = false;
  bool NamedOnly = false;
  std::string Reason{};
  std::vector<std::string> FailedChecks{};

  friend bool operator==(const Provider&, const Provider&) = default;
};

// A hidden provider that runs because it is opted in.
struct OptInProvider {
  std::string Name{};
  // The daemon's word for why it runs.
  std::string OnBecause{};

  // It runs only for the workstations this computer already has.
  bool Kept() const;

  friend bool operator==(const OptInProvider&, const OptInProvider&) = default;
};

// The report.
struct Local {
  // "daemon" when built from the daemon's details, else the caller's word.
  std::string Source{};
  // Sorted by name.
  std::vector<Provider> Providers{};
  // Set by the caller.
  bool NoProvider = false;
  // "on", "off", "restartPending" or empty.
  std::string VMPlatform{};
  // Sorted by name.
  std::vector<OptInProvider> OptIn{};
  // Sorted.
  std::vector<std::string> OptInOff{};
  std::string OptInOffRemedy{};
  // Set by the caller.
  std::string RuntimeFallback{};

  bool NoLocalProvider(bool daemonRunning) const;
  bool OnlyNamedLocalProvider(bool daemonRunning) const;
  // The daemon runs, reported providers, and none of them is the default or
  // available.
  bool noListedProvider(bool daemonRunning) const;
  std::string RuntimeFallbackProvider(bool daemonRunning, std::string_view goos) const;
  // "name: reason" of every provider that cannot run, joined with "; ".
  std::string NoDefaultReasons() const;
  std::string NoDefaultRemedy() const;

  // The report as the tool prints it, keys in order, empty optional members
  // left out; providers always present.
  nlohmann::ordered_json ToJSON() const;

  friend bool operator==(const Local&, const Local&) = default;
};

// The verdict on one details value.
struct ProviderVerdict {
  std::string State{};
  std::vector<std::string> Failed{};
  std::string Reason{};

  friend bool operator==(const ProviderVerdict&, const ProviderVerdict&) = default;
};

// details: an object from provider name to details value; anything else
// counts as empty.
Local LocalProviders(std::string_view goos, const nlohmann::json& details, std::string_view source);
ProviderVerdict Verdict(const nlohmann::json& value);

std::string OptInRemedy(const std::vector<OptInProvider>& optIn);
std::string OptInOffRemedy(const std::vector<std::string>& off);
std::string TurnOnCommands(std::string_view name);
std::string OptInEnv(std::string_view name);
std::string OptInSetting(std::string_view name);

bool IsHidden(std::string_view goos, std::string_view name);
bool IsContainerFixture(std::string_view name);
bool IsUnlistedHostProvider(std::string_view goos, std::string_view name);
bool IsDefault(const nlohmann::json& value);
bool IsNamedOnly(const nlohmann::json& value);
std::string VMPlatformOf(const nlohmann::json& hcs);

// The hidden providers to fall back to on goos, in order of preference.
std::vector<std::string> OptInFallbackOrder(std::string_view goos);

}  // namespace qm::providerreport

#endif  // INTERNAL_STATUSVIEW_PROVIDERREPORT_PROVIDERREPORT_H_
