/*
 * Turns the daemon's per-provider JSON into a sorted report and into sentences for the user.
 * LocalProviders walks the union of a built-in name table and the published names, asks Verdict
 * for each state, and routes a name to the visible list, to one of two opt-in lists, or nowhere.
 * The Local methods read those finished lists, with noListedProvider as the gate that the fallback
 * and no-provider answers share. NoProvider and RuntimeFallback must be filled before ToJSON,
 * which prints stored fields and computes nothing.
 */
#include "internal/statusview/providerreport/providerreport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace qm::providerreport {
namespace {

// Always considered, even when the daemon published nothing about them.
constexpr std::string_view hostProviderNames[] = {"qemu", "lima", "wsl2", "hcs", "vz", "labqemu"};

// Host providers kept out of the list. The note and the withheld mark say
// what would end the hiding; nothing reads them, they document the choice.
struct unlistedHostProvider {
  std::string_view name;
  std::string_view goos;  // empty: every platform
  std::string_view note;
  bool withheld;
};
// An entry here hides a provider from Providers but not from the report: LocalProviders can still
// put it in OptIn or OptInOff.
constexpr unlistedHostProvider unlistedHostProviders[] = {
    {"labqemu", "", "experimental; listed once it leaves the lab", true},
    {"lima", "", "listed once it runs new workstations by default", false},
    {"wsl2", "", "listed once it runs new workstations by default", false},
};

// Unlike the unlisted host providers, these are dropped entirely, even when they report themselves
// available.
constexpr std::string_view containerFixtureNames[] = {"dockertest", "dockertestorigin"};

constexpr std::string_view noProbeReason = "no host probe has been published for this provider";

// Points into v, so the result must not outlive it. A key that holds JSON null gives a non-null
// pointer, so callers still have to check the type.
const nlohmann::json* member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// The type check comes before get<bool>, which throws on other types; the string "true" and the
// number 1 both count as false.
bool boolOf(const nlohmann::json& v, const char* key) {
  const nlohmann::json* m = member(v, key);
  return m && m->is_boolean() && m->get<bool>();
}

std::string stringOf(const nlohmann::json& v, const char* key) {
  const nlohmann::json* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// Null, arrays and objects give an empty string, so a reason of {"a":1} is treated as no reason.
std::string scalarString(const nlohmann::json* v) {
  if (!v) return "";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number_integer()) return v->dump();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // Infinity equals its own trunc and would otherwise be printed as a word by the next line.
    if (!std::isfinite(d)) return "";
    // Whole floats lose their fraction: 2.0 becomes "2", while 2.5 falls through to the shortest
    // form "2.5".
    if (d == std::trunc(d)) return fmt::format("{:.0f}", d);
    return fmt::format("{}", d);
  }
  return "";
}

