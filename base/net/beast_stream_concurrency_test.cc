/*
 * Runs Beast's synchronous HTTP and websocket calls through BeastStream and WebsocketLayer over
 * real unix sockets. In each test a OneShotServer accepts one connection on its own thread, the
 * test thread dials it as the client, and the handler's outcome comes back as a string through
 * Result. The cases cover whole exchanges, a read broken off by its context, and answers cut
 * short, where ErrorOf must still lead back to the socket's own error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include "base/context.h"
#include "base/net/beast_stream.h"
#include "base/net/dial.h"
#include "base/net/errors.h"
#include "base/net/listener.h"
#include "base/net/net_test_util.h"

namespace base {
namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;
using net_testing::TempDir;
using net_testing::WaitUntilPolling;
using Clock = std::chrono::steady_clock;

// A server of one connection on a real socket file. The handler runs on its
// own thread with the server's context (which ends with the test, or after
// 5 s) and returns what the test should check, or an error's text.
class OneShotServer {
 public:
  using Handler = std::function<std::string(Socket, const Context&)>;

  // Listens before the thread starts, so a client may dial as soon as the constructor returns,
  // even if Accept has not been reached. The thread uses listener_ and ctx_ through this, so both
  // are set before std::async is called.
  explicit OneShotServer(Handler handler) {
    auto listener = ListenUnix(path(), 0600);
    if (!listener) throw std::runtime_error(listener.error().Text());
    listener_ = std::move(*listener);
    std::tie(ctx_, cancel_) = WithTimeout(Context(), 5s);
    served_ = std::async(std::launch::async, [this, handler = std::move(handler)] {
      auto conn = listener_.Accept(ctx_);
      if (!conn) return conn.error().Text();
      return handler(std::move(*conn), ctx_);
    });
  }
  // Cancels first, so that a handler still waiting on the context ends now and not after the 5 s.
  // The valid() check is needed because Result() takes the value out of the future, and waiting on
  // an emptied future is undefined.
  ~OneShotServer() {
    cancel_();
    if (served_.valid()) served_.wait();
  }

  std::string path() const { return dir_.Path("api.sock"); }
  std::string Result() { return served_.get(); }

 private:
  // Declared first and so destroyed last: the listener goes before the directory that holds its
  // socket file.
  TempDir dir_;
  Listener listener_;
  Context ctx_;
  CancelFunc cancel_;
  std::future<std::string> served_;
};

Socket Dial(const OneShotServer& server) {
  auto conn = DialUnix(Context(), server.path());
  EXPECT_TRUE(conn) << conn.error().Text();
  return std::move(*conn);
}

TEST(BeastStreamTest, HTTPExchangeOverAUnixSocket) {
  struct Case {
    const char* name;
    http::verb method;
    std::size_t body_size;
  };
  // The large body needs many partial writes and reads (and stays below
  // Beast's default limit of 1 MiB for a request body).
  const Case cases[] = {
      {"get without body", http::verb::get, 0},
      {"post of 900 KiB", http::verb::post, 900 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server([&](Socket conn, const Context& ctx) -> std::string {
      // The stream takes over the connection, so the socket closes when the handler returns.
      BeastStream stream(std::move(conn), ctx);
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      boost::system::error_code ec;
      http::read(stream, buffer, req, ec);
      if (ec) return stream.ErrorOf(ec).Text();
      http::response<http::string_body> res{http::status::ok, 11};
      res.set(http::field::content_type, "text/plain");
      res.body() = std::string(req.method_string()) + " " + std::string(req.target()) + " " +
                   std::to_string(req.body().size());
      // Comes after the body is set, because it derives Content-Length from the body's size.
      res.prepare_payload();
      http::write(stream, res, ec);
      if (ec) return stream.ErrorOf(ec).Text();
      return "served";
    });

    BeastStream stream(Dial(server), Context());
    http::request<http::string_body> req{c.method, "/v1/things?limit=500", 11};
    req.set(http::field::host, "local-api");
    req.set(http::field::connection, "close");
    if (c.body_size > 0) {
      req.body() = std::string(c.body_size, 'b');
      req.prepare_payload();
    }
    boost::system::error_code ec;
    http::write(stream, req, ec);
    ASSERT_FALSE(ec) << stream.ErrorOf(ec).Text();
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    ASSERT_FALSE(ec) << stream.ErrorOf(ec).Text();
    EXPECT_EQ(res.result(), http::status::ok);
    // The server echoes the method, the target and the size of the body it parsed, so the second
    // case expects "POST /v1/things?limit=500 921600". A body cut short on the way would show in
    // the number.
    EXPECT_EQ(res.body(), std::string(http::to_string(c.method)) + " /v1/things?limit=500 " +
                              std::to_string(c.body_size));
    // Waits for the handler to finish; a failure on the server's side shows here as its error
    // text.
    EXPECT_EQ(server.Result(), "served");
  }
}

// The server reads the request and never answers.
std::string ReadAndHold(Socket conn, const Context& ctx) {
  // Passing conn as an lvalue only borrows it. The connection stays open through WaitDone, so the
  // client's read cannot end with the end of the stream before its cancellation.
  BeastStream stream(conn, ctx);
  boost::beast::flat_buffer buffer;
  http::request<http::empty_body> req;
  boost::system::error_code ec;
  http::read(stream, buffer, req, ec);
  ctx.WaitDone();
  return ec ? stream.ErrorOf(ec).Text() : "held";
}

TEST(BeastStreamTest, CanceledContextBreaksABlockedRead) {
  // Result is never asked for here; the server's destructor cancels the context that ReadAndHold
  // waits on.
  OneShotServer server(ReadAndHold);
  auto [ctx, cancel] = WithCancel(Context());
  Defer end(cancel);
  Socket conn = Dial(server);
  ASSERT_TRUE(conn.SetDeadline(Clock::now() + 5s));  // a failure shows as a timeout
  BeastStream stream(conn, ctx);
  http::request<http::empty_body> req{http::verb::get, "/v1/status", 11};
  req.set(http::field::host, "local-api");
  boost::system::error_code ec;
  http::write(stream, req, ec);
  ASSERT_FALSE(ec);

  // Carries the reader's thread id to the test thread, which needs it to wait for that very
  // thread.
  std::promise<pid_t> tid;
  auto read = std::async(std::launch::async, [&] {
    tid.set_value(::gettid());
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    boost::system::error_code read_ec;
    http::read(stream, buffer, res, read_ec);
    return read_ec;
  });
  // Cancelling without this wait could come before the read has started, and the test would no
  // longer cover a read that is already blocked.
  WaitUntilPolling(tid.get_future().get());
  const auto start = Clock::now();
  cancel();
  // Joins the reader before ErrorOf is called below; until then the stream's remembered failure
  // may still be written by the other thread.
  ec = read.get();
  EXPECT_LT(Clock::now() - start, 1s);
  // Cancellation and Interrupt share this code, so the check on ErrorOf is what tells ErrCanceled
  // apart.
  EXPECT_EQ(ec, boost::asio::error::operation_aborted);
  EXPECT_TRUE(Is(stream.ErrorOf(ec), ErrCanceled)) << stream.ErrorOf(ec).Text();
}

TEST(BeastStreamTest, AnswerCutOffByThePeerIsTheEndOfTheStream) {
  struct Case {
    const char* name;
    std::string sent;  // what the server writes before it closes
    http::error beast_error;
  };
  // Without a single byte, Beast reports end_of_stream; once a message has begun, it reports
  // partial_message. The last case promises 10 body bytes and sends 3.
  const Case cases[] = {
      {"nothing", "", http::error::end_of_stream},
      {"half a head", "HTTP/1.1 200 OK\r\nContent-Le", http::error::partial_message},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       http::error::partial_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server([&](Socket conn, const Context&) -> std::string {
      auto sent = conn.Write(Context(), c.sent);
      return sent ? "closed" : sent.error().Text();
    });
    BeastStream stream(Dial(server), Context());
    // Asked for after dialling, since the handler runs only once a connection is accepted. When it
    // returns, the server has written and closed, so the client reads a finished stream.
    EXPECT_EQ(server.Result(), "closed");
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    boost::system::error_code ec;
    http::read(stream, buffer, res, ec);
    EXPECT_EQ(ec, c.beast_error) << ec.message();
    // Beast's code differs from the eof that the stream recorded. ErrorOf returns the recorded
    // error itself for end_of_stream and wraps it in Beast's message for partial_message; ErrEOF
    // is found both ways.
    EXPECT_TRUE(Is(stream.ErrorOf(ec), ErrEOF)) << stream.ErrorOf(ec).Text();
  }
}

TEST(BeastStreamTest, SynchronousWebsocketSession) {
  // Declared before the server, so it is destroyed after the server's destructor has waited for
  // the thread whose websocket uses it.
  boost::asio::io_context io;  // lends the websocket an executor; never run
  OneShotServer server([&](Socket conn, const Context& ctx) -> std::string {
    websocket::stream<WebsocketLayer> ws(std::move(conn), ctx, io);
    boost::system::error_code ec;
    ws.accept(ec);
    if (ec) return "accept: " + ws.next_layer().ErrorOf(ec).Text();
    boost::beast::flat_buffer buffer;
    ws.read(buffer, ec);
    if (ec) return "read: " + ws.next_layer().ErrorOf(ec).Text();
    // Answers in the kind of message received, text or binary, which the client checks with
    // got_text().
    ws.text(ws.got_text());
    ws.write(buffer.data(), ec);
    if (ec) return "write: " + ws.next_layer().ErrorOf(ec).Text();
    // The client's close ends the next read.
    ws.read(buffer, ec);
    return ec == websocket::error::closed ? "closed" : "last read: " + ec.message();
  });

  websocket::stream<WebsocketLayer> ws(Dial(server), Context(), io);
  boost::system::error_code ec;
  ws.handshake("local-api", "/v1/stream", ec);
  ASSERT_FALSE(ec) << ws.next_layer().ErrorOf(ec).Text();
  ws.text(true);
  ws.write(boost::asio::buffer(std::string_view("hello")), ec);
  ASSERT_FALSE(ec) << ws.next_layer().ErrorOf(ec).Text();
  boost::beast::flat_buffer buffer;
  ws.read(buffer, ec);
  ASSERT_FALSE(ec) << ws.next_layer().ErrorOf(ec).Text();
  EXPECT_TRUE(ws.got_text());
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "hello");
  // Returns after the closing handshake and teardown. Each side shuts its sending half before it
  // drains the other's, so neither waits for the other to go first.
  ws.close(websocket::close_code::normal, ec);
  EXPECT_FALSE(ec) << ws.next_layer().ErrorOf(ec).Text();
  EXPECT_EQ(server.Result(), "closed");
}

}  // namespace
}  // namespace base
