// The credential page calls: the store each acts on, the work, and the JSON
// the page gets back. Calls answer values, never rejections, and change no
// pushed state; a failure is a member of the answer.
//
//   std::vector<RawArg> args = {R"("secret")", objectJSON};
//   std::string answer = Call(appContext, qm::Exchange, gate, "createCredential", args);
//
// Thread-safety: any number of calls may run at once.
#ifndef DESKTOP_INTERNAL_QM_CREDENTIALS_CALL_H_
#define DESKTOP_INTERNAL_QM_CREDENTIALS_CALL_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm::credentials {

// One page-call argument as JSON text; nullopt when the page sent none.
using RawArg = std::optional<std::string>;

inline constexpr std::array<std::string_view, 13> Functions = {
    "credentials",
    "createCredential",
    "createCredentialIn",
    "deleteCredential",
    "updateCredentialSecret",
    "credentialIntegration",
    "updateCredentialIntegration",
    "credentialSecretReferences",
    "agentCredentials",
    "createAgentCredential",
    "deleteAgentCredential",
    "rollbackAgentCredential",
    "agentCredentialIntegration",
};

bool isFunction(std::string_view fn);

// The JSON answer of page call fn.
std::string Call(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                 std::string_view fn, const std::vector<RawArg>& args);

// Argument n as a string: empty when absent or not a JSON string.
std::string stringArg(const std::vector<RawArg>& args, std::size_t n);
// Argument n as raw JSON: empty when absent.
std::string rawArg(const std::vector<RawArg>& args, std::size_t n);

}  // namespace qm::credentials

#endif  // DESKTOP_INTERNAL_QM_CREDENTIALS_CALL_H_
