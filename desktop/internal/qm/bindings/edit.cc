/*
 * Turns one change to a local binding into a complete object ready to apply, and finds which line
 * holds a dropped forward's port or path. An edit first takes its working object from
 * b.writable(), returning that call's error before it looks at its arguments, then changes the
 * Spec of that object. A line id is parsed into a kind and a remote part: "auto" goes to the rules
 * under autoForward, the other kinds to a top-level list picked by field(). Lists are copied into
 * a vector, changed there and written back whole.
 */
#include "desktop/internal/qm/bindings/edit.h"

#include <fmt/format.h>

#include <utility>

#include "base/gotext/parse_int.h"
#include "base/gotext/space.h"
#include "base/json/read.h"
#include "desktop/internal/qm/bindings/lines.h"
#include "pkg/api/domain.h"

namespace qm::bindings {
namespace {

using Json = nlohmann::json;
using Change = std::function<void(Json&)>;

constexpr const char* kMoveRefused = "only a port forwarded to this computer can move to another port";
constexpr const char* kPinRefused = "only a port forwarded to this computer can be pinned to a port";

// Where a line kind's entries live in the spec, and the key that names one.
struct Field {
  const char* List;
  const char* Key;
};

// "auto" is left out because its rules sit under autoForward and go through changeRule. An unknown
// kind such as "udp" gives nullopt, which changeEntry reports as ErrNoLine.
std::optional<Field> field(std::string_view kind) {
  if (kind == "port") return Field{"ports", "remotePort"};
  if (kind == "reverse") return Field{"reversePorts", "remotePort"};
  if (kind == "socket") return Field{"sockets", "remotePath"};
  if (kind == "rsocket") return Field{"reverseSockets", "remotePath"};
  return std::nullopt;
}

// Returns copies, so the spec stays as it is until setEntries. Indexes count the kept objects, not
// the stored array: in [1,{"remotePort":8080},"x",{"remotePort":9090}] port 9090 has index 1.
std::vector<Json> entries(const Json& parent, const char* list) {
  std::vector<Json> out;
  for (const Json& item : base::ObjectItems(parent, list)) out.push_back(item);
  return out;
}

void setEntries(Json& parent, const char* list, std::vector<Json> items) {
  parent[list] = Json(std::move(items));
}

// The port of an "auto" line: its remote part in decimal.
std::int64_t autoPort(std::string_view remote) { return base::ParseInt(remote).value_or(0); }

bool validPort(std::int64_t port) { return port >= 1 && port <= 65535; }

// Changes the entry of list that the line names; ErrNoLine when none does.
base::Expected<> changeEntry(Json& spec, const LineID& line, const Change& change) {
  std::optional<Field> f = field(line.Kind);
  if (!f) return base::Fail(ErrNoLine);
  std::vector<Json> list = entries(spec, f->List);
  const int i = findEntry(list, f->Key, line.Kind, line.Remote);
  if (i < 0) return base::Fail(ErrNoLine);
  change(list[static_cast<std::size_t>(i)]);
  setEntries(spec, f->List, std::move(list));
  return {};
}

// Changes the rule of an "auto" line. A remote part that is no port names
// no line: a rule for it would be written to the daemon as junk.
base::Expected<> changeRule(Json& spec, const LineID& line, const Change& change) {
  // Text such as "x" becomes 0 and fails here. A port with no rule yet is no error, unlike a
  // missing entry in changeEntry, because setAutoRule appends one.
  const std::int64_t port = autoPort(line.Remote);
  if (port <= 0) return base::Fail(ErrNoLine);
  setAutoRule(spec, port, change);
  return {};
}

// SetLocalPort and PinPort: the same steps, with their own change and
// refusal.
Edited retarget(const Binding& b, std::string_view id, std::int64_t port, bool pin,
                const char* refusal) {
  Edited o = b.writable();
  if (!o) return o;
  // The range is checked before the id, so port -1 with the malformed id "x" reports the port.
  if (!validPort(port)) return base::Fail(fmt::format("{} is not a port", port));
  std::optional<LineID> line = ParseLineID(id);
  if (!line) return base::Fail(ErrNoLine);
  const Change change = [&](Json& entry) {
    entry["localPort"] = port;
    if (pin) entry["onPortConflict"] = "drop";
    // On is the default for an entry, so moving a switched-off port also turns it on:
    // {"remotePort":8080,"enabled":false} moved to 9000 becomes
    // {"remotePort":8080,"localPort":9000}.
    entry.erase("enabled");
  };
  base::Expected<> done;
  if (line->Kind == "auto") {
    done = changeRule(o->Spec, *line, change);
  } else if (line->Kind == "port") {
    done = changeEntry(o->Spec, *line, change);
  } else {
    // The kind is refused before any lookup, so a socket gets this answer even when the spec
    // doesn't list it.
    return base::Fail(refusal);
  }
  if (!done) return base::Fail(done.error());
  return o;
}

// The spec.ports entry MoveAside acts on: the one holding remote at held,
// else the only entry for remote.
base::Expected<std::size_t> heldEntry(const std::vector<Json>& list, std::int64_t remote,
                                      std::int64_t held) {
  // The form "8080:9000" tells two entries for port 8080 apart by their local port.
  const int exact = findEntry(list, "remotePort", "port",
                              std::to_string(remote) + ":" + std::to_string(held));
  if (exact >= 0) return static_cast<std::size_t>(exact);
  // The held port can differ from the one in the spec, so a lone entry for the remote port is
  // accepted. With two, neither can be preferred and the edit fails.
  std::optional<std::size_t> only;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (numAt(list[i], "remotePort") != remote) continue;
    if (only) return base::Fail(ErrNoLine);
    only = i;
  }
  if (!only) return base::Fail(ErrNoLine);
  return *only;
}

// Local port 0 leaves the choice to the daemon. The "drop" that PinPort sets belongs to a fixed
// port, so it goes too.
void moveAside(Json& entry) {
  entry["localPort"] = 0;
  entry.erase("onPortConflict");
}

Json& objectMember(Json& spec, const char* key) {
  Json& member = spec[key];
  // Indexing an array or a number by key throws in nlohmann::json, so a value that is no object,
  // including the null operator[] has just created, is replaced first.
  if (!member.is_object()) member = Json::object();
  return member;
}

}  // namespace

