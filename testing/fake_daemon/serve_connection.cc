// One connection of the fake daemon: take in one request, then answer it,
// fail on purpose, or stream events.
//
// The route is chosen from the request line, which is peeked at before the
// request is read, so that a route can decide to close without reading it.
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <array>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "testing/fake_daemon/daemon_state.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_daemon/socket_wait.h"

namespace qmtest {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// Bounds on what a client may send; the daemon's own are no smaller.
constexpr std::size_t kMaxRequestLine = 8 * 1024;
constexpr std::size_t kMaxHeader = 64 * 1024;
constexpr std::uint64_t kMaxRequestBody = std::uint64_t{64} * 1024 * 1024;

// While the request line is still partly in flight, peeking again at once
// would spin; this is how long to wait before looking again.
constexpr std::chrono::milliseconds kPeekRetry{2};

// The request line ("GET /x HTTP/1.1"), peeked at without taking it off the
// socket. Nothing when the client leaves first, the line is too long, or the
// fake stops.
std::optional<std::string> PeekRequestLine(int fd, int stop_fd) {
  std::string buf(kMaxRequestLine, '\0');
  std::size_t seen = 0;
  while (true) {
    // With part of the line there, the socket stays readable; wait for the
    // rest by time instead, unless the client has gone.
    Wake wake =
        seen == 0 ? WaitFor(stop_fd, -1, fd, std::nullopt) : WaitFor(stop_fd, fd, -1, kPeekRetry);
    if (wake == Wake::kStopped || wake == Wake::kPeerGone) return std::nullopt;
    ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return std::nullopt;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return std::nullopt;
    }
    std::string_view got(buf.data(), static_cast<std::size_t>(n));
    if (std::size_t end = got.find("\r\n"); end != std::string_view::npos) {
      return std::string(got.substr(0, end));
    }
    if (static_cast<std::size_t>(n) == buf.size()) return std::nullopt;
    seen = static_cast<std::size_t>(n);
  }
}

// Method and target of a request line; false when it is not one.
bool ParseRequestLine(std::string_view line, RecordedRequest& head) {
  std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return false;
  std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
  head.method = std::string(line.substr(0, sp1));
  head.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t q = head.target.find('?');
  head.path = head.target.substr(0, q);
  head.query = q == std::string::npos ? std::string() : head.target.substr(q + 1);
  return true;
}

Response Refuse(int status, std::string text) {
  return Response::Text(status, std::move(text) + "\n");
}

}  // namespace

