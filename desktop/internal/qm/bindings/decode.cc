/*
 * Turns the generic JSON of a daemon object into a Binding and answers the model's small questions
 * about it. Decode copies the names, reads two annotations, hands the spec to decodeAutoForward
 * and decodeStatic and the status to decodeStatus; ports and offsets on that path go through num.
 * DecodeHostAccess assembles a synthetic object from default spec fields and the seeded status,
 * runs it through the same Decode, then marks the result. The object that Decode stores is what
 * writable() later draws labels, annotations and spec from.
 */
#include "desktop/internal/qm/bindings/decode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/gotext/parse_int.h"
#include "base/json/number.h"
#include "base/json/read.h"
#include "pkg/api/domain.h"

namespace qm::bindings {
namespace {

using Json = nlohmann::json;

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// A cast of a double outside the int64 range is undefined, so the ends
// saturate first. 2^63 is exact as a double; every double below it in
// magnitude truncates into range.
std::int64_t truncated(double d) {
  // NaN fails both comparisons below and would reach the cast, so it has to be caught first.
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return kMaxInt;
  // -2^63 is kMinInt itself, so taking the equal case here gives the value the cast would.
  if (d <= -9223372036854775808.0) return kMinInt;
  return static_cast<std::int64_t>(d);
}

std::string annotationKey(const char* name) {
  return "localbinding." + std::string(api::APIGroupDomain()) + "/" + name;
}

// Null covers both a missing key and a value of another type, so callers handle the two with one
// check.
const Json* objectAt(const Json& v, const char* key) {
  const Json* found = base::FindValue(v, key);
  return found != nullptr && found->is_object() ? found : nullptr;
}

// A value that is not a JSON boolean takes the fallback as well: with fallback true, the text
// "false" still reads as true.
bool boolOr(const Json& v, const char* key, bool fallback) {
  return base::FindBool(v, key).value_or(fallback);
}

void decodeAutoForward(const Json& spec, Binding& b) {
  const Json* auto_forward = objectAt(spec, "autoForward");
  if (auto_forward == nullptr) return;
  b.ForwardAll = base::GetBool(*auto_forward, "forwardAll");
  // Any int64 is accepted here; autoLocalPort checks the sum when the offset is used.
  b.PortOffset = numAt(*auto_forward, "portOffset");
  for (const Json& rule : base::ObjectItems(*auto_forward, "ports")) {
    const std::int64_t port = numAt(rule, "port");
    if (port <= 0) continue;
    // Assignment replaces an earlier rule for the same port as a whole, without merging fields.
    // HasLocalPort is kept apart because numAt gives 0 both for a missing localPort and for an
    // explicit 0.
    b.AutoRules[port] = AutoRule{
        .Enabled = boolOr(rule, "enabled", true),
        .HasLocalPort = rule.contains("localPort"),
        .LocalPort = numAt(rule, "localPort"),
    };
  }
}

// Fills the four explicit lists in the order of the spec. Repeated entries are kept, unlike the
// automatic rules, which are keyed by port.
void decodeStatic(const Json& spec, Binding& b) {
  for (const Json& entry : base::ObjectItems(spec, "ports")) {
    const std::int64_t remote = numAt(entry, "remotePort");
    if (remote <= 0) continue;
    b.Ports.push_back({remote, staticLocalPort(entry, remote), boolOr(entry, "enabled", true)});
  }
  for (const Json& entry : base::ObjectItems(spec, "sockets")) {
    std::string remote = base::GetString(entry, "remotePath");
    std::string local = base::GetString(entry, "localPath");
    // A missing path and an empty one both arrive as an empty string, so this one test drops
    // either.
    if (remote.empty() || local.empty()) continue;
    b.Sockets.push_back({std::move(remote), std::move(local), boolOr(entry, "enabled", true),
                         base::GetBool(entry, "docker")});
  }
  for (const Json& entry : base::ObjectItems(spec, "reversePorts")) {
    // The roles turn round for reverse ports: the local port is the required one and the remote
    // port defaults to it.
    const std::int64_t local = numAt(entry, "localPort");
    if (local <= 0) continue;
    std::int64_t remote = numAt(entry, "remotePort");
    // An explicit 0 is treated like a missing remotePort here, whereas staticLocalPort keeps a
    // present 0. So localPort 5432 with remotePort 0 gives 5432 on both sides.
    if (remote == 0) remote = local;
    b.Reverse.push_back({remote, local, boolOr(entry, "enabled", true)});
  }
  for (const Json& entry : base::ObjectItems(spec, "reverseSockets")) {
    std::string remote = base::GetString(entry, "remotePath");
    std::string local = base::GetString(entry, "localPath");
    if (remote.empty() || local.empty()) continue;
    // Docker is fixed to false, so a "docker" key on a reverse socket has no effect.
    b.RevSocks.push_back(
        {std::move(remote), std::move(local), boolOr(entry, "enabled", true), false});
  }
}

// Forwards and dropped entries are kept even when fields are missing, with 0, false or an empty
// string in their place; only reserved ports need a local port above 0.
Status decodeStatus(const Json& status) {
  Status s;
  for (const Json& f : base::ObjectItems(status, "bindings")) {
    s.Forwards.push_back(Forward{
        .Kind = base::GetString(f, "kind"),
        .Workstation = base::GetString(f, "workstation"),
        .RemotePort = numAt(f, "remotePort"),
        .LocalPort = numAt(f, "localPort"),
        .WantedLocalPort = numAt(f, "wantedLocalPort"),
        .RemotePath = base::GetString(f, "remotePath"),
        .LocalPath = base::GetString(f, "localPath"),
        .Source = base::GetString(f, "source"),
        .Origin = base::GetString(f, "origin"),
        .Active = base::GetBool(f, "active"),
        .DaemonSelected = base::GetBool(f, "daemonSelected"),
    });
  }
  for (const Json& r : base::ObjectItems(status, "reservedPorts")) {
    const std::int64_t local = numAt(r, "localPort");
    if (local <= 0) continue;
    s.ReservedPorts.push_back(ReservedPort{
        .Workstation = base::GetString(r, "workstation"),
        .LocalPort = local,
        .RemotePort = numAt(r, "remotePort"),
        .Origin = base::GetString(r, "origin"),
    });
  }
  for (const Json& d : base::ObjectItems(status, "dropped")) {
    s.Dropped.push_back(Dropped{
        .Kind = base::GetString(d, "kind"),
        .Workstation = base::GetString(d, "workstation"),
        .RemotePort = numAt(d, "remotePort"),
        .WantedLocalPort = numAt(d, "wantedLocalPort"),
        .AttemptedLocalPort = numAt(d, "attemptedLocalPort"),
        .RemotePath = base::GetString(d, "remotePath"),
        .WantedLocalPath = base::GetString(d, "wantedLocalPath"),
        .Reason = base::GetString(d, "reason"),
        .Origin = base::GetString(d, "origin"),
        .Taken = base::GetBool(d, "taken"),
        .HeldBy = base::GetString(d, "heldBy"),
        .HeldByWorkstation = base::GetString(d, "heldByWorkstation"),
    });
  }
  for (const Json& c : base::ObjectItems(status, "conditions")) {
    if (base::GetString(c, "type") != "Ready") continue;
    s.Read = true;
    // A Ready condition without a status reads as an empty string and therefore counts as not
    // ready.
    if (base::GetString(c, "status") != "True") {
      s.Reason = base::GetString(c, "reason");
      s.Message = base::GetString(c, "message");
    }
  }
  return s;
}

}  // namespace

std::int64_t num(const Json& v) {
  // is_number_integer() is also true for unsigned values. They are kept out of this branch because
  // reading 18446744073709551615 as int64 would give -1 instead of saturating.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMaxInt) ? kMaxInt : static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) return truncated(v.get<double>());
  if (base::IsNumberText(v)) {
    // The exact reading comes first because a double holds only 53 significant bits and would
    // alter large integers. Text that is fractional or too large falls through to the double.
    if (std::optional<std::int64_t> exact = base::ExactInt64(v)) return *exact;
    return truncated(base::NumberValue(v).value_or(0.0));
  }
  // Text outside the int64 range gives 0 and does not saturate as a JSON number does.
  if (v.is_string()) return base::ParseInt(v.get_ref<const std::string&>()).value_or(0);
  return 0;
}

std::int64_t numAt(const Json& object, const char* key) {
  const Json* v = base::FindValue(object, key);
  return v == nullptr ? 0 : num(*v);
}

// Presence decides, not validity: a localPort of "x" gives 0 rather than the remote port.
std::int64_t staticLocalPort(const Json& entry, std::int64_t remote) {
  const Json* local = base::FindValue(entry, "localPort");
  return local == nullptr ? remote : num(*local);
}

Binding Decode(const api::Object& o) {
  Binding b;
  b.Namespace = o.Metadata.Namespace;
  b.Name = o.Metadata.Name;
  // The raw object is kept beside the decoded fields so that spec keys this decoder does not read
  // survive an edit.
  b.object = o;

  const auto& annotations = o.Metadata.Annotations;
  if (auto it = annotations.find(annotationKey("generated-from")); it != annotations.end()) {
    // An annotation with an empty value counts as not generated, the same as a missing one.
    b.Generated = !it->second.empty();
  }
  if (auto it = annotations.find(annotationKey("seeded-disabled")); it != annotations.end()) {
    // Only the exact text "true" counts; "True" leaves the flag off.
    b.SeededDisabled = it->second == "true";
  }

  const Json& spec = o.Spec;
  b.Enabled = boolOr(spec, "enabled", true);
  if (const Json* selector = objectAt(spec, "workstationSelector")) {
    b.MatchName = base::GetString(*selector, "matchName");
    if (const Json* labels = objectAt(*selector, "matchLabels")) {
      std::map<std::string, std::string> match;
      for (const auto& [key, value] : labels->items()) {
        // A label whose value is not a string keeps its key with an empty value, so the selector
        // does not lose a condition.
        match[key] = value.is_string() ? value.get<std::string>() : std::string();
      }
      // Set only inside this branch, so an empty matchLabels object gives a present, empty map,
      // distinct from no map at all.
      b.MatchLabels = std::move(match);
    }
  }
  decodeAutoForward(spec, b);
  decodeStatic(spec, b);
  if (const Json* url = objectAt(spec, "urlForward")) b.URLForward = base::GetBool(*url, "enabled");
  b.Status = decodeStatus(o.Status);
  return b;
}

std::pair<Binding, bool> DecodeHostAccess(const api::Object& o) {
  const Json* seeded = objectAt(o.Status, "seededForwards");
  const std::string workstation = base::GetString(o.Spec, "workstationName");
  // An empty seededForwards object is enough to qualify; the workstation name must not be empty.
  if (seeded == nullptr || workstation.empty()) return {Binding{}, false};

  Json spec = Json::object();
  if (const Json* fields = objectAt(o.Spec, "fields")) {
    if (const Json* defaults = objectAt(*fields, "defaultLocalBinding")) {
      for (const auto& [key, value] : defaults->items()) spec[key] = value;
    }
  }
  // Set after the defaults are copied, so it replaces their whole selector, labels included. A
  // default matchName of "other" gives way to the workstation's own name.
  spec["workstationSelector"] = Json{{"matchName", workstation}};

  // No annotations are carried over, so Generated and SeededDisabled stay false for a host access.
  api::Object synthetic;
  synthetic.Metadata.Namespace = o.Metadata.Namespace;
  synthetic.Metadata.Name = "host-access:" + workstation;
  synthetic.Spec = std::move(spec);
  synthetic.Status = *seeded;

  Binding b = Decode(synthetic);
  b.HostAccess = true;
  b.holderKey = base::GetString(*seeded, "bindingKey");
  // Decode stored the synthetic object, which the daemon never sent. Clearing it makes Object()
  // return an empty object once writable() refuses.
  b.object = api::Object{};
  return {std::move(b), true};
}

std::string Binding::Key() const { return Namespace + "/" + Name; }

bool Binding::CanOverride() const { return !HostAccess && !MatchName.empty(); }

base::Expected<api::Object> Binding::writable() const {
  if (HostAccess) {
    return base::Fail(MatchName +
                      "'s ports are set on the workstation, not in a binding on this computer");
  }
  // Built up from an empty object, so uid, resourceVersion, finalizers and status cannot slip
  // through from the stored one.
  api::Object fresh;
  fresh.APIVersion = "core." + std::string(api::APIGroupDomain()) + "/v1";
  fresh.Kind = "LocalBinding";
  fresh.Metadata.Name = Name;
  fresh.Metadata.Namespace = Namespace;
  fresh.Metadata.Labels = object.Metadata.Labels;
  fresh.Metadata.Annotations = object.Metadata.Annotations;
  // A json value copies deeply, so the edit never reaches the stored object.
  fresh.Spec = object.Spec.is_object() ? object.Spec : Json::object();
  return fresh;
}

api::Object Binding::Object() const {
  base::Expected<api::Object> fresh = writable();
  return fresh ? std::move(*fresh) : object;
}

std::int64_t Binding::autoLocalPort(std::int64_t port) const {
  // A rule's localPort wins over the offset even when it is 0. Enabled is not consulted, so a
  // disabled rule without a localPort still gets the offset.
  if (auto it = AutoRules.find(port); it != AutoRules.end() && it->second.HasLocalPort) {
    return it->second.LocalPort;
  }
  std::int64_t sum = 0;
  // The offset can be any int64, and signed overflow is undefined, hence the checked addition. A
  // sum outside 1 to 65535 falls back to the port itself: 3000 + 63000 = 66000 gives 3000.
  if (!__builtin_add_overflow(port, PortOffset, &sum) && sum >= 1 && sum <= 65535) return sum;
  return port;
}

// Local is compared as stored: an entry with local port 0 matches only a query for 0, not the port
// the daemon picked.
bool Binding::hasStaticTCPEndpoint(std::int64_t remote, std::int64_t local) const {
  return std::any_of(Ports.begin(), Ports.end(), [&](const StaticPort& p) {
    return p.Enabled && p.Remote == remote && p.Local == local;
  });
}

void SortBindings(std::vector<Binding>& list) {
  // The joined key is compared, so the slash takes part: "a-b/x" sorts before "a/x" because '-'
  // precedes '/' in ASCII.
  std::stable_sort(list.begin(), list.end(),
                   [](const Binding& a, const Binding& b) { return a.Key() < b.Key(); });
}

}  // namespace qm::bindings