// Collapses each whitespace run to one space. The space is held back until the next visible
// character, so trailing whitespace is never written, and the out.empty() test drops leading
// whitespace.
std::string oneLine(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    // The cast matters where char is signed: isspace is undefined for negative values such as
    // UTF-8 bytes would give.
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> failedChecks(const nlohmann::json& v) {
  std::vector<std::string> out;
  const nlohmann::json* checks = member(v, "checks");
  if (!checks || !checks->is_object()) return out;
  for (const auto& [name, ok] : checks->items()) {
    // Only an explicit false is a failure; a check with a non-boolean value is ignored.
    if (ok.is_boolean() && !ok.get<bool>()) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string firstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// Any other word, such as "setting", makes OptInRemedy explain how to name the provider instead of
// how to turn it on.
bool OptInProvider::Kept() const {
  return OnBecause == "workstations" || OnBecause == "unreadable";
}

// The boolean "registered" outranks "available": true always gives "available", false gives
// "not-registered" or "unavailable", and without it "available" decides alone.
ProviderVerdict Verdict(const nlohmann::json& value) {
  if (!value.is_object()) return {.State = "unknown"};
  const std::string reason = oneLine(scalarString(member(value, "reason")));
  const std::string regReason = oneLine(scalarString(member(value, "registrationReason")));
  const bool available = boolOf(value, "available");
  const nlohmann::json* reg = member(value, "registered");
  // A non-boolean such as "yes" is handled like a missing key.
  if (!reg || !reg->is_boolean()) {
    if (available) return {.State = "available"};
    return {.State = "unavailable", .Failed = failedChecks(value), .Reason = reason};
  }
  if (!reg->get<bool>()) {
    // The host could run the provider, so the registration reason is the one that explains the
    // state; the general reason is left out.
    if (available) return {.State = "not-registered", .Reason = regReason};
    return {.State = "unavailable", .Failed = failedChecks(value), .Reason = reason};
  }
  if (available) return {.State = "available"};
  // Registered wins over a failing probe, but the failed checks and a reason are kept, so an
  // "available" provider can still carry both.
  return {.State = "available",
          .Failed = failedChecks(value),
          .Reason = firstNonEmpty(regReason, reason)};
}

bool IsContainerFixture(std::string_view name) {
  return std::find(std::begin(containerFixtureNames), std::end(containerFixtureNames), name) !=
         std::end(containerFixtureNames);
}

bool IsUnlistedHostProvider(std::string_view goos, std::string_view name) {
  return std::any_of(std::begin(unlistedHostProviders), std::end(unlistedHostProviders),
                     [&](const unlistedHostProvider& u) {
                       // An empty goos matches every platform; a filled one limits the hiding to
                       // that platform.
                       return u.name == name && (u.goos.empty() || u.goos == goos);
                     });
}

bool IsHidden(std::string_view goos, std::string_view name) {
  return IsContainerFixture(name) || IsUnlistedHostProvider(goos, name);
}

bool IsDefault(const nlohmann::json& value) { return boolOf(value, "default"); }
bool IsNamedOnly(const nlohmann::json& value) { return boolOf(value, "namedOnly"); }

std::string VMPlatformOf(const nlohmann::json& hcs) {
  std::string word = stringOf(hcs, "vmPlatform");
  // Unknown words become empty, which makes ToJSON leave the key out.
  if (word == "on" || word == "off" || word == "restartPending") return word;
  return "";
}

// Other platforms have no preference, so RuntimeFallbackProvider goes straight to the first
// opted-in provider.
std::vector<std::string> OptInFallbackOrder(std::string_view goos) {
  if (goos == "darwin") return {"lima"};
  if (goos == "windows") return {"wsl2"};
  return {};
}

Local LocalProviders(std::string_view goos, const nlohmann::json& details,
                     std::string_view source) {
  // Static because valueOf returns a reference to it; being JSON null, it makes Verdict answer
  // "unknown".
  static const nlohmann::json absent;
  // The set merges table and published names without duplicates and fixes the order of the lists
  // built below.
  std::set<std::string> names(std::begin(hostProviderNames), std::end(hostProviderNames));
  // On an array, items() would hand out index strings, which would then be listed as providers.
  if (details.is_object()) {
    for (const auto& [name, _] : details.items()) names.insert(name);
  }
  auto valueOf = [&](const std::string& name) -> const nlohmann::json& {
    const nlohmann::json* v = member(details, name.c_str());
    return v ? *v : absent;
  };

  Local local{.Source = std::string(source)};
  for (const std::string& name : names) {
    const nlohmann::json& value = valueOf(name);
    if (IsHidden(goos, name)) {
      // Container fixtures end here; unlisted host providers go on to the opt-in lists.
      if (!IsUnlistedHostProvider(goos, name)) continue;
      const std::string state = Verdict(value).State;
      const std::string because = stringOf(value, "onBecause");
      // OptIn needs state "available" and OptInOff needs "not-registered", so one provider cannot
      // land in both. With available true, registered false, off true and onBecause
      // "workstations", it goes to OptInOff alone.
      if (!because.empty() && state == "available") {
        local.OptIn.push_back({.Name = name, .OnBecause = because});
      }
      if (boolOf(value, "off") && state == "not-registered") local.OptInOff.push_back(name);
      continue;
    }
    ProviderVerdict v = Verdict(value);
    if (v.State == "unknown" && v.Reason.empty()) v.Reason = std::string(noProbeReason);
    local.Providers.push_back({.Name = name,
                               .State = v.State,
                               .Default = IsDefault(value),
                               .NamedOnly = IsNamedOnly(value),
                               .Reason = v.Reason,
                               .FailedChecks = v.Failed});
  }
  // names is a sorted set, so every list is already in byte order.
  local.VMPlatform = VMPlatformOf(valueOf("hcs"));
  // Has to follow the loop, since it is built from the finished OptInOff list.
  local.OptInOffRemedy = OptInOffRemedy(local.OptInOff);
  return local;
}

bool Local::noListedProvider(bool daemonRunning) const {
  // The empty test is needed because none_of is true for an empty list, which would turn "nothing
  // reported" into "nothing can run".
  if (!daemonRunning || Source != "daemon" || Providers.empty()) return false;
  return std::none_of(Providers.begin(), Providers.end(),
                      [](const Provider& p) { return p.Default || p.State == "available"; });
}

// Splits the gate with OnlyNamedLocalProvider by whether OptIn is empty, so for one argument at
// most one of the two is true.
bool Local::NoLocalProvider(bool daemonRunning) const {
  return noListedProvider(daemonRunning) && OptIn.empty();
}

bool Local::OnlyNamedLocalProvider(bool daemonRunning) const {
  return noListedProvider(daemonRunning) && !OptIn.empty();
}

// The platform's preferred provider wins even when it is switched off: on darwin, lima in OptInOff
// beats wsl2 in OptIn.
std::string Local::RuntimeFallbackProvider(bool daemonRunning, std::string_view goos) const {
  if (!noListedProvider(daemonRunning)) return "";
  for (const std::string& name : OptInFallbackOrder(goos)) {
    const bool optedIn = std::any_of(OptIn.begin(), OptIn.end(),
                                     [&](const OptInProvider& p) { return p.Name == name; });
    if (optedIn || contains(OptInOff, name)) return name;
  }
  // A switched-off provider outside the preference order is not offered; on linux with just lima
  // off the answer is empty.
  return OptIn.empty() ? "" : OptIn.front().Name;
}

std::string Local::NoDefaultReasons() const {
  std::vector<std::string> parts;
  for (const Provider& p : Providers) {
    if (p.State == "available" || p.Reason.empty()) continue;
    std::string_view reason = p.Reason;
    // Strips the sentence ending so that the joined text reads "x: no kvm; ..." and not "x: no
    // kvm...; ...". Only the view shrinks, not the stored reason.
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) {
      reason.remove_suffix(1);
    }
    parts.push_back(fmt::format("{}: {}", p.Name, reason));
  }
  return fmt::format("{}", fmt::join(parts, "; "));
}

std::string Local::NoDefaultRemedy() const {
  std::string remedy = OptInRemedy(OptIn);
  // The namespace is required: inside Local the plain name finds the string member, not the
  // function.
  return remedy.empty() ? providerreport::OptInOffRemedy(OptInOff) : remedy;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// printed keys.
nlohmann::ordered_json Local::ToJSON() const {
  nlohmann::ordered_json out;
  out["source"] = Source;
  nlohmann::ordered_json providers = nlohmann::ordered_json::array();
  for (const Provider& p : Providers) {
    nlohmann::ordered_json e;
    e["name"] = p.Name;
    e["state"] = p.State;
    if (p.Default) e["default"] = true;
    if (p.NamedOnly) e["namedOnly"] = true;
    if (!p.Reason.empty()) e["reason"] = p.Reason;
    if (!p.FailedChecks.empty()) e["failedChecks"] = p.FailedChecks;
    providers.push_back(std::move(e));
  }
  out["providers"] = std::move(providers);
  if (NoProvider) out["noProvider"] = true;
  if (!VMPlatform.empty()) out["vmPlatform"] = VMPlatform;
  if (!OptIn.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const OptInProvider& p : OptIn) {
      // Each inner pair starts with a string, so nlohmann builds an object from the braces, not an
      // array of arrays.
      list.push_back({{"name", p.Name}, {"onBecause", p.OnBecause}});
    }
    out["optIn"] = std::move(list);
  }
  if (!OptInOff.empty()) out["optInOff"] = OptInOff;
  if (!OptInOffRemedy.empty()) out["optInOffRemedy"] = OptInOffRemedy;
  if (!RuntimeFallback.empty()) out["runtimeFallback"] = RuntimeFallback;
  return out;
}

std::string OptInSetting(std::string_view name) { return "provider." + std::string(name); }

// "lab-qemu" becomes "provider.lab-qemu", then PROVIDER_LAB_QEMU behind the prefix.
std::string OptInEnv(std::string_view name) {
  std::string env = "QUARRYMINT_FEATURE_";
  for (char c : OptInSetting(name)) {
    env.push_back(c == '.' || c == '-'
                      ? '_'
                      : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return env;
}

// Starts in lower case and ends with a period because both remedy functions put it after a comma
// and add no period of their own.
std::string TurnOnCommands(std::string_view name) {
  return fmt::format(
      "run `qm nodeinfo settings set {} true` (or set {}=1), then `qm daemon restart`.",
      OptInSetting(name), OptInEnv(name));
}

std::string OptInRemedy(const std::vector<OptInProvider>& optIn) {
  if (optIn.empty()) return "";
  // Only the first entry is described, which in a report from LocalProviders is the first by name.
  const OptInProvider& p = optIn.front();
  if (p.Kept()) {
    return fmt::format(
        "{} runs here only for the workstations this computer already has on it, so a new "
        "workstation cannot use it. To allow new ones, {}",
        p.Name, TurnOnCommands(p.Name));
  }
  return fmt::format(
      "A new local workstation runs here only if it names {} as its provider, for example with "
      "`qm local-runtime create --provider {}`.",
      p.Name, p.Name);
}

// Covers each name in the given order; an empty list joins to an empty string, which ToJSON omits.
std::string OptInOffRemedy(const std::vector<std::string>& off) {
  std::vector<std::string> sentences;
  for (const std::string& name : off) {
    sentences.push_back(fmt::format(
        "{} can run here, but it is off on this device. To use it, {} Then name {} as a "
        "workstation's provider.",
        name, TurnOnCommands(name), name));
  }
  return fmt::format("{}", fmt::join(sentences, " "));
}

}  // namespace qm::providerreport
