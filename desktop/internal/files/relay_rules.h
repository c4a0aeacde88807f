// The file relay's rules for what passes between the page and the daemon:
// which names may be opened, which paths may be forwarded, which request
// headers go to the daemon (with the paths they carry moved under the
// workstation's mount), and which Location values come back.
//
//   if (!ValidName(ns) || !ValidName(ws)) return errBadName;
//   if (pathRefused(rest)) return refuse(403);
//   auto headers = relayRequestHeaders(req.Fields(), here);
//   if (!headers) return refuse(403);   // a Destination or If beyond the relay
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_FILES_RELAY_RULES_H_
#define DESKTOP_INTERNAL_FILES_RELAY_RULES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/relaywire/page_request.h"

namespace qm::files {

// The 16 request headers passed to the daemon, in the order preflights name
// them.
inline constexpr std::string_view relayHeaders[] = {
    "Content-Type",  "Depth",           "Destination",   "If",
    "If-Match",      "If-None-Match",   "If-Range",      "Overwrite",
    "Range",         "Tus-Resumable",   "Upload-Concat", "Upload-Defer-Length",
    "Upload-Length", "Upload-Metadata", "Upload-Offset", "X-Request-ID",
};

// Non-empty, neither "." nor "..", only ASCII letters, digits, "-", "." and
// "_".
bool ValidName(std::string_view name);

// Where a relay lives, for the paths that name it.
struct RelayPlace {
  std::string mount;  // "/local/v1/files/<ns>/<ws>"
  std::string ticket;
  std::uint16_t port = 0;
};

// Whether the path of a target (the part before "?") must not be forwarded:
// a "." or ".." segment, raw or %-decoded, an encoded "/", or an escape
// that does not decode.
bool pathRefused(std::string_view target);

// A path that names a place on the relay, as the mount's path for the
// daemon: "/<ticket>/rest" or "http://127.0.0.1:<port>/<ticket>/rest" give
// mount + "/rest"; any other "/rest" gives mount + "/rest". Nothing for any
// other value or a refused path.
std::optional<std::string> underMount(std::string_view value, const RelayPlace& here);

// The headers for the daemon: the values of relayHeaders, with Destination
// and every tagged resource of If moved under the mount. Nothing when one of
// them names a place beyond the relay.
std::optional<std::vector<relaywire::Field>> relayRequestHeaders(
    const std::vector<relaywire::Field>& page, const RelayPlace& here);

// An If value with every tagged resource (a "<...>" outside the
// parenthesised lists) moved under the mount; nothing when one is beyond
// the relay. An untagged value passes unchanged.
std::optional<std::string> rewriteIf(std::string_view value, const RelayPlace& here);

// A Location of the daemon as the page should see it: under the mount
// becomes a path on the relay, a bare name passes, anything else is dropped.
std::optional<std::string> relayLocation(std::string_view value, const RelayPlace& here);

}  // namespace qm::files

#endif  // DESKTOP_INTERNAL_FILES_RELAY_RULES_H_
