// Cloud places: which labels a new cloud workstation must carry for each
// cloud provider, from the user's cloud identity objects.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/number.h"
#include "base/json/read.h"
#include "base/json/record.h"
#include "base/json/write.h"
#include "desktop/internal/qm/fleet.h"

namespace qm {
namespace {

// The providers that have cloud places, in the order the page lists them.
constexpr std::string_view kCloudProviders[] = {"gcp", "aws", "azure"};

// A number as the daemon's own programs print a float: plain digits from
// 1e-4 up to 1e21, else with an exponent ("2", "0.5", "1e+21").
std::string numberText(double v) {
  char buf[64];
  const double mag = std::fabs(v);
  const bool plain = mag == 0 || (mag >= 1e-4 && mag < 1e21);
  auto res = std::to_chars(buf, buf + sizeof(buf), v,
                           plain ? std::chars_format::fixed : std::chars_format::scientific);
  return std::string(buf, res.ptr);
}

// A selector value in its default text form; selectors are meant to hold
// strings, but a number or a flag written without quotes still selects.
std::string valueText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "<nil>";
  if (base::IsAnyNumber(v)) {
    if (std::optional<double> d = base::FindDouble(v)) return numberText(*d);
  }
  return base::ToJSON(v);
}

std::vector<std::string> pairsOf(const std::map<std::string, std::string>& selector) {
  std::vector<std::string> out;
  out.reserve(selector.size());
  for (const auto& [key, value] : selector) out.push_back(key + "=" + value);
  std::sort(out.begin(), out.end());
  return out;
}

struct providerEntries {
  std::vector<std::map<std::string, std::string>> selectors;
  std::vector<CloudPlaceIdentity> identities;
};

}  // namespace

CloudPlace cloudPlaceOf(std::string_view provider,
                        std::span<const std::map<std::string, std::string>> selectors) {
  CloudPlace place;
  place.Provider = std::string(provider);
  // An identity that selects everything places anywhere: nothing is common
  // to require, and nothing disagrees.
  if (selectors.empty() ||
      std::any_of(selectors.begin(), selectors.end(), [](const auto& s) { return s.empty(); })) {
    return place;
  }
  std::vector<std::string> common = pairsOf(selectors.front());
  for (const auto& selector : selectors.subspan(1)) {
    const std::vector<std::string> pairs = pairsOf(selector);
    std::vector<std::string> kept;
    std::set_intersection(common.begin(), common.end(), pairs.begin(), pairs.end(),
                          std::back_inserter(kept));
    common = std::move(kept);
  }
  place.Disagree = common.empty();
  place.Labels = std::move(common);
  return place;
}

base::Expected<std::vector<CloudPlace>> ParseCloudPlaces(std::string_view out) {
  base::Expected<std::vector<api::Object>> objects = decodeListObjects(out);
  if (!objects) return base::Fail(objects.error());
  std::map<std::string, providerEntries, std::less<>> byProvider;
  for (const api::Object& o : *objects) {
    if (o.Metadata.DeletionTimestamp) continue;
    const std::string provider = base::GetString(o.Spec, "provider");
    if (provider.empty()) continue;
    std::map<std::string, std::string> selector;
    for (const auto& [key, value] : base::GetObject(o.Spec, "selector", "matchLabels").items()) {
      selector.emplace(key, valueText(value));
    }
    providerEntries& entries = byProvider[provider];
    entries.identities.push_back(CloudPlaceIdentity{
        .Name = o.Metadata.Name,
        .Labels = pairsOf(selector),
        .Priority = base::GetInt64(o.Spec, "priority"),
    });
    entries.selectors.push_back(std::move(selector));
  }

  std::vector<CloudPlace> places;
  for (std::string_view provider : kCloudProviders) {
    auto it = byProvider.find(provider);
    if (it == byProvider.end() || it->second.selectors.empty()) continue;
    CloudPlace place = cloudPlaceOf(provider, it->second.selectors);
    place.Identities = std::move(it->second.identities);
    std::stable_sort(place.Identities.begin(), place.Identities.end(),
                     [](const CloudPlaceIdentity& a, const CloudPlaceIdentity& b) {
                       if (a.Priority != b.Priority) return a.Priority > b.Priority;
                       return a.Name < b.Name;
                     });
    places.push_back(std::move(place));
  }
  return places;
}

const base::FieldSet<CloudPlaceIdentity>& CloudPlaceIdentity::JSONFields() {
  using T = CloudPlaceIdentity;
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"labels", &T::Labels},
      {"priority", &T::Priority},
  };
  return fields;
}

const base::FieldSet<CloudPlace>& CloudPlace::JSONFields() {
  using T = CloudPlace;
  static const base::FieldSet<T> fields{
      {"provider", &T::Provider},
      {"labels", &T::Labels},
      {"disagree", &T::Disagree},
      {"identities", &T::Identities},
  };
  return fields;
}

}  // namespace qm
