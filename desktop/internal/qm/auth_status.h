// The account and device status: which control planes (origins) this
// computer is signed in to, and what the daemon knows of the computer.
//
// The status comes from the daemon's device status or, when the daemon
// cannot be reached, from the tool's `auth status -o json`, whose document
// decodeCLIAuthStatus reads:
//
//   auto doc = qm::decodeCLIAuthStatus(r.Output);
//   if (!doc) return qm::AuthStatus{};  // Read stays false: nothing learnt
//   for (const qm::cliOrigin& o : doc->Origins) ...
//
// Status (auth_reads.h) does the reading. NodeUID is the own node the fleet
// model needs; SubjectsOf (subjects_of.h) turns Origins into the user's
// subject on each control plane, and each Origin words its own status and
// session-end warning.
//
// Thread-safety: value types.
#ifndef DESKTOP_INTERNAL_QM_AUTH_STATUS_H_
#define DESKTOP_INTERNAL_QM_AUTH_STATUS_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/gotext/rfc3339.h"
#include "base/json/fwd.h"
#include "internal/cli/localapi/devicestatus/status.h"
#include "pkg/api/time.h"

namespace qm {

// How long before a session ends the user is warned to sign in again.
inline constexpr std::chrono::seconds SessionEndWarning{604800};

// The daemon process.
struct Daemon {
  bool Running = false;
  int Pid = 0;
  std::string Version{};

  bool operator==(const Daemon&) const = default;
  static const base::FieldSet<Daemon>& JSONFields();
};

// One control plane the computer knows, as the application holds it.
struct Origin {
  std::string Name{};
  std::string URL{};
  // The host of URL (with its port), or URL itself when it has none.
  std::string Host{};
  std::string User{};
  std::string Subject{};
  // The origin's default namespace.
  std::string Namespace{};
  std::string BackendVersion{};
  bool NeedsReauth = false;
  bool Reachable = false;
  bool LoggedIn = false;
  // Organisation to the user's groups in it; absent when not reported.
  std::optional<std::map<std::string, std::vector<std::string>>> Groups{};
  bool GroupsUnreadable = false;
  // kZeroTime when not reported.
  base::NanoTime SessionExpiresAt = api::kZeroTime;

  // Signed in, not waiting for re-authentication, and the session ends
  // after now but within SessionEndWarning (exactly 7 days still counts).
  bool SessionEndsSoon(base::NanoTime now) const;
  // The warning shown while SessionEndsSoon(now) holds, with the end date
  // in the local time zone; empty otherwise.
  std::string SessionEndText(base::NanoTime now) const;
  // The tint of the origin's row: "error", "stopped", "running" or
  // "transitive".
  std::string StatusClass() const;
  // The user when signed in ("signed in" when unknown), else
  // "Not signed in".
  std::string StatusText() const;

  bool operator==(const Origin&) const = default;
  static const base::FieldSet<Origin>& JSONFields();
};

// The account and device status. Never written as JSON.
struct AuthStatus {
  // Daemon answer only.
  std::optional<bool> LocalStoreDenied{};
  // Daemon answer only.
  std::optional<std::vector<devicestatus::WorkstationScope>> RemoteWorkstationNamespaces{};
  std::optional<devicestatus::LocalFleet> LocalFleet{};
  // Tool answer only.
  std::string CLIVersion{};
  std::string DataDir{};
  qm::Daemon Daemon{};
  // This computer's node uid.
  std::string NodeUID{};
  // In the answer's order, without entries lacking a name or a URL.
  std::vector<Origin> Origins{};
  // Daemon answer only.
  std::vector<devicestatus::Placement> Placements{};
  // The status was read and decoded; false means every other field is empty
  // (nothing was learnt, which is not the same as being signed out).
  bool Read = false;
  // The tool's reason for not listing the origins (tool answer only).
  std::string OriginsUnavailable{};
  std::optional<devicestatus::Managed> Managed{};

  bool operator==(const AuthStatus&) const = default;
};

// One origin entry of the tool's account status document: the daemon's
// origin record plus the user's groups.
struct cliOrigin {
  std::string Name{};
  std::string URL{};
  std::string User{};
  std::string DefaultNamespace{};
  std::string Subject{};
  bool LoggedIn = false;
  std::string WriteConnection{};
  // RFC 3339 text.
  std::string SessionExpiresAt{};
  std::string BackendVersion{};
  bool Reachable = false;
  bool NeedsReauth = false;
  std::optional<std::map<std::string, std::vector<std::string>>> Groups{};
  bool GroupsUnreadable = false;

  bool operator==(const cliOrigin&) const = default;
  static const base::FieldSet<cliOrigin>& JSONFields();
};

// The tool's account status document (`auth status -o json`).
struct cliAuthStatus {
  std::string CLIVersion{};
  std::string DataDir{};
  qm::Daemon Daemon{};
  std::string NodeUID{};
  std::vector<cliOrigin> Origins{};
  std::string OriginsUnavailable{};
  std::optional<devicestatus::Managed> Managed{};
  std::optional<devicestatus::LocalFleet> LocalFleet{};

  bool operator==(const cliAuthStatus&) const = default;
  static const base::FieldSet<cliAuthStatus>& JSONFields();
};

// Reads the tool's account status document from its trimmed output; keys
// the records lack are ignored. Fails on blank output, malformed JSON,
// anything after the document, and a value of the wrong type, with
// "decode the account status: " and the reader's error.
base::Expected<cliAuthStatus> decodeCLIAuthStatus(std::string_view out);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_AUTH_STATUS_H_
