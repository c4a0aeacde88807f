// The lines of one row: each entry of a binding paired with what the daemon
// reports about it, worded for the page.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "desktop/internal/qm/bindings/edit.h"
#include "desktop/internal/qm/bindings/fold.h"
#include "desktop/internal/qm/bindings/lines.h"
#include "desktop/internal/qm/bindings/text.h"

namespace qm::bindings {
namespace {

// One entry of a binding before it is worded.
struct end {
  // Built from the binding's name, a kind word and the remote side; addedLast later finds lines by
  // it.
  std::string id{};
  std::string dir{};
  std::string kind{};
  std::string remote{};
  std::string local{};
  // The local port the line shows. At 0 with no socket path, lineOf words it as "localhost:any".
  std::int64_t port = 0;
  // Above 0 only when a live forward reports a wanted port; it then drives the "was taken" text
  // and the offer to take that port back.
  std::int64_t wanted = 0;
  bool enabled = false;
  bool live = false;
  bool tcp = false;
  // Borrowed from b.Status.Dropped and null when nothing was dropped, so an end must not outlive
  // the binding it was built from.
  const Dropped* drop = nullptr;
};

// What finds an entry's reports: its report kind and the two matches.
struct reports {
  // Both members are references: the binding and the key string must stay alive for as long as
  // this lookup is used.
  const Binding& b;
  const std::string& key;

