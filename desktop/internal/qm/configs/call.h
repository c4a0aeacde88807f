// The configuration page calls. Every call but configurationScope names,
// as its first argument, the store the page believes it shows; the call
// runs only while that is still the current store, so a page left showing
// an old sign-in can never act on a new one.
//
//   if (configs::isFunction(fn)) return configs::Call(ctx, qm::Exchange, gate, fn, args);
//
// Calls answer JSON values, never rejections, and change no pushed state.
//
// Thread-safety: any number of calls may run at once.
#ifndef DESKTOP_INTERNAL_QM_CONFIGS_CALL_H_
#define DESKTOP_INTERNAL_QM_CONFIGS_CALL_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/credentials/call.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm::configs {

inline constexpr std::array<std::string_view, 18> Functions = {
    "configurationScope",        "configurations",
    "allConfigurations",         "configuration",
    "dryRunCreateConfiguration", "dryRunUpdateConfiguration",
    "createConfiguration",       "updateConfiguration",
    "deleteConfiguration",       "configurationAccess",
    "configurationSecretReview", "configurationWorkstations",
    "configurationSecrets",      "configurationGrants",
    "configurationGroups",       "configurationGrant",
    "createConfigurationSecret", "createConfigurationGrant",
};

bool isFunction(std::string_view fn);

std::string Call(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                 std::string_view fn, const std::vector<credentials::RawArg>& args);

}  // namespace qm::configs

#endif  // DESKTOP_INTERNAL_QM_CONFIGS_CALL_H_