// Compares ports as decimal text, so "08080" names no entry, while a port stored as the string
// "8080" still matches. The first match wins, and a kind not handled below matches nothing.
int findEntry(const std::vector<Json>& entries, std::string_view key, std::string_view kind,
              std::string_view remote) {
  const std::string k(key);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json& entry = entries[i];
    bool match = false;
    if (kind == "port") {
      const std::size_t colon = remote.find(':');
      const std::int64_t port = numAt(entry, k.c_str());
      // Without a colon, substr takes the whole remote part, so "8080" matches whatever the local
      // port is; "8080:9090" must also agree with the entry's local port.
      match = std::to_string(port) == remote.substr(0, colon);
      if (match && colon != std::string_view::npos) {
        match = std::to_string(staticLocalPort(entry, port)) == remote.substr(colon + 1);
      }
    } else if (kind == "reverse") {
      // An entry whose remotePort is absent or 0 is named by its local port: {"localPort":5432} is
      // "5432", while {"remotePort":7,"localPort":8} is "7" and not "8".
      std::int64_t port = numAt(entry, "remotePort");
      if (port == 0) port = numAt(entry, "localPort");
      match = std::to_string(port) == remote;
    } else if (kind == "socket" || kind == "rsocket") {
      const std::optional<std::string> path = base::FindString(entry, k);
      match = path && *path == remote;
    }
    if (match) return static_cast<int>(i);
  }
  return -1;
}

void setAutoRule(Json& spec, std::int64_t port, const Change& change) {
  // Starts from a copy of the stored object, so other keys such as forwardAll survive the
  // write-back; a value that is no object is replaced.
  Json auto_forward = Json::object();
  if (const Json* found = base::FindValue(spec, "autoForward"); found && found->is_object()) {
    auto_forward = *found;
  }
  std::vector<Json> rules = entries(auto_forward, "ports");
  std::optional<std::size_t> rule;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // There is no break, so a later match overwrites an earlier one and the last rule is found.
    if (numAt(rules[i], "port") == port) rule = i;
  }
  if (!rule) {
    rules.push_back(Json{{"port", port}});
    rule = rules.size() - 1;
  }
  change(rules[*rule]);
  setEntries(auto_forward, "ports", std::move(rules));
  spec["autoForward"] = std::move(auto_forward);
}

Edited SetLine(const Binding& b, std::string_view id, bool enabled) {
  Edited o = b.writable();
  if (!o) return o;
  std::optional<LineID> line = ParseLineID(id);
  if (!line) return base::Fail(ErrNoLine);
  base::Expected<> done;
  if (line->Kind == "auto") {
    // A rule stores the flag both ways, so turning a line on leaves "enabled":true instead of
    // removing the key.
    done = changeRule(o->Spec, *line, [&](Json& rule) { rule["enabled"] = enabled; });
  } else {
    done = changeEntry(o->Spec, *line, [&](Json& entry) {
      // On is the default, so a turned-on entry carries no flag.
      if (enabled) {
        entry.erase("enabled");
      } else {
        entry["enabled"] = false;
      }
    });
  }
  if (!done) return base::Fail(done.error());
  return o;
}

Edited SetLocalPort(const Binding& b, std::string_view id, std::int64_t port) {
  return retarget(b, id, port, false, kMoveRefused);
}

Edited PinPort(const Binding& b, std::string_view id, std::int64_t port) {
  return retarget(b, id, port, true, kPinRefused);
}