void FakeDaemon::ServeConnection(Connection& conn) {
  auto line = PeekRequestLine(conn.Fd(), state_->stop_fd);
  if (!line) return;
  RecordedRequest request;
  if (!ParseRequestLine(*line, request)) {
    Deliver(conn, Refuse(400, "400 Bad Request"));
    return;
  }

  RouteTable::Found found = state_->routes.Find(request.method, request.path);
  std::optional<Response> early;
  if (found.responder && found.responder->early) {
    try {
      early = found.responder->early(request);
    } catch (const std::exception& e) {
      early = Response::Status(500, "InternalError", std::string("fake daemon: ") + e.what());
    }
    if (early->failure == Failure::kCloseBeforeRequest) {
      // Closing with the request still unread makes the client's side see a
      // reset, as with a daemon that went away at that moment.
      request.unread = true;
      Record(std::move(request));
      return;
    }
  }

  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHeader);
  parser.body_limit(kMaxRequestBody);
  boost::system::error_code ec;
  if (early && early->before_body) {
    // The body is never kept, so its size does not matter.
    parser.body_limit(boost::none);
    http::read_header(conn.socket, buffer, parser, ec);
    if (ec) return;
    for (const auto& field : parser.get()) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    Record(request);
    Deliver(conn, *early);
    // The client may still be sending: read it away so that closing does
    // not reset the answer under its feet.
    std::array<char, 65536> sink;
    while (!ec) conn.socket.read_some(asio::buffer(sink), ec);
    return;
  }
  if (early && early->discard_body) {
    http::request_parser<http::buffer_body> drain;
    drain.header_limit(kMaxHeader);
    drain.body_limit(boost::none);
    http::read_header(conn.socket, buffer, drain, ec);
    if (ec) return;
    for (const auto& field : drain.get()) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    std::array<char, 65536> sink;
    while (!drain.is_done()) {
      drain.get().body().data = sink.data();
      drain.get().body().size = sink.size();
      http::read(conn.socket, buffer, drain, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return;
      request.body_length += sink.size() - drain.get().body().size;
    }
    Record(request);
    Deliver(conn, *early);
    return;
  }
  http::read(conn.socket, buffer, parser, ec);
  if (ec) {
    // A request that breaks off is the client's business; one that is not
    // HTTP gets the answer a real server gives.
    if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      Deliver(conn, Refuse(400, "400 Bad Request"));
    }
    return;
  }
  const auto& message = parser.get();
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = message.body();
  request.body_length = request.body.size();
  const bool has_host = request.HeaderValue("Host").has_value();
  const bool http11 = message.version() >= 11;
  Record(request);

  if (http11 && !has_host) {
    Deliver(conn, Refuse(400, "400 Bad Request: missing required Host header"));
    return;
  }
  if (!found.responder) {
    if (found.allowed.empty()) {
      Deliver(conn, Refuse(404, "404 page not found"));
    } else {
      std::string allow;
      for (const auto& m : found.allowed) allow += (allow.empty() ? "" : ", ") + m;
      Deliver(conn, Refuse(405, "Method Not Allowed").WithHeader("Allow", allow));
    }
    return;
  }
  if (early) {
    Deliver(conn, *early);
    return;
  }
  if (found.responder->late) {
    Response answer;
    try {
      answer = found.responder->late(request);
    } catch (const std::exception& e) {
      answer = Response::Status(500, "InternalError", std::string("fake daemon: ") + e.what());
    } catch (...) {
      answer = Response::Status(500, "InternalError", "fake daemon: the handler threw");
    }
    if (answer.failure == Failure::kCloseBeforeRequest)
      answer.failure = Failure::kCloseAfterRequest;
    Deliver(conn, answer);
    return;
  }
  if (found.responder->watch) PlayStream(conn, *found.responder->watch, request);
}

