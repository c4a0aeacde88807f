// The credential writes: create, replace and delete Secrets and
// Integrations in one store, and take back a half-made agent Secret.
//
//   Outcome o = Create(ctx, send, gate, who, "secret", pageObject);
//   if (o.OK) UseVersion(o.Object->Metadata.ResourceVersion);
//
// Every write goes through SendOnce; every object answered has passed
// through Redacted. Replacing or deleting a control plane's Secret also
// brings this device's copy of it along.
//
// Thread-safety: functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_CREDENTIALS_WRITES_H_
#define DESKTOP_INTERNAL_QM_CREDENTIALS_WRITES_H_

#include <string_view>

#include "base/context.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/credentials/who.h"
#include "desktop/internal/qm/credentials/write_path.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm::credentials {

// Creates object in who's store and answers it as created.
Outcome Create(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view kind, std::string_view object);
// Create in namespace ns of who's origin.
Outcome CreateIn(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                 const Who& who, std::string_view kind, std::string_view ns,
                 std::string_view object);
// Replaces a Secret with a fresh write id.
Outcome Update(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view object);
Outcome UpdateIntegration(const base::Context& ctx, const apiread::Exchange& send,
                          const WriteGate& gate, const Who& who, std::string_view object);
// deleteAt, with a Secret already gone on this device counted as done and
// the device copy following a control plane's Secret.
Outcome Delete(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view kind, std::string_view name);
Outcome deleteAt(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                 const Who& who, std::string_view kind, std::string_view name);
// Deletes the Secret name only while it is still at resourceVersion.
Outcome rollback(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                 const Who& who, std::string_view name, std::string_view resourceVersion);

}  // namespace qm::credentials

#endif  // DESKTOP_INTERNAL_QM_CREDENTIALS_WRITES_H_
