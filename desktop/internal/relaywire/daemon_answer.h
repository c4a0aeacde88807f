// The daemon's answer to a relayed request, read from its connection: the
// head parsed by Beast, then the body decoded from its framing and handed
// out piece by piece, never held whole.
//
//   auto answer = DaemonAnswer::ReadHead(*conn, method == "HEAD");
//   if (!answer) return refuse(502);
//   for (auto& [name, value] : (*answer)->Fields()) ...
//   while (auto n = (*answer)->ReadBody(buf); n && *n > 0) ...
//
// Thread-safety: one thread at a time; the connection may be given a
// deadline or closed from any.
#ifndef DESKTOP_INTERNAL_RELAYWIRE_DAEMON_ANSWER_H_
#define DESKTOP_INTERNAL_RELAYWIRE_DAEMON_ANSWER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/relaywire/page_request.h"
#include "desktop/internal/sockdial/conn.h"

namespace qm::relaywire {

class DaemonAnswer {
 public:
  // headOnly: the answer to a HEAD request, which has no body whatever its
  // head says.
  static base::Expected<std::unique_ptr<DaemonAnswer>> ReadHead(sockdial::Conn& conn,
                                                                bool headOnly);
  ~DaemonAnswer();

  int Status() const { return status_; }
  const std::vector<Field>& Fields() const { return fields_; }
  // The length the body is known to have, when framed by one.
  std::optional<std::uint64_t> Length() const;
  // Whether any body follows (false for 1xx, 204, 304 and HEAD answers).
  bool HasBody() const;

  // Decoded body bytes: 0 at the clean end; an error for a cut-off body.
  base::Expected<std::size_t> ReadBody(std::span<char> out);

  struct Impl;

 private:
  explicit DaemonAnswer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  int status_ = 0;
  std::vector<Field> fields_;
};

// The registered reason phrase of an HTTP status code; empty for a code
// without one.
std::string ReasonPhrase(int status);

// "HTTP/1.1 404 Not Found" (without a line end).
std::string StatusLine(int status);
// The status line of an answer the relay writes itself: pages and proxies
// know a too-large request by its older phrase.
std::string OwnStatusLine(int status);

// The header lines that let the page at origin read an answer and the
// headers named in exposed; nothing for a request that named no Origin.
std::string CORSLines(const std::string& origin, std::string_view exposed);

// Whether a daemon answer's header (canonical name) stays out of what the
// page gets: hop-by-hop fields, the length (the relay writes its own) and
// the CORS fields, which the relay alone decides.
bool RelayDropsField(std::string_view canonical);

// The preflight lines that let a page on a public address reach this
// loopback relay, for the network-access requests req carries.
std::string NetworkAccessLines(const PageRequest& req);

// The steady-clock moment d from now: a socket deadline.
base::SteadyTime After(std::chrono::nanoseconds d);

// The system's own words for a dial that failed because this process is out
// of descriptors or memory; nothing for any other failure (no daemon, an
// untrusted socket, a time-out), which the relays' own sentences describe.
std::optional<std::string> ShortageCause(const base::Error& err);

// value with every carriage return and line feed made a space.
std::string SanitizeValue(std::string value);

// Writes the answer's body to page, through a buffer of bufferBytes: as it
// comes when length is set, else each read as one chunk, ended by the last
// chunk after a clean end. A failure stops the copy (without the last chunk).
base::Expected<> CopyBody(DaemonAnswer& answer, base::Socket& page, std::size_t bufferBytes,
                          bool chunked);

}  // namespace qm::relaywire

#endif  // DESKTOP_INTERNAL_RELAYWIRE_DAEMON_ANSWER_H_