namespace {

// Writes the answer head; false when the client is gone.
bool WriteHead(asio::local::stream_protocol::socket& socket,
               http::response<http::empty_body>& head) {
  http::response_serializer<http::empty_body> serializer(head);
  boost::system::error_code ec;
  http::write_header(socket, serializer, ec);
  return !ec;
}

bool WriteRaw(asio::local::stream_protocol::socket& socket, std::string_view bytes) {
  if (bytes.empty()) return true;
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

bool WriteChunk(asio::local::stream_protocol::socket& socket, std::string_view bytes) {
  // An empty chunk would read as the last one.
  if (bytes.empty()) return true;
  boost::system::error_code ec;
  asio::write(socket, http::make_chunk(asio::buffer(bytes.data(), bytes.size())), ec);
  return !ec;
}

bool WriteLastChunk(asio::local::stream_protocol::socket& socket) {
  boost::system::error_code ec;
  asio::write(socket, http::make_chunk_last(), ec);
  return !ec;
}

// Sends what was written and tells the client there is no more.
void Finish(asio::local::stream_protocol::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(asio::socket_base::shutdown_send, ec);
}

http::response<http::empty_body> HeadOf(int status, const std::vector<HeaderField>& headers) {
  http::response<http::empty_body> head;
  head.version(11);
  // A status line holds three digits; anything else scripted is a slip that
  // the client should see as a server error rather than as a hang.
  head.result(status >= 100 && status <= 999 ? static_cast<unsigned>(status) : 500u);
  for (const auto& [name, value] : headers) head.insert(name, value);
  // One request per connection: the fake closes after every answer.
  head.set(http::field::connection, "close");
  return head;
}

// A streamed body, piece by piece; with cut, only the first half of its
// announced length. False when the client is gone.
bool WriteStream(asio::local::stream_protocol::socket& socket, const Response& response,
                 BodyFraming framing, bool cut) {
  BodyPieces next = response.stream();
  std::uint64_t budget = cut ? response.stream_length / 2 : UINT64_MAX;
  for (std::string_view piece = next(); !piece.empty() && budget > 0; piece = next()) {
    if (piece.size() > budget) piece = piece.substr(0, budget);
    budget -= piece.size();
    bool written =
        framing == BodyFraming::kChunked ? WriteChunk(socket, piece) : WriteRaw(socket, piece);
    if (!written) return false;
  }
  return framing != BodyFraming::kChunked || cut || WriteLastChunk(socket);
}

}  // namespace

void FakeDaemon::Deliver(Connection& conn, const Response& response) {
  const int fd = conn.Fd();
  if (response.delay.count() > 0 &&
      WaitFor(state_->stop_fd, fd, -1, response.delay) != Wake::kTimeout) {
    return;
  }
  switch (response.failure) {
    case Failure::kCloseBeforeRequest:
    case Failure::kCloseAfterRequest:
      return;
    case Failure::kStall:
      WaitFor(state_->stop_fd, fd, -1, std::nullopt);
      return;
    case Failure::kNone:
    case Failure::kCloseMidBody:
      break;
  }

  auto head = HeadOf(response.status, response.headers);
  const bool cut = response.failure == Failure::kCloseMidBody;
  BodyFraming framing = cut ? BodyFraming::kContentLength : response.framing;
  switch (framing) {
    case BodyFraming::kContentLength:
      head.content_length(response.stream ? response.stream_length : response.body.size());
      break;
    case BodyFraming::kChunked:
      head.chunked(true);
      break;
    case BodyFraming::kCloseDelimited:
      break;
  }
  if (!WriteHead(conn.socket, head)) return;
  if (response.stream) {
    if (WriteStream(conn.socket, response, framing, cut)) Finish(conn.socket);
    return;
  }

  std::string_view body = response.body;
  if (cut) {
    WriteRaw(conn.socket, body.substr(0, body.size() / 2));
    // Without the shutdown the client would wait for the rest.
    Finish(conn.socket);
    return;
  }
  if (framing == BodyFraming::kChunked) {
    std::size_t size = response.chunk_size == 0 ? body.size() : response.chunk_size;
    for (std::size_t at = 0; at < body.size(); at += size) {
      if (!WriteChunk(conn.socket, body.substr(at, size))) return;
    }
    if (!WriteLastChunk(conn.socket)) return;
  } else if (!WriteRaw(conn.socket, body)) {
    return;
  }
  Finish(conn.socket);
}

void FakeDaemon::PlayStream(Connection& conn, WatchFeed& feed, const RecordedRequest& request) {
  const WatchScript& script = feed.Script();
  const bool chunked = script.framing != BodyFraming::kCloseDelimited;
  auto stream =
      feed.Open([&] { return script.opening ? script.opening(request) : std::vector<SseStep>{}; });
  base::Defer closed([&] { feed.Close(stream); });

  auto head = HeadOf(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
  for (const auto& [name, value] : script.headers) head.set(name, value);
  if (chunked) head.chunked(true);
  if (!WriteHead(conn.socket, head)) return;

  auto write = [&](std::string_view bytes) {
    return chunked ? WriteChunk(conn.socket, bytes) : WriteRaw(conn.socket, bytes);
  };
  const int fd = conn.Fd();
  const std::optional<std::chrono::milliseconds> idle =
      script.keep_alive_every.count() > 0 ? std::optional(script.keep_alive_every) : std::nullopt;
  while (true) {
    std::optional<SseStep> step = stream->Pop();
    if (!step) {
      switch (WaitFor(state_->stop_fd, fd, stream->WakeFd(), idle)) {
        case Wake::kStopped:
        case Wake::kPeerGone:
          return;
        case Wake::kTimeout:
          if (!write(EncodeSseStep(SseStep::KeepAlive()))) return;
          continue;
        case Wake::kReady:
          continue;
      }
      continue;
    }
    switch (step->kind) {
      case SseStep::Kind::kPause:
        if (WaitFor(state_->stop_fd, fd, -1, step->pause) != Wake::kTimeout) return;
        continue;
      case SseStep::Kind::kEnd:
        if (chunked && !WriteLastChunk(conn.socket)) return;
        Finish(conn.socket);
        return;
      case SseStep::Kind::kEvent:
      case SseStep::Kind::kKeepAlive:
      case SseStep::Kind::kRaw:
        if (!write(EncodeSseStep(*step))) return;
        continue;
    }
  }
}

}  // namespace qmtest
