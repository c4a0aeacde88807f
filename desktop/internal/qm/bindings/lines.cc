/*
 * Builds and splits line ids and busy keys, and decides whether a port report from the daemon
 * belongs to a static port or to automatic forwarding. The line id builders end in lineID, which
 * ParseLineID reverses as long as binding and kind hold no "|". Forwards without an origin are
 * tried against the enabled static ports in list order through matchesTCPForward, while drops are
 * compared by their exact pair of ports.
 */
#include "desktop/internal/qm/bindings/lines.h"

#include <algorithm>

#include "base/gotext/space.h"

namespace qm::bindings {

std::optional<LineID> ParseLineID(std::string_view id) {
  const std::size_t first = id.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = id.find('|', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return LineID{std::string(id.substr(0, first)),
                std::string(id.substr(first + 1, second - first - 1)),
                std::string(id.substr(second + 1))};
}

std::string lineID(std::string_view binding, std::string_view kind, std::string_view remote) {
  std::string id;
  id.reserve(binding.size() + kind.size() + remote.size() + 2);
  id.append(binding).append("|").append(kind).append("|").append(remote);
  return id;
}

std::string PortLineID(std::string_view binding, std::int64_t port, bool out) {
  return lineID(binding, out ? "port" : "reverse", std::to_string(port));
}

std::string SocketLineID(std::string_view binding, std::string_view path) {
  return lineID(binding, "socket", base::TrimSpace(path));
}

std::string BusyKey(std::string_view workstation) { return "binding:" + std::string(workstation); }

std::string LineBusyKey(std::string_view workstation, std::string_view id) {
  return BusyKey(workstation) + "|" + std::string(id);
}

bool matchesTCPForward(const Binding& b, std::int64_t remote, std::int64_t wanted,
                       const Forward& f) {
  if (f.Origin == "auto" || f.RemotePort != remote) return false;
  if (f.DaemonSelected) return wanted == 0;
  // The wanted port outranks the actual one: a forward that wanted 9000 but landed on 40000 still
  // serves the entry for 9000.
  if (f.WantedLocalPort != 0) return f.WantedLocalPort == wanted;
  if (wanted != 0) return f.LocalPort == wanted;
  // The daemon picks this port's local end: the forward is ours unless
  // another static port names exactly its pair, or it is the automatic one.
  if (b.hasStaticTCPEndpoint(remote, f.LocalPort)) return false;
  auto rule = b.AutoRules.find(remote);
  const bool covered = rule != b.AutoRules.end() ? rule->second.Enabled : b.ForwardAll;
  // With an offset of 10000, automatic forwarding puts remote 5000 on 15000, so a forward there is
  // the automatic one, while one on 40000 serves the static port.
  if (covered) return b.autoLocalPort(remote) != f.LocalPort;
  return true;
}

std::optional<StaticPort> staticPortFor(const Binding& b, const Forward& f) {
  for (const StaticPort& p : b.Ports) {
    if (p.Enabled && matchesTCPForward(b, p.Remote, p.Local, f)) return p;
  }
  return std::nullopt;
}

std::string staticPortID(const Binding& b, const StaticPort& p) {
  // Disabled entries count too, but an exact duplicate does not: 3000 to 3001 listed twice keeps
  // the plain id.
  const bool ambiguous = std::any_of(b.Ports.begin(), b.Ports.end(), [&](const StaticPort& other) {
    return other.Remote == p.Remote && other.Local != p.Local;
  });
  std::string remote = std::to_string(p.Remote);
  if (ambiguous) remote += ":" + std::to_string(p.Local);
  return lineID(b.Name, "port", remote);
}

bool isAutoTCPForward(const Binding& b, const Forward& f) {
  if (f.Origin == "auto") return true;
  if (f.Origin == "static") return false;
  return !staticPortFor(b, f).has_value();
}

bool isAutoTCPDrop(const Binding& b, const Dropped& d) {
  if (d.Origin == "auto") return true;
  if (d.Origin == "static") return false;
  return !b.hasStaticTCPEndpoint(d.RemotePort, d.WantedLocalPort);
}

}  // namespace qm::bindings
