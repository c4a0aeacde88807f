#include "internal/wsstatus/provider.h"

#include <string>
#include <string_view>

#include "internal/wsstatus/table.h"
#include "internal/wsstatus/text_fold.h"

namespace qm::wsstatus {

std::string WorkstationProviderLabel(std::string_view provider) {
  if (provider.empty()) return "";
  const std::string key = lowerForMatch(provider);
  for (const workstationProviderLabelRule& rule : workstationStatusTable().ProviderLabels) {
    if (rule.Provider == key) return rule.Label;
  }
  std::string label(provider);
  // Provider names are ASCII words; a first byte that is not a lower-case
  // ASCII letter is kept as it is.
  if (label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label;
}

std::string WorkstationProviderPlace(std::string_view provider) {
  const std::string key = lowerForMatch(provider);
  for (const workstationProviderPlaceRule& rule : workstationStatusTable().ProviderPlaces) {
    if (rule.Provider == key) return rule.Place;
  }
  return "";
}

}  // namespace qm::wsstatus
