// The store a credential or configuration page call acts on.
//
// A store is a control plane (an origin as the device status lists it), a
// namespace there and the user's subject there, or this computer's own
// store. The page may only ever pick between the default store and this
// device; whatever else it names is no store at all:
//
//   std::optional<devicestatus::Status> status = ...;
//   Who primary = pageWho(*status);
//   Who who = pageScope(*status, primary, scopeArgument);
//   if (!who.HasStore()) return notTaken();
//
// Thread-safety: value types and functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_CREDENTIALS_WHO_H_
#define DESKTOP_INTERNAL_QM_CREDENTIALS_WHO_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "internal/cli/localapi/devicestatus/status.h"

namespace qm::credentials {

struct Who {
  std::string Origin{};
  std::string Namespace{};
  std::string Subject{};
  std::string ConsoleURL{};
  // The daemon's write connection to Origin; never written to or taken from
  // JSON, so the page cannot choose where a write goes.
  std::string writeConnection{};

  bool SameScope(const Who& other) const;
  bool HasStore() const { return !Origin.empty() && !Namespace.empty(); }
  bool SignedIn() const;
  bool OnThisDevice() const;

  bool operator==(const Who&) const = default;
  static const base::FieldSet<Who>& JSONFields();
};

// This computer's own store.
const Who& thisDevice();

// Every device status read of these calls is bounded by this.
inline constexpr std::chrono::seconds credentialDeviceStatus{20};

bool localStoreAllowed(const devicestatus::Status& status);

// The first signed-in origin with a URL and a default namespace; the empty
// Who when there is none.
Who WhoOf(const devicestatus::Status& status);

// The store a call acts on when it names none.
Who pageWho(const devicestatus::Status& status);

// pageWho of a fresh device status, and whether the status could be read.
std::pair<Who, bool> WhoNow(const base::Context& ctx, const apiread::Exchange& send);

// The store named by a scope argument (raw JSON; nullopt when the argument
// is absent): primary, thisDevice or the empty Who.
Who pageScope(const devicestatus::Status& status, const Who& primary,
              const std::optional<std::string>& raw);

// The store of a workstation's coding-agent credentials, and whether the
// device status (when one was needed) could be read.
std::pair<Who, bool> agentCredentialWho(const base::Context& ctx, const apiread::Exchange& send,
                                        std::string_view origin, std::string_view ns);

}  // namespace qm::credentials

#endif  // DESKTOP_INTERNAL_QM_CREDENTIALS_WHO_H_
