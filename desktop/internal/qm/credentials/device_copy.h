// This device's copy of a control plane's Secret: the Secret of the same
// name and namespace in the store of origin "self". It is never created
// here; after a Secret is replaced or deleted at a control plane an existing
// copy follows, so that workstations on this computer never keep an old
// value:
//
//   std::string why = replaceDeviceCopy(ctx, send, gate, who, name, markedBody, id);
//   if (!why.empty()) return Outcome{.Refusal = deviceCopyLeft("replaced", who.Origin, why)};
//
// Thread-safety: functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_CREDENTIALS_DEVICE_COPY_H_
#define DESKTOP_INTERNAL_QM_CREDENTIALS_DEVICE_COPY_H_

#include <string>
#include <string_view>

#include "base/context.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/credentials/who.h"
#include "desktop/internal/qm/credentials/write_path.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm::credentials {

// The device copy of who's Secret name, read within readTimeout.
objectAt deviceCopy(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                    std::string_view name);

// Brings an existing device copy to the data and write id of sent; empty
// when done or when there is nothing to do, else why it failed.
std::string replaceDeviceCopy(const base::Context& ctx, const apiread::Exchange& send,
                              const WriteGate& gate, const Who& who, std::string_view name,
                              std::string_view sent, std::string_view id);

// Deletes an existing device copy; empty when done or when there is none.
std::string deleteDeviceCopy(const base::Context& ctx, const apiread::Exchange& send,
                             const WriteGate& gate, const Who& who, std::string_view name);

// The sentence of a control-plane write whose device copy did not follow.
std::string deviceCopyLeft(std::string_view verb, std::string_view origin, std::string_view why);

}  // namespace qm::credentials

#endif  // DESKTOP_INTERNAL_QM_CREDENTIALS_DEVICE_COPY_H_
