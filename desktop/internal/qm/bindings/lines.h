// Line ids, busy keys, and the matching of the daemon's reports to a
// binding's static ports and automatic forwarding.
//
// A forward line of the Ports page is named by three parts joined by "|":
// the binding name, the kind ("port", "auto", "socket", "reverse",
// "rsocket") and the remote part. The page sends ids back; the edits parse
// them. The remote part may itself hold "|" (a socket path):
//
//   auto id = ParseLineID("api|socket|/a|b");  // {"api", "socket", "/a|b"}
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_LINES_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_LINES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/internal/qm/bindings/decode.h"

namespace qm::bindings {

struct LineID {
  std::string Binding{};
  std::string Kind{};
  std::string Remote{};

  bool operator==(const LineID&) const = default;
};

// Split at the first two "|"; nullopt unless there are three parts.
std::optional<LineID> ParseLineID(std::string_view id);

std::string lineID(std::string_view binding, std::string_view kind, std::string_view remote);
// Kind "port" when out, else "reverse"; the port in decimal.
std::string PortLineID(std::string_view binding, std::int64_t port, bool out);
// Kind "socket"; the path without surrounding white space.
std::string SocketLineID(std::string_view binding, std::string_view path);

// The busy mark of a workstation's row: "binding:" and the workstation key.
std::string BusyKey(std::string_view workstation);
// The busy mark of one line of a row, or of a decision about it:
// BusyKey, "|" and the line id or decision word.
std::string LineBusyKey(std::string_view workstation, std::string_view id);

// Whether forward f serves a static port remote -> wanted (0: the daemon
// picks) of b.
bool matchesTCPForward(const Binding& b, std::int64_t remote, std::int64_t wanted,
                       const Forward& f);
// The first enabled static port of b that f serves.
std::optional<StaticPort> staticPortFor(const Binding& b, const Forward& f);
// A static port's line id: the remote port, with ":" and the local port
// when another static port has the same remote port and another local one.
std::string staticPortID(const Binding& b, const StaticPort& p);

// Whether the daemon's forward f comes from automatic forwarding. The
// origin says so when the daemon gives one; otherwise f is automatic unless
// a static port of b accounts for it.
bool isAutoTCPForward(const Binding& b, const Forward& f);
// Whether the dropped forward d was an automatic one: by its origin, or,
// without one, when no enabled static port names its pair of ports.
bool isAutoTCPDrop(const Binding& b, const Dropped& d);

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_LINES_H_