  // Returns the first active forward of this workstation and kind that match accepts. Inactive
  // forwards are passed over, which is why callers can treat a non-null result as a live line.
  template <class Match>
  const Forward* forward(std::string_view kind, const Match& match) const {
    for (const Forward& f : b.Status.Forwards) {
      if (f.Workstation == key && f.Kind == kind && f.Active && match(f)) return &f;
    }
    return nullptr;
  }
  // Works like forward, but drops have no active flag to check, so the first match in report order
  // wins.
  template <class Match>
  const Dropped* drop(std::string_view kind, const Match& match) const {
    for (const Dropped& d : b.Status.Dropped) {
      if (d.Workstation == key && d.Kind == kind && match(d)) return &d;
    }
    return nullptr;
  }
};

// The local port of a static or automatic entry: what the daemon tried or
// wanted when it dropped it, else what it forwards to, else what is asked.
std::int64_t portRule(std::int64_t want, const Forward* f, const Dropped* d) {
  // The order matters: a drop's ports win over a live forward's, and the spec comes last. For an
  // entry asking for 0 with no drop and a forward on 49152, the result is 49152; with no report at
  // all it stays 0.
  if (d != nullptr && d->AttemptedLocalPort > 0) return d->AttemptedLocalPort;
  if (d != nullptr && d->WantedLocalPort > 0) return d->WantedLocalPort;
  if (f != nullptr && f->LocalPort > 0) return f->LocalPort;
  return want;
}

// The last element of a path, as the page shows a socket's remote end.
std::string lastElement(std::string_view path) {
  // Trailing slashes go first, but one character is always kept, so "/a/b/" gives "b" and "///"
  // shrinks to "/", which is returned before the search for a slash would leave an empty name.
  if (path.empty()) return ".";
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Tells path reports from port reports, so that holderName and fixFor can speak of a path rather
// than of a program using a port.
bool socketReport(std::string_view kind) { return kind == "unix" || kind == "reverse-unix"; }

// Adds one end per static port whether or not the daemon reports on it. Both matches require
// p.Enabled, so a switched-off port is never live and carries no drop.
void staticEnds(const Binding& b, const reports& r, std::vector<end>& ends) {
  for (const StaticPort& p : b.Ports) {
    const Forward* f = r.forward("tcp", [&](const Forward& f) {
      return p.Enabled && matchesTCPForward(b, p.Remote, p.Local, f);
    });
    // Drops of automatic origin are left to autoEnds. The wanted local port must also equal the
    // one in the spec, so two static entries with the same remote port but different local ports
    // do not share a drop.
    const Dropped* d = r.drop("tcp", [&](const Dropped& d) {
      return p.Enabled && d.Origin != "auto" && d.RemotePort == p.Remote &&
             d.WantedLocalPort == p.Local;
    });
    ends.push_back(end{.id = staticPortID(b, p),
                       .dir = "out",
                       .kind = "port",
                       .remote = ":" + std::to_string(p.Remote),
                       .port = portRule(p.Local, f, d),
                       .wanted = f != nullptr ? f->WantedLocalPort : 0,
                       .enabled = p.Enabled,
                       .live = f != nullptr,
                       .tcp = true,
                       .drop = d});
  }
}

// Collects the remote ports first and builds the ends afterwards. The set merges a port known from
// a forward, a drop and a rule into one line, and puts the lines in ascending port order.
void autoEnds(const Binding& b, const reports& r, std::vector<end>& ends) {
  std::set<std::int64_t> ports;
  // Active is not checked here, so an inactive automatic forward still earns a line; the lookup
  // further down skips it, and the line is then not live.
  for (const Forward& f : b.Status.Forwards) {
    if (f.Workstation == r.key && f.Kind == "tcp" && isAutoTCPForward(b, f)) {
      ports.insert(f.RemotePort);
    }
  }
  for (const Dropped& d : b.Status.Dropped) {
    if (d.Workstation == r.key && d.Kind == "tcp" && isAutoTCPDrop(b, d)) {
      ports.insert(d.RemotePort);
    }
  }
  // A rule alone adds no line when a static port already covers the same remote and local pair. A
  // report found by the loops above adds the port regardless of this test.
  for (const auto& [port, rule] : b.AutoRules) {
    if (!b.hasStaticTCPEndpoint(port, b.autoLocalPort(port))) ports.insert(port);
  }
  for (const std::int64_t port : ports) {
    // Either lookup may come back null, since the port may be known only from a rule or from the
    // other kind of report.
    const Forward* f = r.forward(
        "tcp", [&](const Forward& f) { return f.RemotePort == port && isAutoTCPForward(b, f); });
    const Dropped* d = r.drop(
        "tcp", [&](const Dropped& d) { return d.RemotePort == port && isAutoTCPDrop(b, d); });
    const auto rule = b.AutoRules.find(port);
    // A port with no rule counts as enabled: it is here because the daemon reported it, and only a
    // rule can switch it off.
    ends.push_back(end{.id = lineID(b.Name, "auto", std::to_string(port)),
                       .dir = "out",
                       .kind = "port",
                       .remote = ":" + std::to_string(port),
                       .port = portRule(b.autoLocalPort(port), f, d),
                       .wanted = f != nullptr ? f->WantedLocalPort : 0,
                       .enabled = rule == b.AutoRules.end() || rule->second.Enabled,
                       .live = f != nullptr,
                       .tcp = true,
                       .drop = d});
  }
}

// Serves both socket directions; the caller passes the report kind to search and the words for the
// id and direction. Entries match on the remote path alone. Port stays 0 and tcp false, so lineOf
// never lets a socket line be opened, moved or given an override.
void socketEnds(const Binding& b, const reports& r, const std::vector<StaticSocket>& sockets,
                std::string_view reportKind, std::string_view idKind, std::string_view dir,
                std::vector<end>& ends) {
  for (const StaticSocket& s : sockets) {
    const Forward* f =
        r.forward(reportKind, [&](const Forward& f) { return f.RemotePath == s.Remote; });
    const Dropped* d =
        r.drop(reportKind, [&](const Dropped& d) { return d.RemotePath == s.Remote; });
    ends.push_back(end{.id = lineID(b.Name, idKind, s.Remote),
                       .dir = std::string(dir),
                       .kind = "socket",
                       .remote = lastElement(s.Remote),
                       .local = s.Local,
                       .enabled = s.Enabled,
                       .live = f != nullptr,
                       .drop = d});
  }
}

// Matches on the remote port alone. The local port is taken straight from the spec, without
// portRule, because here it names a service on this computer rather than a port the forward opens.
void reverseEnds(const Binding& b, const reports& r, std::vector<end>& ends) {
  for (const StaticPort& p : b.Reverse) {
    const Forward* f =
        r.forward("reverse", [&](const Forward& f) { return f.RemotePort == p.Remote; });
    const Dropped* d =
        r.drop("reverse", [&](const Dropped& d) { return d.RemotePort == p.Remote; });
    ends.push_back(end{.id = lineID(b.Name, "reverse", std::to_string(p.Remote)),
                       .dir = "in",
                       .kind = "port",
                       .remote = ":" + std::to_string(p.Remote),
                       .port = p.Local,
                       .enabled = p.Enabled,
                       .live = f != nullptr,
                       .tcp = true,
                       .drop = d});
  }
}

// The first condition that holds decides the text, so the order is a ranking: a port dropped on a
// stopped workstation reads as stopped, not with the daemon's reason. It reads State, Working and
// Local from the line, which must be filled in before the call.
std::string detailText(const end& e, const Line& l, const Binding& b, const Workstation& w,
                       std::string_view h) {
  const std::string& ws = w.Name;
  if (l.State == "taken") return "Waiting for a free port on " + std::string(h) + ".";
  if (!b.Enabled) return ws + " is off.";
  if (w.Stopped) return ws + " is stopped. This opens when it runs.";
  if (!e.enabled) return "Switched off. Turn it on to forward this port.";
  if (l.Working && e.wanted > 0) {
    return fmt::format("Port {} was taken on {}, so this opens at {}.", e.wanted, h, l.Local);
  }
  if (e.dir == "in") {
    return fmt::format("Inside {}, 127.0.0.1{} reaches this service on {}.", ws, e.remote, h);
  }
  // Reached by a drop that is not marked taken, such as one with the reason "not yet"; the reason
  // is shown as the daemon wrote it.
  if (e.drop != nullptr) return e.drop->Reason;
  return fmt::format("Open {} on {} to reach it.", l.Local, h);
}

// Written into a line already in place in the row's list, so that no line
// is moved after it is built.
void lineOf(const end& e, const Binding& b, const Workstation& w, bool readOnly,
            const ByKey& byKey, std::string_view h, const PortChooser& next, Line& l) {
  const std::string& ws = w.Name;
  l.ID = e.id;
  l.Direction = e.dir;
  l.Remote = e.remote;
  l.Kind = e.kind;
  l.Port = e.port;
  l.Binding = b.Name;
  l.ReadOnly = readOnly;
  if (!e.local.empty()) {
    l.Local = shortPath(e.local);
    l.LocalKind = "socket";
  } else if (e.port > 0) {
    l.Local = "localhost:" + std::to_string(e.port);
  } else {
    l.Local = "localhost:any";
  }
  // Comes after the local side is chosen and leaves reverse sockets alone, as they are not tcp and
  // keep "socket".
  if (e.dir == "in" && e.tcp) l.LocalKind = "service";

  const bool on = e.enabled && b.Enabled;
  // A drop counts as taken only while both the entry and its binding are on. Otherwise the line
  // reads as disabled and gets no fix, whatever the daemon last reported.
  const bool taken = on && e.drop != nullptr && e.drop->Taken;
  if (taken) {
    l.State = "taken";
    l.Pill = "Taken";
  } else if (on) {
    l.State = "enabled";
    l.Pill = "Enabled";
  } else {
    l.State = "disabled";
    l.Pill = "Disabled";
  }
  // A taken line is never working, even if a live forward was also found, because State has to be
  // "enabled".
  l.Working = l.State == "enabled" && e.live && !w.Stopped;
  l.CanOpen = l.Working && e.dir == "out" && e.tcp;
  // Formatted in one go: a chain of + would grow each text several times.
  l.PillLabel = e.dir == "in" ? fmt::format("Let {} reach {}", ws, l.Local)
                              : fmt::format("Forward {}{} to {}", ws, e.remote, l.Local);
  // Switching the whole binding off outranks the entry's own switch and makes the line read-only
  // even when the caller passed readOnly as false.
  if (!b.Enabled) {
    l.PillTitle = ws + " is off, so its ports are disabled";
    l.ReadOnly = true;
  } else {
    l.PillTitle = e.enabled ? "Click to disable" : "Click to enable";
  }
  l.DetailTitle = e.dir == "in" ? fmt::format("{} on {} \u2192 {}{}", l.Local, h, ws, e.remote)
                                : fmt::format("{}{} \u2192 {}", ws, e.remote, l.Local);
  // Must follow the assignments to State, Working and Local, which detailText reads.
  l.DetailText = detailText(e, l, b, w, h);
  // Only taken lines reach fixFor, so only they can use up a port from the chooser, in the order
  // the lines are built. The title set here replaces the click hint from above.
  if (taken) {
    l.Fix = fixFor(*e.drop, l, ws, byKey, h, e.tcp && e.dir == "out", next);
    l.PillTitle = "Taken: " + l.Local + " is " + l.Fix->Holder + ". Click for options";
  }
  // Two cases offer the port back: a taken line whose holder the daemon named, and a working line
  // that opened elsewhere. In the second no holder is named, so the empty strings make overrideFor
  // search every other binding.
  if (e.tcp && e.dir == "out" && !readOnly && b.Enabled && e.enabled) {
    if (taken && !e.drop->HeldBy.empty()) {
      l.Override = overrideFor(byKey, e.drop->WantedLocalPort, e.drop->HeldBy,
                               e.drop->HeldByWorkstation, b.Key(), ws);
    } else if (l.Working && e.wanted > 0) {
      l.Override = overrideFor(byKey, e.wanted, "", "", b.Key(), ws);
    }
  }
}

}  // namespace

// The order of the calls below is the order of lines in the row. The ends only live within this
// call; each line is filled in place at the back of out, after whatever the caller already put
// there.
void appendLinesOf(const Binding& b, const Workstation& w, bool readOnly, const ByKey& byKey,
                   std::string_view machine, const PortChooser& next, std::vector<Line>& out) {
  const std::string key = w.Key();
  const reports r{b, key};
  std::vector<end> ends;
  // Automatic ports come from the rules and the reports; the other ends one
  // each from the spec.
  ends.reserve(b.Ports.size() + b.AutoRules.size() + b.Status.Forwards.size() +
               b.Status.Dropped.size() + b.Sockets.size() + b.Reverse.size() + b.RevSocks.size());
  staticEnds(b, r, ends);
  autoEnds(b, r, ends);
  socketEnds(b, r, b.Sockets, "unix", "socket", "out", ends);
  reverseEnds(b, r, ends);
  socketEnds(b, r, b.RevSocks, "reverse-unix", "rsocket", "in", ends);

  const std::string h = here(machine);
  out.reserve(out.size() + ends.size());
  for (const end& e : ends) lineOf(e, b, w, readOnly, byKey, h, next, out.emplace_back());
}

std::vector<Line> linesOf(const Binding& b, const Workstation& w, bool readOnly, const ByKey& byKey,
                          std::string_view machine, const PortChooser& next) {
  std::vector<Line> lines;
  appendLinesOf(b, w, readOnly, byKey, machine, next, lines);
  return lines;
}

// The workstation is preferred to the binding because it is more specific: held by "team/api" on
// "team/api-ws" gives "api-ws", while without a workstation it gives "binding api".
std::string holderName(const Dropped& d) {
  if (!d.HeldByWorkstation.empty()) return shortName(d.HeldByWorkstation);
  if (!d.HeldBy.empty()) return "binding " + shortName(d.HeldBy);
  if (socketReport(d.Kind)) return "something else";
  return "another program";
}

Fix fixFor(const Dropped& d, const Line& l, std::string_view ws, const ByKey& byKey,
           std::string_view here, bool canMove, const PortChooser& next) {
  const std::string name = holderName(d);
  const std::string h(here);
  const std::string waiting = std::string(ws) + l.Remote + " is waiting.";
  Fix fix;
  fix.Title = l.Local + " is taken";
  fix.Holder = "used by " + name;
  fix.StopLabel = "Stop forwarding " + l.Remote + " from " + std::string(ws);
  if (canMove) {
    // An empty chooser is tolerated and means no free port. The chooser is not called at all when
    // canMove is false, so a line that cannot move does not use up a port that another line could
    // be offered.
    fix.Use = next ? next(l.Port) : 0;
    // With no free port above the line's there is nowhere to move it: the
    // page offers no move rather than "localhost:0".
    fix.CanMove = fix.Use > 0;
    if (fix.CanMove) fix.UseLabel = "Use localhost:" + std::to_string(fix.Use) + " instead";
  }
  if (!d.HeldBy.empty()) {
    // "Reserved" is said only when the holder is known here and holderForwardLine finds no forward
    // of its own for the drop. An unknown holder is worded as already forwarding.
    const auto holder = byKey.find(d.HeldBy);
    if (holder != byKey.end() && !holderForwardLine(*holder->second, d)) {
      fix.Holder = "reserved for " + name;
      fix.Sentence = l.Local + " is reserved for " + name + " on " + h + ", so " + waiting;
    } else {
      fix.Sentence =
          name + " already forwards to it on " + h + ", so " + waiting + " Nothing reaches it yet.";
    }
    // Returns before the daemon's reason is added, since the sentence already names the holder.
    return fix;
  }
  fix.Sentence = socketReport(d.Kind)
                     ? "Something on " + h + " already holds that path, so " + waiting
                     : "Another program on " + h + " already uses it, so " + waiting;
  // The daemon's reason, when it gave one, says what went wrong.
  if (const std::string reason = capitalSentence(d.Reason); !reason.empty()) {
    fix.Sentence += " " + reason;
  }
  return fix;
}

// Finds which other binding has the port, then checks that it may be asked to give it up. Every
// refusal returns nothing, and the line simply carries no offer.
std::optional<Override> overrideFor(const ByKey& byKey, std::int64_t port, std::string_view heldBy,
                                    std::string_view heldWS, std::string_view self,
                                    std::string_view ws) {
  if (port <= 0) return std::nullopt;
  struct found {
    const Binding* binding = nullptr;
    std::string workstation{};
    std::int64_t remote = 0;
    std::string origin{};
    bool forwarding = false;
  };
  std::optional<found> holder;
  // A host access sits in the map under two keys, so the visited set, filled with the binding's
  // own key, keeps it from being searched twice.
  std::set<std::string, std::less<>> visited;
  for (const auto& [entry, h] : byKey) {
    const std::string key = h->Key();
    if (visited.contains(key) || key == self) continue;
    // The daemon may name the holder by either key, so both are compared.
    if (!heldBy.empty() && key != heldBy && h->holderKey != heldBy) continue;
    visited.insert(key);
    const auto onWS = [&](std::string_view w) { return heldWS.empty() || w == heldWS; };
    std::optional<found> here;
    // Live forwards are looked at before reservations. An empty or "seeded" origin does not say
    // how the port came about, so it is worked out from whether a static port accounts for the
    // forward.
    for (const Forward& f : h->Status.Forwards) {
      if (!f.Active || f.Kind != "tcp" || f.LocalPort != port || !onWS(f.Workstation)) continue;
      std::string origin = f.Origin;
      if (origin.empty() || origin == "seeded") {
        origin = staticPortFor(*h, f) ? "static" : "auto";
      }
      here = found{h, f.Workstation, f.RemotePort, origin, true};
      break;
    }
    if (!here) {
      // Reached only when this binding has no active forward on the port. A missing origin counts
      // as static if some static port has the same remote port.
      for (const ReservedPort& rp : h->Status.ReservedPorts) {
        if (rp.LocalPort != port || !onWS(rp.Workstation)) continue;
        std::string origin = rp.Origin;
        if (origin.empty()) {
          const bool isStatic =
              std::any_of(h->Ports.begin(), h->Ports.end(),
                          [&](const StaticPort& p) { return p.Remote == rp.RemotePort; });
          origin = isStatic ? "static" : "auto";
        }
        here = found{h, rp.Workstation, rp.RemotePort, origin, false};
        break;
      }
    }
    if (here) {
      holder = std::move(here);
      // A find with a known remote port ends the search. One with remote 0 is kept, but a later
      // binding's find replaces it.
      if (holder->remote != 0) break;
    }
  }
  if (!holder) return std::nullopt;
  const Binding& h = *holder->binding;
  // No offer is made against host access or a binding that does not select its workstation by
  // name.
  if (h.HostAccess || h.MatchName.empty()) return std::nullopt;
  if (holder->origin != "static" && holder->origin != "auto") return std::nullopt;
  // The result is only tested: an offer is made if the holder could move, and nothing is moved
  // here.
  if (!MoveAside(h, holder->remote, port, holder->origin)) return std::nullopt;
  const std::string s = shortName(holder->workstation);
  Override o;
  o.Port = port;
  // A holder that is forwarding has to move at once; one that only reserved the port is affected
  // when it next starts.
  o.Note =
      holder->forwarding
          ? fmt::format("localhost:{} moves from {} to {}. {} moves to another port now.", port, s,
                        ws, s)
          : fmt::format("localhost:{} moves from {} to {}. {} uses another port when it starts.",
                        port, s, ws, s);
  o.Holder = h.Key();
  o.HolderRemote = holder->remote;
  o.HolderOrigin = holder->origin;
  return o;
}

std::vector<Line> addedLast(const std::vector<Line>& lines, const std::vector<std::string>& added) {
  if (added.empty()) return lines;
  std::unordered_map<std::string_view, std::size_t> rank;
  // Ranks start at 1 so that 0 can mean "not listed". A repeated id overwrites its rank: for {"a",
  // "c", "a"}, a ends at 3 and c at 2, and lines a, b, c come out as b, c, a.
  for (std::size_t i = 0; i < added.size(); ++i) rank[added[i]] = i + 1;
  const auto rankOf = [&](const Line& l) {
    const auto it = rank.find(l.ID);
    return it == rank.end() ? std::size_t{0} : it->second;
  };
  std::vector<Line> out = lines;
  // The sort must be stable: unlisted lines share rank 0 and have to keep their order.
  std::stable_sort(out.begin(), out.end(),
                   [&](const Line& a, const Line& b) { return rankOf(a) < rankOf(b); });
  return out;
}

}  // namespace qm::bindings
