/*
 * Talks HTTP/1.1 to a loopback server at the byte level and takes its answers apart. RawExchange
 * and ExchangeOn both write a request, collect bytes until the peer closes and hand them to
 * ParseRawAnswer; the first tolerates a failed write or a reset, the second reports it.
 * UnconnectedTCP, ConnectLoopback and ExchangeOn can be used in that order on one descriptor.
 * Dechunk removes the chunk framing that ParseRawAnswer leaves in the body.
 */
#include "testing/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include "base/context.h"
#include "base/net/dial.h"
#include "base/net/errors.h"

namespace qmtest {

namespace {

bool sameFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because tolower is undefined for negative values, which a plain char
           // can hold.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> RawAnswer::Header(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (sameFold(n, name)) return v;
  }
  return std::nullopt;
}

int RawAnswer::Count(std::string_view name) const {
  return static_cast<int>(std::count_if(fields.begin(), fields.end(),
                                        [&](const auto& f) { return sameFold(f.first, name); }));
}

base::Expected<RawAnswer> ParseRawAnswer(std::string_view bytes) {
  // The first blank line ends the head, so a later one belongs to the body.
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return base::Fail("no answer head");
  RawAnswer out;
  out.head = std::string(bytes.substr(0, end));
  out.body = std::string(bytes.substr(end + 4));
  std::string_view rest = out.head;
  const auto lineEnd = rest.find("\r\n");
  const std::string_view statusLine = rest.substr(0, lineEnd);
  // Nine characters of "HTTP/1.1 " and three of status code make twelve, which keeps the offsets 9
  // and 12 below in bounds: "HTTP/1.1 403 Forbidden" gives 403.
  if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.1 ")) {
    return base::Fail("no status line");
  }
  std::from_chars(statusLine.data() + 9, statusLine.data() + 12, out.status);
  rest = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 2);
  while (!rest.empty()) {
    // The last header line has no line end of its own, since the cut at the blank line took it
    // away; npos here means the last line, not an error.
    const auto e = rest.find("\r\n");
    const std::string_view line = rest.substr(0, e);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return base::Fail("a header line without a colon");
    // Only leading spaces are dropped, so trailing ones stay visible to the test. Repeated names
    // become separate entries, which is what Count relies on.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
  }
  return out;
}

base::Expected<RawAnswer> RawExchange(std::uint16_t port, std::string_view request,
                                      std::chrono::milliseconds timeout) {
  // One deadline covers the connection, the write and all reads together, so a slow trickle of
  // bytes does not extend it.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout);
  base::Defer end(cancel);
  auto socket = base::DialTCP(ctx, "127.0.0.1", port);
  if (!socket) return base::Fail(socket.error());
  // A server may answer and close before it has read everything; what it
  // said still counts.
  (void)socket->Write(ctx, request);
  std::string got;
  std::array<std::byte, 65536> buf;
  while (true) {
    auto n = socket->ReadSome(ctx, buf);
    if (!n) {
      // A reset counts as the end, like a normal close, and what came before it is parsed. Other
      // errors, a timeout among them, discard the bytes.
      if (base::Is(n.error(), base::ErrEOF) || n.error().Errno() == ECONNRESET) break;
      return base::Fail(n.error());
    }
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return ParseRawAnswer(got);
}

base::Expected<base::UniqueFd> UnconnectedTCP() {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno("socket", errno));
  return fd;
}

// Borrows the descriptor: the caller still owns it and can move it into ExchangeOn afterwards.
base::Expected<> ConnectLoopback(const base::UniqueFd& socket, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return base::Fail(base::Error::FromErrno("connect", errno));
  }
  return {};
}

base::Expected<std::vector<base::Socket>> IdlePeers(std::uint16_t port, int count) {
  // The 30 seconds are shared by all the connections, and one failed dial gives up the whole set.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  base::Defer end(cancel);
  std::vector<base::Socket> peers;
  for (int i = 0; i < count; ++i) {
    auto s = base::DialTCP(ctx, "127.0.0.1", port);
    if (!s) return base::Fail(s.error());
    peers.push_back(std::move(*s));
  }
  return peers;
}

base::Expected<RawAnswer> ExchangeOn(base::UniqueFd socket, std::string_view request,
                                     std::chrono::milliseconds timeout) {
  // Splits the timeout because tv_usec must stay below one million: 1500 ms becomes 1 s and 500000
  // µs. The limit applies to each send or recv call, and zero means no limit.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  while (!request.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test process. send may take only part of the request, hence the loop.
    const ssize_t n = ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Error::FromErrno("send", errno));
    }
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string got;
  std::array<char, 65536> buf;
  while (true) {
    const ssize_t n = ::recv(socket.get(), buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Error::FromErrno("recv", errno));
    }
    // Zero is the peer's orderly close, the one way this loop ends without an error.
    if (n == 0) break;
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
  return ParseRawAnswer(got);
}

base::Expected<std::string> Dechunk(std::string_view framed) {
  std::string out;
  while (true) {
    const auto e = framed.find("\r\n");
    if (e == std::string_view::npos) return base::Fail("a chunk size without a line end");
    std::size_t size = 0;
    auto [p, ec] = std::from_chars(framed.data(), framed.data() + e, size, 16);
    // Hexadecimal digits must reach right up to the line end: "1a" is 26, while an extension such
    // as "1a;x" stops the parse early and is refused.
    if (ec != std::errc() || p != framed.data() + e) return base::Fail("a bad chunk size");
    framed.remove_prefix(e + 2);
    if (size == 0) {
      // After the zero chunk exactly one empty line may remain, so trailer fields and extra bytes
      // are errors too.
      if (framed != "\r\n") return base::Fail("no empty trailer after the last chunk");
      return out;
    }
    if (framed.size() < size + 2 || framed.substr(size, 2) != "\r\n") {
      return base::Fail("a chunk cut short");
    }
    // For "5\r\nhello\r\n0\r\n\r\n" this appends "hello", the next line drops seven bytes, and the
    // following round meets the zero chunk.
    out.append(framed.substr(0, size));
    framed.remove_prefix(size + 2);
  }
}

base::Expected<std::pair<std::uint16_t, std::string>> SplitLoopbackURL(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return base::Fail("not a loopback URL");
  url.remove_prefix(prefix.size());
  std::uint16_t port = 0;
  auto [p, ec] = std::from_chars(url.data(), url.data() + url.size(), port);
  if (ec != std::errc()) return base::Fail("no port");
  return std::pair{port, std::string(url.substr(static_cast<std::size_t>(p - url.data())))};
}

}  // namespace qmtest
