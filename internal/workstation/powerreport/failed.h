// What retries a Failed workstation, judged by the reason of its Ready
// condition.
//
// Some failures clear on their own once the controller retries; others need
// the user to change something, and the sentences a power write prints
// name what:
//
//   switch (qm::powerreport::ClassifyFailed(reason)) {
//     case qm::powerreport::FailedRedriveOnItsOwn: return "";  // nothing to say
//     ...
//   }
//
// Reasons compare exactly; an unknown or empty reason needs an edit of the
// workstation's spec or its configuration.
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WORKSTATION_POWERREPORT_FAILED_H_
#define INTERNAL_WORKSTATION_POWERREPORT_FAILED_H_

#include <string_view>

namespace qm::powerreport {

enum FailedRedrive : int {
  // An edit to its manifest or its configuration retries it.
  FailedRedriveSpecOrConfigEdit = 0,
  // The controller retries it by itself.
  FailedRedriveOnItsOwn = 1,
  // Taking over an existing machine was refused; the adopt-foreign
  // annotation retries it.
  FailedRedriveAdoptForeign = 2,
  // A field that cannot change blocks it; only reverting that field (or
  // recreating the machine) helps.
  FailedRedriveEditTheConflict = 3,
  // Its requirements name another provider than its machine is on.
  FailedRedriveProviderMismatch = 4,
  // No CloudIdentity selects it; a matching label retries it.
  FailedRedriveLabelToMatch = 5,
};

FailedRedrive ClassifyFailed(std::string_view reason);

// "ProviderUnavailable", "ConfigResolveFailed", "InternalStateUnreadable",
// "StoppedResolveStuck".
bool FailedSelfHeals(std::string_view reason);
// "AdoptionRefused".
bool FailedClearsOnAdoptForeign(std::string_view reason);
// "CloudIdentityNotMatched".
bool FailedClearsOnCloudIdentityMatch(std::string_view reason);

}  // namespace qm::powerreport

#endif  // INTERNAL_WORKSTATION_POWERREPORT_FAILED_H_
