/*
 * Tests the server's side of the handshake at three depths. Request heads are sent through a
 * socket pair and read back by parsed, then judged by CheckUpgrade; the answers go to a WriteFunc
 * that records each call; and a full session runs against Beast's client. In that last test the
 * server works on its own thread and returns its outcome as text, which the test thread collects
 * after closing the client.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <string>
#include <vector>

#include "base/net/beast_stream.h"
#include "base/net/dial.h"
#include "base/net/errors.h"
#include "internal/websocket/conn.h"
#include "internal/websocket/upgrade.h"

namespace qm::websocket {
namespace {

const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";  // 16 bytes

// Each line in headers must bring its own CRLF; the one added last then forms the blank line that
// ends the head.
std::string request(std::string_view first_line, std::string_view headers) {
  return std::string(first_line) + "\r\nHost: 127.0.0.1\r\n" + std::string(headers) + "\r\n";
}

std::string upgradeHeaders(std::string_view connection = "Upgrade", std::string_view version = "13",
                           std::string_view key = kKey) {
  return "Connection: " + std::string(connection) +
         "\r\nUpgrade: websocket\r\nSec-WebSocket-Version: " + std::string(version) +
         "\r\nSec-WebSocket-Key: " + std::string(key) + "\r\n";
}

// The request head read back from bytes sent over a socket pair.
base::Expected<Request> parsed(const std::string& bytes, std::size_t buffer = 4096) {
  auto p = base::SocketPair();
  if (!p) return base::Fail(p.error());
  if (auto ok = p->second.Write(base::Context(), bytes); !ok) return base::Fail(ok.error());
  // Closing the sender gives the reader an end of input; without it a head lacking its blank line
  // would leave ReadRequestHead waiting for more.
  p->second.Close();
  base::BufferedReader in(p->first, base::Context(), buffer);
  return ReadRequestHead(in);
}

TEST(UpgradeTest, CheckUpgrade) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // empty: the key comes back
  };
  // The malformed keys differ in kind: 20 characters give 15 bytes, the 17-byte key has the usual
  // 24 characters but one byte too many, and the unpadded one is kKey without its two equals
  // signs. In the split header case the token stands in the second of two Connection headers, and
  // in capitals.
  const std::vector<Case> cases = {
      {"plain", request("GET /t HTTP/1.1", upgradeHeaders()), ""},
      {"tokens in a list", request("GET /t HTTP/1.1", upgradeHeaders("keep-alive, Upgrade")), ""},
      {"split header",
       request("GET /t HTTP/1.1", "Connection: keep-alive\r\n" + upgradeHeaders("UPGRADE")), ""},
      {"post", request("POST /t HTTP/1.1", upgradeHeaders()), "not an HTTP/1.1 GET"},
      {"http 1.0", request("GET /t HTTP/1.0", upgradeHeaders()), "not an HTTP/1.1 GET"},
      {"no upgrade token", request("GET /t HTTP/1.1", upgradeHeaders("keep-alive")),
       "not a WebSocket upgrade"},
      {"version 8", request("GET /t HTTP/1.1", upgradeHeaders("Upgrade", "8")),
       "not WebSocket version 13"},
      {"15-byte key",
       request("GET /t HTTP/1.1", upgradeHeaders("Upgrade", "13", "AAAAAAAAAAAAAAAAAAAA")),
       "a malformed Sec-WebSocket-Key"},
      {"17-byte key",
       request("GET /t HTTP/1.1", upgradeHeaders("Upgrade", "13", "AAAAAAAAAAAAAAAAAAAAAAA=")),
       "a malformed Sec-WebSocket-Key"},
      {"unpadded key",
       request("GET /t HTTP/1.1", upgradeHeaders("Upgrade", "13", "dGhlIHNhbXBsZSBub25jZQ")),
       "a malformed Sec-WebSocket-Key"},
      {"no key", request("GET /t HTTP/1.1", upgradeHeaders("Upgrade", "13", "")),
       "a malformed Sec-WebSocket-Key"},
  };
  for (const Case& c : cases) {
    auto req = parsed(c.bytes);
    // Even the bad upgrades must parse as HTTP, which shows that the refusal comes from
    // CheckUpgrade and not from the reader.
    ASSERT_TRUE(req.has_value()) << c.name << ": " << req.error().Text();
    auto key = CheckUpgrade(*req);
    if (c.error.empty()) {
      ASSERT_TRUE(key.has_value()) << c.name << ": " << key.error().Text();
      EXPECT_EQ(*key, kKey);
    } else {
      ASSERT_FALSE(key.has_value()) << c.name;
      EXPECT_EQ(key.error().Text(), c.error) << c.name;
    }
  }
}

TEST(UpgradeTest, RequestHeadsThatAreNotHTTPOrTooLong) {
  EXPECT_FALSE(parsed("HELLO\r\n\r\n").has_value());
  EXPECT_FALSE(parsed("GET /t HTTP/1.1\r\nHost: x\r\n").has_value());  // ends before the blank line
  // The head is 149 bytes: 34 for the first two lines, then 21, 20, 27 and 45 for the other
  // headers, and 2 for the blank line. That overruns a 64-byte buffer, while the default of 4096
  // takes it.
  auto too_long = parsed(request("GET /t HTTP/1.1", upgradeHeaders()), 64);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().Text(), "read the request: the request head is too long");
}

TEST(UpgradeTest, AnswersAreWrittenWhole) {
  auto accept = AcceptKey(kKey);
  ASSERT_TRUE(accept.has_value());
  EXPECT_EQ(*accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

  std::vector<std::string> writes;
  // Joins the pieces of one call into one entry, so the three entries expected below also prove
  // that each answer went out in a single write.
  WriteFunc w = [&](std::span<const std::string_view> pieces) -> base::Expected<> {
    std::string data;
    for (std::string_view piece : pieces) data += piece;
    writes.push_back(std::move(data));
    return {};
  };
  ASSERT_TRUE(WriteAccept(w, kKey).has_value());
  ASSERT_TRUE(WriteRefusal(w, 403).has_value());
  ASSERT_TRUE(WriteRefusal(w, 400).has_value());
  EXPECT_EQ(writes,
            (std::vector<std::string>{
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
                "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
                "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
            }));
}

// Beast's websocket client against our server: the handshake, binary
// messages both ways (one larger than a 16-bit length) and the close.
TEST(UpgradeTest, BeastClientTalksToOurServer) {
  auto p = base::SocketPair();
  ASSERT_TRUE(p.has_value());
  // Declared before served and so destroyed after it. A future from std::async waits for its task
  // when destroyed, so an ASSERT that leaves the test early does not take the socket away from the
  // running server thread.
  base::Socket server_socket = std::move(p->first);

  // Fatal gtest assertions need a function returning void, so each failure comes back as a string
  // naming the step.
  auto served = std::async(std::launch::async, [&]() -> std::string {
    // The socket is the server's to close once it is done, as Beast's
    // client waits for that after the close handshake.
    struct Closer {
      base::Socket& s;
      ~Closer() { s.Close(); }
    } closer{server_socket};
    base::BufferedReader in(server_socket, base::Context());
    WriteFunc out = SocketWriter(server_socket, base::Context());
    auto req = ReadRequestHead(in);
    if (!req) return "read: " + req.error().Text();
    auto key = CheckUpgrade(*req);
    if (!key) return "check: " + key.error().Text();
    if (auto ok = WriteAccept(out, *key); !ok) return "accept: " + ok.error().Text();
    Conn conn(in, out);
    std::string got;
    std::array<char, 4096> buf;
    // Read fills at most 4096 bytes a call, so 70000 bytes take at least 18 calls; the loop counts
    // bytes, not messages.
    while (got.size() < 70000) {
      auto n = conn.Read(buf);
      if (!n) return "read frame: " + n.error().Text();
      got.append(buf.data(), *n);
    }
    if (auto ok = conn.WriteBinary("echo:" + got); !ok) return "write: " + ok.error().Text();
    // The client's close arrives as ErrEOF; a successful read here would mean unexpected data
    // after the message.
    auto end = conn.Read(buf);
    if (end || !base::Is(end.error(), base::ErrEOF)) return "no close from the client";
    return got == std::string(70000, 'm') ? "ok" : "wrong bytes";
  });

  namespace ws = boost::beast::websocket;
  boost::asio::io_context io;  // lent, never run
  ws::stream<base::WebsocketLayer> client(std::move(p->second), base::Context(), io);
  boost::system::error_code ec;
  client.handshake("127.0.0.1", "/ticket", ec);
  ASSERT_FALSE(ec) << ec.message();
  client.binary(true);
  client.write(boost::asio::buffer(std::string(70000, 'm')), ec);
  ASSERT_FALSE(ec) << ec.message();
  boost::beast::flat_buffer buffer;
  client.read(buffer, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(client.got_binary());
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "echo:" + std::string(70000, 'm'));
  client.close(ws::close_code::normal, ec);
  EXPECT_FALSE(ec) << ec.message();
  // On success the server thread ends after reading the close, so waiting for it before
  // client.close would block both sides.
  EXPECT_EQ(served.get(), "ok");
}

}  // namespace
}  // namespace qm::websocket
