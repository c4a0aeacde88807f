// The HTTP side of a websocket server: reading the upgrade request's head,
// checking it, and writing the switching answer or a bare refusal.
//
//   base::BufferedReader in(socket, ctx);
//   auto req = websocket::ReadRequestHead(in);
//   if (!req) return;                                   // not HTTP
//   auto key = websocket::CheckUpgrade(*req);
//   if (!key) return websocket::WriteRefusal(out, 400);
//   if (auto ok = websocket::WriteAccept(out, *key); !ok) return;
//   websocket::Conn conn(in, out);                      // bytes after the head come first
//
// The Host header, subprotocol and extension offers are not looked at, and
// the answer offers none.
//
// Thread-safety: pure functions, apart from the reader and writer given.
#ifndef INTERNAL_WEBSOCKET_UPGRADE_H_
#define INTERNAL_WEBSOCKET_UPGRADE_H_

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/net/buffered_reader.h"
#include "internal/websocket/write_func.h"

namespace qm::websocket {

using Request = boost::beast::http::request<boost::beast::http::empty_body>;

// Reads one request head from in with Beast's parser, consuming exactly its
// bytes; what follows stays buffered in in. A head longer than in's buffer
// is refused.
base::Expected<Request> ReadRequestHead(base::BufferedReader& in);

// The client's Sec-WebSocket-Key as it wrote it, or an error saying what is
// wrong with the request: "not an HTTP/1.1 GET", "not a WebSocket upgrade",
// "not WebSocket version 13" or "a malformed Sec-WebSocket-Key".
base::Expected<std::string> CheckUpgrade(const Request& req);

// The Sec-WebSocket-Accept value for key.
base::Expected<std::string> AcceptKey(std::string_view key);

// "HTTP/1.1 101 Switching Protocols" with the Upgrade, Connection and
// Sec-WebSocket-Accept headers alone, in one write.
base::Expected<> WriteAccept(const WriteFunc& w, std::string_view key);

// "HTTP/1.1 <status> <reason>" with "Connection: close" and
// "Content-Length: 0", no body, in one write.
base::Expected<> WriteRefusal(const WriteFunc& w, int status);

}  // namespace qm::websocket

#endif  // INTERNAL_WEBSOCKET_UPGRADE_H_
