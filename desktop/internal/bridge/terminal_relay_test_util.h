// The terminal relay's test fixture over real loopback TCP: a scripted
// attach client, raw requests, and Beast's websocket client as the page.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINAL_RELAY_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINAL_RELAY_TEST_UTIL_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/net/beast_stream.h"
#include "base/net/dial.h"
#include "base/net/errors.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/qm/terminal_session.h"
#include "testing/log_capture.h"

namespace qm::bridge {

class TerminalRelayTestPeer {
 public:
  // Takes the App lock for the read; the returned pointer keeps the relay alive even if the app
  // then shows another one.
  static std::shared_ptr<terminalRelay> Shown(App& app) {
    std::lock_guard lock(app.mu_);
    return app.terminalShown_;
  }
};

namespace terminalrelaytest {

using namespace std::chrono_literals;
namespace ws = boost::beast::websocket;
// The fixture allows this origin both on the host and in the relay's options, so a Page that sends
// it is admitted.
inline const std::string kOrigin = "quarrymint-desktop://app";

// An attach client the test scripts: output it hands out, input it
// echoes, and an end.
class FakeChild final : public terminalChild {
 public:
  // Unlike End, this drops output not yet read: Read reports the end at once, and Wait returns
  // without needing a scripted result.
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cond_.notify_all();
  }
  base::Expected<std::size_t> Read(std::span<char> p) override {
    std::unique_lock lock(mu_);
    cond_.wait(lock, [&] { return !out_.empty() || ended_ || closed_; });
    // After End the remaining output is still handed out. With "bye\n" queued, one Read returns 4
    // bytes and the next one ErrEOF.
    if (closed_ || out_.empty()) return base::Fail(base::ErrEOF);
    // Output longer than the caller's buffer stays queued for the next Read.
    const std::size_t n = std::min(p.size(), out_.size());
    std::copy_n(out_.begin(), n, p.begin());
    out_.erase(0, n);
    return n;
  }
  Result Wait() override {
    std::unique_lock lock(mu_);
    cond_.wait(lock, [&] { return ended_ || closed_; });
    // Holds the result given to End, or a default Result if the child was only closed.
    return res_;
  }
  base::Expected<std::size_t> Write(std::string_view p) override {
    std::lock_guard lock(mu_);
    // This failure is what makes pageToChild report that the child refused input.
    if (ended_ || closed_) return base::Fail(base::Error("the pane's attach has ended"));
    out_ += p;  // echo
    cond_.notify_all();
    return p.size();
  }
  void Say(std::string text) {
    std::lock_guard lock(mu_);
    out_ += text;
    cond_.notify_all();
  }
  void End(Result r) {
    std::lock_guard lock(mu_);
    // Result and flag change under one lock, so a woken Wait can't see the end without its result.
    res_ = std::move(r);
    ended_ = true;
    cond_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cond_;
  std::string out_;
  bool ended_ = false;
  bool closed_ = false;
  Result res_;
};

struct Target {
  std::string host;
  std::uint16_t port = 0;
  std::string path;  // "/" + ticket
};

inline Target Parse(const std::string& url) {
  // ws://127.0.0.1:<port>/<ticket>
  const std::string rest = url.substr(std::string("ws://").size());
  const std::size_t colon = rest.find(':');
  const std::size_t slash = rest.find('/');
  return {rest.substr(0, colon),
          static_cast<std::uint16_t>(std::stoi(rest.substr(colon + 1, slash - colon - 1))),
          rest.substr(slash)};
}

// The first line of the answer to raw request bytes ("" when none came);
// with a pause, the bytes from split on are sent after it.
inline std::string StatusLine(const Target& t, const std::string& request,
                              std::chrono::nanoseconds pause = 0ns, std::size_t split = 0) {
  auto sock = base::DialTCP(base::Context(), t.host, t.port);
  if (!sock) return "";
  (void)sock->Write(base::Context(), std::string_view(request).substr(0, split));
  // With split 0 nothing is sent before the pause. A pause of 600 ms against a 300 ms lifetime
  // thus connects in time but presents the ticket too late.
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
  (void)sock->Write(base::Context(), std::string_view(request).substr(split));
  std::string got;
  std::array<std::byte, 256> buf;
  while (got.find("\r\n") == std::string::npos) {
    auto n = sock->ReadSome(base::Context(), buf);
    // A close or error ends the reading; whatever came until then is returned, even without a line
    // end.
    if (!n) break;
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return got.substr(0, got.find("\r\n"));
}

// Each origin gets its own header line, so two entries build a request with two Origin headers and
// an empty list one with none. The last line break ends the head.
inline std::string Upgrade(const std::string& path, const std::vector<std::string>& origins,
                           std::string_view version = "13") {
  std::string req = "GET " + path +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: " +
                    std::string(version) + "\r\n";
  for (const std::string& o : origins) req += "Origin: " + o + "\r\n";
  return req + "\r\n";
}

class RelayTest : public ::testing::Test {
 protected:
  RelayTest()
      : t_([](Host& h) {
          h.TerminalsEnabled = true;
          h.TerminalOrigins = {kOrigin};
        }) {}
  void TearDown() override {
    // Closed before the scan, so that lines logged during the shutdown are checked too. No ticket
    // issued in the test may appear in any of them.
    t_.app->Close();
    for (const std::string& ticket : tickets_) {
      for (const std::string& line : log_.Lines()) {
        EXPECT_EQ(line.find(ticket), std::string::npos) << line;
      }
    }
  }

  // Starts a relay whose attach is child (none: the start fails).
  Target Start(std::shared_ptr<FakeChild> child, std::chrono::nanoseconds lifetime = 30s) {
    terminalRelayOptions opts{.lifetime = lifetime, .origins = {kOrigin}};
    // The lambda shares ownership of the child, so the test can go on scripting it while the relay
    // uses it.
    opts.start = [child](const base::Context&) -> base::Expected<std::shared_ptr<terminalChild>> {
      if (!child) return base::Fail("no attach here");
      return child;
    };
    auto open =
        t_.app->startTerminalRelay({"team", "s1"}, "main", false, {.paneID = 3}, std::move(opts));
    // The message is only evaluated when the check fails, so error() isn't called on a success.
    EXPECT_TRUE(open.has_value()) << open.error().Text();
    if (!open) return {};
    EXPECT_EQ(open->paneID, 3);
    Target target = Parse(open->url);
    EXPECT_EQ(target.host, "127.0.0.1");
    // Drops the leading slash, leaving the bare ticket: 16 random bytes written as 32 hex digits.
    tickets_.push_back(target.path.substr(1));
    EXPECT_EQ(tickets_.back().size(), 32u);
    return target;
  }
  // Waits until the pane's phase is phase; the pane state then.
  std::string WaitPhase(const std::string& phase) {
    const std::string want = "\"phase\":\"" + phase + "\"";
    const auto giveUp = std::chrono::steady_clock::now() + kTestWait;
    std::string pane;
    while (std::chrono::steady_clock::now() < giveUp) {
      pane = AppTestPeer::CopyUnderLock(*t_.app).TerminalPane.Text;
      if (pane.find(want) != std::string::npos) return pane;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "phase " << phase << " never came; pane: " << pane;
    return pane;
  }

  // Declared before the app, so it is built first and destroyed last, and is there for the app's
  // whole life.
  qmtest::LogCapture log_;
  TestApp t_;
  std::vector<std::string> tickets_;
};

// A websocket client of Beast, connected to the relay.
struct Page {
  boost::asio::io_context io;
  std::optional<ws::stream<base::WebsocketLayer>> stream;
  boost::system::error_code ec;

  // Dials and upgrades synchronously, leaving any failure in ec. After a failed dial stream is
  // empty, so check ec before using it.
  Page(const Target& t, const std::string& origin) {
    auto sock = base::DialTCP(base::Context(), t.host, t.port);
    if (!sock) {
      ec = boost::asio::error::connection_refused;
      return;
    }
    stream.emplace(std::move(*sock), base::Context(), io);
    // An empty origin sends no Origin header at all, rather than an empty one.
    if (!origin.empty()) {
      stream->set_option(ws::stream_base::decorator(
          [origin](ws::request_type& req) { req.set(boost::beast::http::field::origin, origin); }));
    }
    stream->handshake(t.host, t.path, ec);
    if (!ec) stream->binary(true);
  }
  std::string ReadMessage() {
    boost::beast::flat_buffer buf;
    stream->read(buf, ec);
    // An empty string can also be an empty message; ec tells the two apart. Once the relay has
    // sent a close frame, its code is in stream->reason().
    return ec ? "" : boost::beast::buffers_to_string(buf.data());
  }
};

}  // namespace terminalrelaytest
}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINAL_RELAY_TEST_UTIL_H_
