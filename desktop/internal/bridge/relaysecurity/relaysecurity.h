// The checks every loopback relay of the application shares: whether a
// connection's request line presents the relay's one-use ticket, whether an
// Origin is admitted, and how Origin values are written into a log line.
//
//   base::BufferedReader in(socket, ctx);   // its size bounds the request line
//   if (!relaysecurity::RequestLinePresents(in, ticket)) return Refuse(403);
//   auto req = websocket::ReadRequestHead(in);   // the line is still buffered
//   if (!relaysecurity::OriginAdmitted(origin, {"quarrymint-desktop://app"})) ...
//   log("refused an origin: " + relaysecurity::QuotedOrigin(origins));
//
// The ticket, the request line and its target are secrets of the
// connection: nothing here writes them into an error or a log line.
//
// Thread-safety: pure functions, apart from the reader given.
#ifndef DESKTOP_INTERNAL_BRIDGE_RELAYSECURITY_RELAYSECURITY_H_
#define DESKTOP_INTERNAL_BRIDGE_RELAYSECURITY_RELAYSECURITY_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/net/buffered_reader.h"

namespace qm::relaysecurity {

// The length in bytes at which one Origin value is cut in a log line.
inline constexpr std::size_t originLogBytes = 120;

// Whether the first request line waiting in in (not consumed; the call
// waits for it as needed) has a target whose path is "/" + ticket. A line
// longer than in's buffer, a failed read, a line that is not three fields or
// a target that does not parse all answer false. Equal-length paths are
// compared in constant time.
bool RequestLinePresents(base::BufferedReader& in, std::string_view ticket);

// True for the empty origin or one equal, byte for byte, to an allowed one.
bool OriginAdmitted(std::string_view origin, std::span<const std::string> allowed);

// "none" for no values; else each value cut to 120 bytes (with "…" after a
// cut), double-quoted with backslash escapes, joined by ", ".
std::string QuotedOrigin(std::span<const std::string> origins);

}  // namespace qm::relaysecurity

#endif  // DESKTOP_INTERNAL_BRIDGE_RELAYSECURITY_RELAYSECURITY_H_
