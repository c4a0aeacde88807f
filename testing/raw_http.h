// A raw HTTP/1.1 client for loopback servers under test: it sends the bytes
// it is given, exactly, and reads everything until the server closes, so a
// test sees the framing, the header lines and their order as they were
// written.
//
//   auto answer = qmtest::RawExchange(port, "GET /t/x HTTP/1.1\r\nHost: a\r\n\r\n");
//   ASSERT_TRUE(answer) << answer.error().Text();
//   EXPECT_EQ(answer->status, 403);
//   EXPECT_EQ(answer->Header("Connection"), "close");
//
// Thread-safety: free functions without shared state.
#ifndef TESTING_RAW_HTTP_H_
#define TESTING_RAW_HTTP_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/net/socket.h"
#include "base/unique_fd.h"

namespace qmtest {

struct RawAnswer {
  int status = 0;
  // The status line and header lines, without the blank line.
  std::string head;
  std::vector<std::pair<std::string, std::string>> fields;
  // Everything after the blank line, as sent (chunk framing included).
  std::string body;

  // The first value of the field (case-insensitive name), or nothing.
  std::optional<std::string> Header(std::string_view name) const;
  // How many lines carry the field.
  int Count(std::string_view name) const;
};

// Connects to 127.0.0.1:port, sends request, reads until the server closes
// (at most timeout) and splits the answer.
base::Expected<RawAnswer> RawExchange(std::uint16_t port, std::string_view request,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A TCP socket made before it is connected, so that connecting it later
// needs no new descriptor.
base::Expected<base::UniqueFd> UnconnectedTCP();
base::Expected<> ConnectLoopback(const base::UniqueFd& socket, std::uint16_t port);
// count connections to 127.0.0.1:port that are made and then never send,
// for the caller to hold open as peers that tie up a server without a word.
base::Expected<std::vector<base::Socket>> IdlePeers(std::uint16_t port, int count);
// Sends request on a connected socket and reads until the server closes,
// strictly: a failed write or a reset is an error, so a test sees when a
// server drops a connection under its peer instead of closing it.
base::Expected<RawAnswer> ExchangeOn(base::UniqueFd socket, std::string_view request,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Splits raw answer bytes; an error when no blank line ends a head.
base::Expected<RawAnswer> ParseRawAnswer(std::string_view bytes);

// The body of chunked framing; an error when the framing is broken or the
// last chunk is missing.
base::Expected<std::string> Dechunk(std::string_view framed);

// The port and path of "http://127.0.0.1:<port><path>".
base::Expected<std::pair<std::uint16_t, std::string>> SplitLoopbackURL(std::string_view url);

}  // namespace qmtest

#endif  // TESTING_RAW_HTTP_H_