Edited MoveAside(const Binding& b, std::int64_t remote, std::int64_t held,
                 std::string_view origin) {
  Edited o = b.writable();
  if (!o) return o;
  if (origin == "auto") {
    // HasLocalPort separates a rule that asks for port 0 from one that names no local port, which
    // can still be moved.
    if (auto it = b.AutoRules.find(remote);
        it != b.AutoRules.end() && it->second.HasLocalPort && it->second.LocalPort == 0) {
      return base::Fail(ErrDaemonChose);
    }
    setAutoRule(o->Spec, remote, moveAside);
    return o;
  }
  if (origin != "static") return base::Fail(kMoveRefused);
  std::vector<Json> list = entries(o->Spec, "ports");
  base::Expected<std::size_t> i = heldEntry(list, remote, held);
  if (!i) return base::Fail(i.error());
  Json& entry = list[*i];
  // With localPort absent, the entry uses its remote port and can be moved; a stored 0 is refused.
  if (const Json* local = base::FindValue(entry, "localPort"); local && num(*local) == 0) {
    return base::Fail(ErrDaemonChose);
  }
  moveAside(entry);
  setEntries(o->Spec, "ports", std::move(list));
  return o;
}

Edited AddPort(const Binding& b, std::int64_t remote, std::int64_t local, bool out) {
  Edited o = b.writable();
  if (!o) return o;
  // Local port 0 asks the daemon to choose, which is accepted for a port forwarded here: (8080, 0,
  // true) passes and (8080, 0, false) fails.
  if (!validPort(remote) || local < 0 || local > 65535 || (local == 0 && !out)) {
    return base::Fail("a port is a number from 1 to 65535");
  }
  const char* list_name = out ? "ports" : "reversePorts";
  std::vector<Json> list = entries(o->Spec, list_name);
  // The bare remote port makes the check ignore local ports, so 8080 is refused even if it is
  // listed with local port 9.
  if (findEntry(list, "remotePort", out ? "port" : "reverse", std::to_string(remote)) >= 0) {
    return base::Fail(fmt::format("port {} in the workstation is already on the list", remote));
  }
  list.push_back(Json{{"remotePort", remote}, {"localPort", local}});
  setEntries(o->Spec, list_name, std::move(list));
  return o;
}

Edited AddSocket(const Binding& b, std::string_view remote, std::string_view local, bool docker) {
  Edited o = b.writable();
  if (!o) return o;
  // Trimming comes before the duplicate check, so " /run/a.sock " is recognised as the listed
  // "/run/a.sock".
  const std::string_view r = base::TrimSpace(remote);
  const std::string_view l = base::TrimSpace(local);
  if (r.empty() || l.empty()) return base::Fail("a socket needs a path at both ends");
  std::vector<Json> list = entries(o->Spec, "sockets");
  if (findEntry(list, "remotePath", "socket", r) >= 0) {
    return base::Fail(fmt::format("socket {} is already on the list", r));
  }
  Json entry{{"remotePath", std::string(r)}, {"localPath", std::string(l)}};
  if (docker) entry["docker"] = true;
  list.push_back(std::move(entry));
  setEntries(o->Spec, "sockets", std::move(list));
  return o;
}

Edited SetForwardAll(const Binding& b, bool on) {
  Edited o = b.writable();
  if (!o) return o;
  objectMember(o->Spec, "autoForward")["forwardAll"] = on;
  return o;
}

Edited SetURLForward(const Binding& b, bool on) {
  Edited o = b.writable();
  if (!o) return o;
  objectMember(o->Spec, "urlForward")["enabled"] = on;
  return o;
}

api::Object New(std::string_view ns, std::string_view workstation) {
  api::Object o;
  o.APIVersion = "core." + std::string(api::APIGroupDomain()) + "/v1";
  o.Kind = "LocalBinding";
  o.Metadata.Name = std::string(workstation);
  o.Metadata.Namespace = std::string(ns);
  o.Spec = Json{
      {"enabled", true},
      {"workstationSelector", {{"matchName", std::string(workstation)}}},
      {"autoForward", {{"forwardAll", true}}},
      {"urlForward", {{"enabled", true}}},
  };
  return o;
}

std::optional<std::string> holderForwardLine(const Binding& holder, const Dropped& d) {
  for (const Forward& f : holder.Status.Forwards) {
    if (!f.Active || f.Workstation != d.HeldByWorkstation || f.Kind != d.Kind) continue;
    if (f.Kind == "unix") {
      if (f.LocalPath == d.WantedLocalPath) return lineID(holder.Name, "socket", f.RemotePath);
    } else if (f.Kind == "tcp") {
      if (f.LocalPort != d.WantedLocalPort) continue;
      // The spec is searched first, whatever the origin, and the id carries the local port when it
      // is needed to tell entries apart, as in "web|port|8080:9000".
      if (std::optional<StaticPort> p = staticPortFor(holder, f)) return staticPortID(holder, *p);
      // A forward of "static" origin with no entry in the spec has no line to name, so the search
      // goes on to the next forward.
      if (f.Origin != "static") return lineID(holder.Name, "auto", std::to_string(f.RemotePort));
    }
  }
  return std::nullopt;
}

}  // namespace qm::bindings
