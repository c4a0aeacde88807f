/*
 * Maps the reason of a Ready condition to what retries the workstation, by exact, case-sensitive
 * comparison. ClassifyFailed goes through the three predicates, so a reason added to one of them
 * changes its class too. No reason appears in two tests, so their order does not affect the
 * result.
 */
#include "internal/workstation/powerreport/failed.h"

namespace qm::powerreport {

bool FailedSelfHeals(std::string_view reason) {
  return reason == "ProviderUnavailable" || reason == "ConfigResolveFailed" ||
         reason == "InternalStateUnreadable" || reason == "StoppedResolveStuck";
}

bool FailedClearsOnAdoptForeign(std::string_view reason) { return reason == "AdoptionRefused"; }

bool FailedClearsOnCloudIdentityMatch(std::string_view reason) {
  return reason == "CloudIdentityNotMatched";
}

FailedRedrive ClassifyFailed(std::string_view reason) {
  if (FailedSelfHeals(reason)) return FailedRedriveOnItsOwn;
  if (FailedClearsOnAdoptForeign(reason)) return FailedRedriveAdoptForeign;
  if (reason == "ImmutableFieldConflict" || reason == "AzureScopeConflict") {
    return FailedRedriveEditTheConflict;
  }
  if (reason == "ProviderMismatch") return FailedRedriveProviderMismatch;
  if (FailedClearsOnCloudIdentityMatch(reason)) return FailedRedriveLabelToMatch;
  // Reached by an empty reason as well as by one not listed above.
  return FailedRedriveSpecOrConfigEdit;
}

}  // namespace qm::powerreport
