// The device status: the answer of GET /device/v1/status, what the local
// daemon reports about itself, the control planes (origins) it knows and
// the local fleet.
//
// The status is the one daemon document read strictly: a key that Status
// and its records do not define means the daemon speaks a newer dialect
// than this client, which must not be mistaken for an older one.
//
//   auto status = qm::devicestatus::Decode(body);
//   if (!status) return base::Fail("read the device status", status.error());
//   for (const qm::devicestatus::Origin& o : status->Origins) ...
//
// A pointer-like member (std::optional) that is absent means the daemon did
// not report that item, which is different from false or empty. Which of
// them a daemon may report depends on the capability headers of the request
// (capabilities.h).
//
// Thread-safety: value types.
#ifndef INTERNAL_CLI_LOCALAPI_DEVICESTATUS_STATUS_H_
#define INTERNAL_CLI_LOCALAPI_DEVICESTATUS_STATUS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::devicestatus {

struct Daemon {
  int PID{};
  std::string Version{};

  bool operator==(const Daemon&) const = default;
  static const base::FieldSet<Daemon>& JSONFields();
};

// One control plane that the daemon knows. Omitted when empty: User,
// DefaultNamespace, Subject, WriteConnection, SessionExpiresAt,
// BackendVersion.
struct Origin {
  // The name objects give this origin in their `origin` metadata.
  std::string Name{};
  std::string URL{};
  std::string User{};
  std::string DefaultNamespace{};
  std::string Subject{};
  bool LoggedIn{};
  // The daemon's current connection to this control plane, which writes
  // must name.
  std::string WriteConnection{};
  std::string SessionExpiresAt{};
  std::string BackendVersion{};
  bool Reachable{};
  bool NeedsReauth{};

  bool operator==(const Origin&) const = default;
  static const base::FieldSet<Origin>& JSONFields();
};

struct Placement {
  std::string Origin{};
  std::string Namespace{};
  std::string Name{};
  std::string Text{};

  bool operator==(const Placement&) const = default;
  static const base::FieldSet<Placement>& JSONFields();
};

struct LocalFleet {
  bool HasWorkstations{};
  bool UnstampedRuntime{};

  bool operator==(const LocalFleet&) const = default;
  static const base::FieldSet<LocalFleet>& JSONFields();
};

struct WorkstationScope {
  std::string Origin{};
  std::string Namespace{};

  bool operator==(const WorkstationScope&) const = default;
  static const base::FieldSet<WorkstationScope>& JSONFields();
};

// Omitted when empty: Refusal.
struct Managed {
  std::string ControlPlaneURL{};
  std::string Org{};
  bool SignedIn{};
  std::string Refusal{};

  bool operator==(const Managed&) const = default;
  static const base::FieldSet<Managed>& JSONFields();
};

// Request header fields, in the order they arrived.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Omitted when absent or empty: LocalStoreDenied, NodeUID, LocalFleet,
// RemoteWorkstationNamespaces, Managed.
struct Status {
  std::optional<bool> LocalStoreDenied{};
  devicestatus::Daemon Daemon{};
  std::string DataDir{};
  std::string NodeUID{};
  std::vector<Origin> Origins{};
  std::vector<Placement> Placements{};
  std::optional<devicestatus::LocalFleet> LocalFleet{};
  std::optional<std::vector<WorkstationScope>> RemoteWorkstationNamespaces{};
  std::optional<devicestatus::Managed> Managed{};

  // The JSON document, with `origins` and `placements` always arrays ([]
  // when empty), never null.
  std::string MarshalJSON() const;

  // A copy trimmed to what a request with these headers vouches it
  // understands (see capabilities.h): each newer item stays only when its
  // header holds exactly the value the client sends; without the
  // origin-connection header every origin's WriteConnection is blanked.
  // Header names match regardless of case; the first value of a name counts.
  Status ForHeaders(const Headers& headers) const;

  bool operator==(const Status&) const = default;
  static const base::FieldSet<Status>& JSONFields();
};

// Reads one status document strictly: a key that Status and its records do
// not define fails, as does anything but white space after the document.
// Errors read "decode the device status: " and the reader's error, or
// "decode the device status: data after the document".
base::Expected<Status> Decode(std::string_view data);

}  // namespace qm::devicestatus

#endif  // INTERNAL_CLI_LOCALAPI_DEVICESTATUS_STATUS_H_
