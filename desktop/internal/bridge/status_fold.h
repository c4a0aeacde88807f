// The pure folds of the status read: the page-state records made from the
// account status and the host readers, kept apart from the App so that
// each is tested on plain values.
//
//   state.SSHConfig = bridge::sshConfigOf(host.SSHConfig());
//   state.Account = bridge::accountRow(status.Origins);
//   state.Origins.push_back(bridge::originRow(o, now));
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_STATUS_FOLD_H_
#define DESKTOP_INTERNAL_BRIDGE_STATUS_FOLD_H_

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/gotext/rfc3339.h"
#include "desktop/internal/bridge/host.h"
#include "desktop/internal/bridge/raw_json.h"
#include "desktop/internal/bridge/state.h"
#include "desktop/internal/qm/auth_status.h"

namespace qm::bridge {

// The ssh include record; empty when the reader failed.
SSHConfig sshConfigOf(const base::Expected<sshinclude::Report>& report);

// The usage-summary record; known only when the reader answered.
UsageSummary usageSummaryOf(const base::Expected<telemetry::Settings>& settings, bool signedIn);

// The default Docker socket card, where the platform offers the setting;
// absent elsewhere.
RawJSON defaultSocketOf(std::string_view goos,
                        const std::function<base::Expected<defaultsocket::Report>()>& reader);

// One control plane's row of the account page, as written to the page.
RawJSON originRow(const qm::Origin& o, base::NanoTime now);

// The account card: the first signed-in control plane, else an invitation
// to sign in (pointing at the first known control plane, if any).
Account accountRow(std::span<const qm::Origin> origins);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_STATUS_FOLD_H_
