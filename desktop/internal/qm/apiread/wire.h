// The HTTP/1.1 of one daemon exchange: the request bytes, and a reader of
// the answer over a Conn (head first, then the body whole or a piece at a
// time). Boost.Beast parses; this file only bounds what the daemon may send.
//
// Package-internal; include it only from .cc files (it brings in Beast):
//
//   base::Expected<std::string> bytes = requestBytes(req, body, "application/json", false);
//   ...
//   answerReader reader(*conn, req.Method == "HEAD");
//   if (auto head = reader.ReadHead(); !head) return Lost(head.error());
//   base::Expected<std::string> whole = reader.ReadBody(maxBody, SharedBodyBudget(), ctx);
//
// Thread-safety: an answerReader is used by one thread at a time; its Conn
// may be given a deadline or closed from any thread.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_WIRE_H_
#define DESKTOP_INTERNAL_QM_APIREAD_WIRE_H_

#include <boost/beast/core/flat_buffer.hpp>
// GCC 12 sees the parser's optional content length as possibly
// uninitialised where it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/body_budget.h"
#include "desktop/internal/qm/apiread/conn_stream.h"
#include "desktop/internal/qm/apiread/header.h"
#include "desktop/internal/sockdial/conn.h"
#include "internal/cli/localapi/request.h"

namespace qm::apiread {

// The body of an answer went past the limit its reader was given.
inline const base::Error errBodyTooLarge{"the answer body is too large"};

// The whole request as it goes on the wire: the request line with r's
// method and target, Host local-api, the writer's user agent, "Connection:
// close", Accept, Content-Length and a JSON Content-Type when body is not
// empty, the device capability fields when capabilities is set, then body.
// Fails when the method is not an HTTP token or the target is not a path
// that can be written as it is.
base::Expected<std::string> requestBytes(const localapi::Request& r, std::string_view body,
                                         std::string_view accept, bool capabilities);

class answerReader {
 public:
  // head_request: the answer to a HEAD request has no body, whatever its
  // head says.
  // REQUIRES: conn outlives the reader.
  answerReader(sockdial::Conn& conn, bool head_request);
  answerReader(const answerReader&) = delete;
  answerReader& operator=(const answerReader&) = delete;

  // Reads up to the end of the answer head.
  base::Expected<> ReadHead();
  // REQUIRES: ReadHead succeeded.
  int Status() const;
  Header CopyHeader() const;

  // The rest of the body, whole; errBodyTooLarge once it holds more than
  // limit bytes. Its memory is held in budget while it is read: a body of
  // announced length waits there for room as long as ctx allows, one that
  // grows fails with errNoRoomForBody when the room runs out.
  base::Expected<std::string> ReadBody(std::size_t limit, BodyBudget& budget,
                                       const base::Context& ctx);
  // Lets each later read from the connection take up to bytes at once, for
  // a long body read a piece at a time.
  void ReadInLargePieces(std::size_t bytes) { buffer_.reserve(bytes); }
  // At least one byte of the body into out; base::ErrEOF at its end.
  // REQUIRES: !out.empty().
  base::Expected<std::size_t> ReadSome(std::span<std::byte> out);

 private:
  // An answer head may be long, but not without end.
  static constexpr std::uint32_t kHeaderLimit = 1 << 20;

  ConnStream stream_;
  boost::beast::flat_buffer buffer_;
  boost::beast::http::response_parser<boost::beast::http::buffer_body> parser_;
  // The failure of the last read: a parser that failed must not be fed
  // again, so later reads answer with it.
  std::optional<base::Error> failed_;
};

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_WIRE_H_
