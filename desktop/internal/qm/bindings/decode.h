// The forwarding model: one LocalBinding, or one workstation's host access,
// decoded into a Binding that the edits, the forward checks and the Ports
// page all work on.
//
//   std::vector<Binding> list;
//   for (const api::Object& o : objects) list.push_back(Decode(o));
//   for (const api::Object& o : accesses)
//     if (auto [b, ok] = DecodeHostAccess(o); ok) list.push_back(std::move(b));
//   SortBindings(list);
//
// Decoding never fails: a key of the wrong JSON type reads as absent, a list
// element that is not an object is skipped, and an entry without what it
// needs (a port above 0, both socket paths) is left out. A Binding never
// changes once decoded; an edit starts from the fresh object of writable().
//
// Thread-safety: value types and pure functions.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_DECODE_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_DECODE_H_

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "pkg/api/object.h"

namespace qm::bindings {

// One automatic-forwarding rule, keyed by its workstation port.
struct AutoRule {
  bool Enabled = true;
  // The rule names a localPort, whatever its value.
  bool HasLocalPort = false;
  // 0: the daemon picks the port.
  std::int64_t LocalPort = 0;

  bool operator==(const AutoRule&) const = default;
};

struct StaticPort {
  std::int64_t Remote = 0;
  // 0: the daemon picks the port.
  std::int64_t Local = 0;
  bool Enabled = true;

  bool operator==(const StaticPort&) const = default;
};

struct StaticSocket {
  std::string Remote{};
  std::string Local{};
  bool Enabled = true;
  bool Docker = false;

  bool operator==(const StaticSocket&) const = default;
};

// What the daemon forwards now. Workstation is a workstation key
// (namespace "/" name); Kind is "tcp", "unix", "reverse" or "reverse-unix";
// Origin is "static", "auto", "seeded" or empty.
struct Forward {
  std::string Kind{};
  std::string Workstation{};
  std::int64_t RemotePort = 0;
  std::int64_t LocalPort = 0;
  std::int64_t WantedLocalPort = 0;
  std::string RemotePath{};
  std::string LocalPath{};
  std::string Source{};
  std::string Origin{};
  bool Active = false;
  bool DaemonSelected = false;

  bool operator==(const Forward&) const = default;
};

struct ReservedPort {
  std::string Workstation{};
  std::int64_t LocalPort = 0;
  std::int64_t RemotePort = 0;
  std::string Origin{};

  bool operator==(const ReservedPort&) const = default;
};

// A forward the daemon failed to set up. HeldBy is the key of the binding
// holding the wanted port or path.
struct Dropped {
  std::string Kind{};
  std::string Workstation{};
  std::int64_t RemotePort = 0;
  std::int64_t WantedLocalPort = 0;
  std::int64_t AttemptedLocalPort = 0;
  std::string RemotePath{};
  std::string WantedLocalPath{};
  std::string Reason{};
  std::string Origin{};
  bool Taken = false;
  std::string HeldBy{};
  std::string HeldByWorkstation{};

  bool operator==(const Dropped&) const = default;
};

struct Status {
  std::vector<Forward> Forwards{};
  std::vector<ReservedPort> ReservedPorts{};
  std::vector<bindings::Dropped> Dropped{};
  // From a "Ready" condition that is not "True"; the checks act on
  // "NotConnected" and "NodeBoundByName".
  std::string Reason{};
  std::string Message{};
  // The status carried a "Ready" condition.
  bool Read = false;

  bool operator==(const Status&) const = default;
};

struct Binding {
  std::string Namespace{};
  // For a host access: "host-access:" and the workstation name.
  std::string Name{};
  bool Generated = false;
  bool SeededDisabled = false;
  bool HostAccess = false;
  // Host access only: the key the daemon names its seeded forwards by when
  // they hold a port another binding wanted (compared with Dropped::HeldBy).
  std::string holderKey{};
  bool Enabled = true;
  std::string MatchName{};
  // Absent when the selector has no matchLabels object.
  std::optional<std::map<std::string, std::string>> MatchLabels{};
  bool ForwardAll = false;
  std::int64_t PortOffset = 0;
  bool URLForward = false;
  std::map<std::int64_t, AutoRule> AutoRules{};
  std::vector<StaticPort> Ports{};
  std::vector<StaticSocket> Sockets{};
  std::vector<StaticPort> Reverse{};
  std::vector<StaticSocket> RevSocks{};
  bindings::Status Status{};
  // The object as read; empty for a host access.
  api::Object object{};

  // Namespace "/" Name: the identity of a binding everywhere.
  std::string Key() const;
  // Not a host access, and selects its workstation by name: only such a
  // binding may take a port from another one.
  bool CanOverride() const;
  // A fresh LocalBinding to edit: names, labels, annotations and a deep copy
  // of the spec, nothing else. A host access is refused.
  base::Expected<api::Object> writable() const;
  // The object to apply: writable(), or the stored object when it refuses.
  api::Object Object() const;
  // The local port an automatically forwarded workstation port uses.
  std::int64_t autoLocalPort(std::int64_t port) const;
  // An enabled static port with exactly this remote and local port.
  bool hasStaticTCPEndpoint(std::int64_t remote, std::int64_t local) const;

  bool operator==(const Binding&) const = default;
};

Binding Decode(const api::Object& o);
// False (and an empty Binding) when the object carries no seeded forwards
// or names no workstation.
std::pair<Binding, bool> DecodeHostAccess(const api::Object& o);

// Stable, by Key, in byte order.
void SortBindings(std::vector<Binding>& list);

// The number rule for ports, offsets and counts in generic JSON: integers
// as they are (beyond int64 they saturate), floats truncated toward zero
// and saturated at the int64 range, decimal strings parsed (0 when they do
// not parse), anything else 0.
std::int64_t num(const nlohmann::json& v);
// The number rule applied to the member key of an object; 0 when absent.
std::int64_t numAt(const nlohmann::json& object, const char* key);
// A spec.ports entry's local port: its localPort when the key is present
// (so a present 0 stays 0), else the remote port.
std::int64_t staticLocalPort(const nlohmann::json& entry, std::int64_t remote);

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_DECODE_H_
