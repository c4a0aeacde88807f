// A plain client for the fake daemon's own integration tests: raw POSIX
// unix-socket calls with poll() timeouts, and Beast's parser to read the
// answer, so the fake is checked against code that shares none of its I/O.
//
//   auto client = TestClient::Dial(daemon->SocketPath()).value();
//   ASSERT_TRUE(client->Send(RequestText("GET", "/device/v1/status")));
//   ASSERT_EQ(client->ReadAnswer(std::chrono::seconds(2)), TestClient::Outcome::kDone);
//   EXPECT_EQ(client->Answer().result_int(), 200);
//
// Header-only on purpose: it is test code, compiled into the test binary.
//
// Thread-safety: one TestClient is used by one thread at a time.
#ifndef TESTING_FAKE_DAEMON_TEST_CLIENT_H_
#define TESTING_FAKE_DAEMON_TEST_CLIENT_H_

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
// GCC 12 with the sanitizers sees the parser's optional content length as
// possibly uninitialised where it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#pragma GCC diagnostic pop
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "testing/fake_daemon/response.h"

namespace qmtest {

// A request as a client sends it: Host local-api, "Connection: close",
// Content-Length and a JSON Content-Type when there is a body.
inline std::string RequestText(std::string_view method, std::string_view target,
                               std::string_view body = {},
                               const std::vector<HeaderField>& extra = {}) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  text += "Host: local-api\r\nConnection: close\r\nAccept: application/json\r\n";
  if (!body.empty()) {
    text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  for (const auto& [name, value] : extra) text += name + ": " + value + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

class TestClient {
 public:
  enum class Outcome {
    kDone,      // what was asked for arrived
    kClosed,    // the fake closed the connection first (end of file)
    kReset,     // the connection broke (reset, broken pipe)
    kTimedOut,  // nothing more within the timeout
    kBadHTTP,   // the bytes are not a valid answer
  };

  // One server-sent event as a client reads it: a keep-alive when a comment
  // comes before any field, else the gathered event.
  struct Event {
    bool keep_alive = false;
    std::string name;
    std::string id;
    std::string data;
  };

  static base::Expected<std::unique_ptr<TestClient>> Dial(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(base::Error::FromErrno("socket", errno));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(base::Error::FromErrno("connect", err));
    }
    return std::unique_ptr<TestClient>(new TestClient(fd));
  }

  ~TestClient() { Close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Writes every byte; the error names errno (EPIPE when the fake is gone).
  base::Expected<> Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(base::Error::FromErrno("send", errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Reads until the answer head has arrived.
  Outcome ReadHead(std::chrono::milliseconds timeout) {
    return ReadUntil(timeout, [&] { return parser_.is_header_done(); });
  }

  // Reads until the whole answer has arrived.
  Outcome ReadAnswer(std::chrono::milliseconds timeout) {
    return ReadUntil(timeout, [&] { return parser_.is_done(); });
  }

  // Reads until the fake closes the connection: kClosed when it did.
  Outcome ReadToEnd(std::chrono::milliseconds timeout) {
    return ReadUntil(timeout, [] { return false; });
  }

  // Sends a request and reads the whole answer.
  Outcome Exchange(std::string_view request, std::chrono::milliseconds timeout) {
    if (!Send(request)) return Outcome::kReset;
    return ReadAnswer(timeout);
  }

  // The next event of an event-stream body.
  // REQUIRES: ReadHead() returned kDone.
  Outcome NextEvent(Event& event, std::chrono::milliseconds timeout) {
    event = Event{};
    bool gathered = false;
    while (true) {
      std::optional<std::string> line;
      Outcome got = ReadUntil(timeout, [&] { return (line = TakeLine()).has_value(); });
      if (got != Outcome::kDone) return got;
      if (line->empty()) {
        if (gathered) return Outcome::kDone;
        event = Event{};
        continue;
      }
      if ((*line)[0] == ':') {
        if (!gathered && event.name.empty()) {
          event.keep_alive = true;
          return Outcome::kDone;
        }
        continue;
      }
      std::string_view l = *line;
      std::size_t colon = l.find(':');
      std::string_view field = l.substr(0, colon);
      std::string_view value = colon == std::string_view::npos ? "" : l.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (field == "data") {
        if (gathered) event.data += "\n";
        event.data += value;
        gathered = true;
      } else if (field == "event") {
        event.name = value;
      } else if (field == "id") {
        event.id = value;
      }
    }
  }

  const boost::beast::http::response<boost::beast::http::string_body>& Answer() const {
    return parser_.get();
  }
  // Every byte that arrived, framing included.
  const std::string& Raw() const { return raw_; }
  int Fd() const { return fd_; }

 private:
  explicit TestClient(int fd) : fd_(fd) {
    parser_.body_limit(boost::none);
    parser_.eager(true);
  }

  template <class Ready>
  Outcome ReadUntil(std::chrono::milliseconds timeout, Ready ready) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    while (true) {
      if (Feed() == Outcome::kBadHTTP) return Outcome::kBadHTTP;
      if (ready()) return Outcome::kDone;
      if (eof_) return Outcome::kClosed;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Outcome::kTimedOut;
      pollfd pfd{fd_, POLLIN, 0};
      int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return Outcome::kTimedOut;
      char buf[64 * 1024];
      ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Outcome::kReset;
      if (got == 0) {
        eof_ = true;
        boost::system::error_code ec;
        // The parser may only be told of the end once it has seen a byte.
        if (!raw_.empty() && !parser_.is_done()) parser_.put_eof(ec);
        if (Feed() == Outcome::kBadHTTP) return Outcome::kBadHTTP;
        if (ready()) return Outcome::kDone;
        return Outcome::kClosed;
      }
      raw_.append(buf, static_cast<std::size_t>(got));
      pending_.append(buf, static_cast<std::size_t>(got));
    }
  }

  // Hands pending bytes to the parser.
  Outcome Feed() {
    while (!pending_.empty() && !parser_.is_done()) {
      boost::system::error_code ec;
      std::size_t used = parser_.put(boost::asio::buffer(pending_), ec);
      pending_.erase(0, used);
      if (ec == boost::beast::http::error::need_more) break;
      if (ec) return Outcome::kBadHTTP;
      if (used == 0) break;
    }
    return Outcome::kDone;
  }

  // The next whole line of the body, without its line end.
  std::optional<std::string> TakeLine() {
    const std::string& body = parser_.get().body();
    std::size_t nl = body.find('\n', line_at_);
    if (nl == std::string::npos) return std::nullopt;
    std::string line = body.substr(line_at_, nl - line_at_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line_at_ = nl + 1;
    return line;
  }

  int fd_;
  bool eof_ = false;
  std::string raw_;
  std::string pending_;
  std::size_t line_at_ = 0;
  boost::beast::http::response_parser<boost::beast::http::string_body> parser_;
};

}  // namespace qmtest

#endif  // TESTING_FAKE_DAEMON_TEST_CLIENT_H_
