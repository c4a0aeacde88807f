// The short texts in which session rows show their spend and traffic.
//
//   qm::SessionUsageTokensText({.Input = 1200, .Output = 300});  // "tokens: 1.5k in 1.2k out 300"
//   qm::SessionNetworkText(SessionNetwork{512, 2048, false});
//       // "network: recv 512 B sent 2.0 KiB (latest run: no reading)"
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_QM_SESSION_TEXTS_H_
#define DESKTOP_INTERNAL_QM_SESSION_TEXTS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/internal/qm/agent_session.h"

namespace qm {

// Below 1000 (negatives too) as digits; else in thousands ("1.2k") or
// millions ("1.5M") with one decimal.
std::string SessionAbbrevCount(std::int64_t n);
// Below 1024 as "%d B"; else one decimal in the first binary unit, from KiB
// to EiB, in which it is below 1024.
std::string SessionAbbrevBytes(std::int64_t n);
// "tokens: <total>" and each non-zero count with its label.
std::string SessionUsageTokensText(const SessionUsage& u);
// Empty without usage; else "<total> tokens".
std::string SessionSpendTotalText(const std::optional<SessionUsage>& u);
// "tokens: not reported" without usage; else SessionUsageTokensText.
std::string SessionSpendTokensText(const std::optional<SessionUsage>& u);
// "$%.2f".
std::string SessionSpendUSD(double usd);
// "cost: not reported" without a cost; else "cost: $x.yz (estimated)".
std::string SessionSpendCostText(const std::optional<SessionCost>& c);
// "network: not reported" without a record; else what it received and sent.
std::string SessionNetworkText(const std::optional<SessionNetwork>& n);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_TEXTS_H_
