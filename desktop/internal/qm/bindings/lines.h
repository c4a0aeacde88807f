// Line ids, and the matching of the daemon's reports to a binding's static
// ports.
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

// Whether forward f serves a static port remote -> wanted (0: the daemon
// picks) of b.
bool matchesTCPForward(const Binding& b, std::int64_t remote, std::int64_t wanted,
                       const Forward& f);
// The first enabled static port of b that f serves.
std::optional<StaticPort> staticPortFor(const Binding& b, const Forward& f);
// A static port's line id: the remote port, with ":" and the local port
// when another static port has the same remote port and another local one.
std::string staticPortID(const Binding& b, const StaticPort& p);

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_LINES_H_
