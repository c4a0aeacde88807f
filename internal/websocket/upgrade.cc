/*
 * Carries out the HTTP exchange that opens a websocket on the server side. ReadRequestHead parses
 * the request from the buffered stream, CheckUpgrade decides whether it is a proper upgrade and
 * returns its key, and WriteAccept answers with the value derived from that key; WriteRefusal
 * answers with an error status instead. Bytes that arrive behind the head stay in the reader,
 * where the first frames are then found.
 */
#include "internal/websocket/upgrade.h"

#include <fmt/format.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"

namespace qm::websocket {

namespace http = boost::beast::http;

namespace {

// The fixed GUID that the accept value is derived with.
constexpr std::string_view kAcceptGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Text of blanks only gives an empty view; past that check a last non-blank character is sure to
// exist.
std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Folds ASCII letters only ('A' is 65, 65 + 32 = 97 is 'a'); other bytes must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether any value of the header, split at commas, holds token (compared
// without regard to case).
bool headerHasToken(const Request& req, http::field name, std::string_view token) {
  auto [it, end] = req.equal_range(name);
  for (; it != end; ++it) {
    std::string_view value(it->value().data(), it->value().size());
    while (true) {
      const auto comma = value.find(',');
      // "keep-alive, Upgrade" is tried as "keep-alive", then as "Upgrade" once its blank is
      // trimmed. Without a comma, substr takes all that is left, so the last piece is tested
      // before the loop ends.
      if (equalFold(trimmed(value.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

// The view points into req and is good only while req lives unchanged. A missing header looks like
// an empty one, which the version and key checks both turn down.
std::string_view firstValue(const Request& req, http::field name) {
  auto it = req.find(name);
  if (it == req.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

base::Error errHeadTooLong() {
  return base::Error("read the request: the request head is too long");
}

}  // namespace

base::Expected<Request> ReadRequestHead(base::BufferedReader& in) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(in.Size()));
  // The head's bytes must all be in the buffer at once for Beast's parser,
  // so the buffer bounds the head.
  while (!parser.is_header_done()) {
    std::string_view buf = in.Buffered();
    if (!buf.empty()) {
      boost::system::error_code ec;
      // Drops just what the parser took; an unfinished line stays buffered and is offered again
      // with more bytes behind it.
      in.Discard(parser.put(boost::asio::buffer(buf.data(), buf.size()), ec));
      if (!ec) continue;
      if (ec == http::error::header_limit) return base::Fail(errHeadTooLong());
      if (ec != http::error::need_more) return base::Fail("read the request: " + ec.message());
    }
    // Asking for one byte more than is buffered forces a read from the stream. When the buffer has
    // no room for it, the head is too long.
    if (auto more = in.Peek(in.Buffered().size() + 1); !more) {
      if (base::Is(more.error(), base::ErrBufferFull)) {
        return base::Fail(errHeadTooLong());
      }
      return base::Fail("read the request", more.error());
    }
  }
  return parser.release();
}

base::Expected<std::string> CheckUpgrade(const Request& req) {
  // Beast writes the version as major * 10 + minor, so HTTP/1.1 is 11 and HTTP/1.0, at 10, is
  // refused.
  if (req.method_string() != "GET" || req.version() < 11) {
    return base::Fail("not an HTTP/1.1 GET");
  }
  if (!headerHasToken(req, http::field::connection, "upgrade") ||
      !headerHasToken(req, http::field::upgrade, "websocket")) {
    return base::Fail("not a WebSocket upgrade");
  }
  if (firstValue(req, http::field::sec_websocket_version) != "13") {
    return base::Fail("not WebSocket version 13");
  }
  const std::string_view key = firstValue(req, http::field::sec_websocket_key);
  auto raw = base::Base64Decode(key);
  if (!raw || raw->size() != 16) return base::Fail("a malformed Sec-WebSocket-Key");
  // The key goes back in its encoded form, not as the 16 decoded bytes, because AcceptKey hashes
  // the header's text. It is copied, so it outlives req.
  return std::string(key);
}

base::Expected<std::string> AcceptKey(std::string_view key) {
  auto sum = base::Sha1(std::string(key) + std::string(kAcceptGUID));
  if (!sum) return base::Fail("compute the accept key", sum.error());
  return base::Base64Encode(*sum);
}

base::Expected<> WriteAccept(const WriteFunc& w, std::string_view key) {
  auto accept = AcceptKey(key);
  if (!accept) return base::Fail(accept.error());
  const std::string answer = fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: {}\r\n"
      "\r\n",
      *accept);
  const std::string_view pieces[] = {answer};
  return w(pieces);
}

base::Expected<> WriteRefusal(const WriteFunc& w, int status) {
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  const std::string answer = fmt::format(
      "HTTP/1.1 {} {}\r\n"
      "Connection: close\r\n"
      "Content-Length: 0\r\n"
      "\r\n",
      status, std::string_view(reason.data(), reason.size()));
  // A single piece holds the whole answer; Content-Length: 0 tells the client that no body
  // follows.
  const std::string_view pieces[] = {answer};
  return w(pieces);
}

}  // namespace qm::websocket
