// The file relay's test fixture: a relay host over the fake daemon, a way
// to open workstation w1 of ns1, and a raw request sender.
#ifndef DESKTOP_INTERNAL_FILES_RELAY_TEST_UTIL_H_
#define DESKTOP_INTERNAL_FILES_RELAY_TEST_UTIL_H_

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/task_group.h"
#include "desktop/internal/bridge/relaysecurity/relaysecurity.h"
#include "desktop/internal/files/relay.h"
#include "desktop/internal/files/relay_host.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/raw_http.h"

namespace qm::files {

inline constexpr std::string_view pageOrigin = "quarrymint-desktop://app";
inline const std::string mount = "/local/v1/files/ns1/w1";

class FileRelayTest : public ::testing::Test {
 protected:
  // The host is given a callback into this fixture, not a finished config: config() runs when the
  // host asks for one and reads the fixture's members then. The daemon starts first because
  // config() takes its socket path.
  void SetUp() override {
    auto d = qmtest::FakeDaemon::Start();
    ASSERT_TRUE(d) << d.error().Text();
    daemon_ = std::move(*d);
    host_ = std::make_unique<RelayHost>(
        base::Context::Background(),
        [this](const std::string& ns, const std::string& ws) { return config(ns, ws); });
  }
  void TearDown() override {
    // The host stops before the task group closes, since the relay's work runs on tasks_ through
    // Spawn; Wait then keeps the fixture's members alive until that work has ended.
    host_->Stop();
    tasks_.Close();
    tasks_.Wait();
  }

  RelayConfig config(const std::string& ns, const std::string& ws) {
    RelayConfig c;
    c.Namespace = ns;
    c.Workstation = ws;
    c.Socket = daemon_->SocketPath();
    // An empty origin is admitted beside the page's own, so a test of refusal has to name some
    // other origin.
    c.Admit = [](const std::string& origin) { return origin.empty() || origin == pageOrigin; };
    c.Enabled = [this] { return shown_.load(); };
    c.QuoteOrigin = [](std::span<const std::string> v) { return relaysecurity::QuotedOrigin(v); };
    c.Spawn = [this](std::function<void()> fn) { return tasks_.Go(std::move(fn)); };
    // Copied when the config is built, so a test that wants its own dialler sets dial_ before the
    // host asks for the config.
    c.Dial = dial_;
    return c;
  }

  // Opens w1 and remembers where its relay listens.
  void open() {
    auto opened = host_->OpenContext(base::Context::Background(), "ns1", "w1");
    ASSERT_TRUE(opened) << opened.error().Text();
    auto split = qmtest::SplitLoopbackURL(opened->url);
    ASSERT_TRUE(split);
    port_ = split->first;
    ticketPath_ = split->second;
  }

  // Each line in extra must bring its own CRLF, since the blank line that closes the head is
  // appended right after it. open() must have run first, as it fills port_ and ticketPath_.
  base::Expected<qmtest::RawAnswer> send(std::string_view method, std::string_view rest,
                                         std::string_view extra = "", std::string_view body = "") {
    std::string req =
        fmt::format("{} {}{} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}", method, ticketPath_, rest, extra);
    if (!body.empty()) req += fmt::format("Content-Length: {}\r\n", body.size());
    return qmtest::RawExchange(port_, req + "\r\n" + std::string(body));
  }

  std::unique_ptr<qmtest::FakeDaemon> daemon_;
  std::unique_ptr<RelayHost> host_;
  base::TaskGroup tasks_;
  std::atomic<bool> shown_{true};
  DialFunc dial_;
  std::uint16_t port_ = 0;
  std::string ticketPath_;
};

}  // namespace qm::files

#endif  // DESKTOP_INTERNAL_FILES_RELAY_TEST_UTIL_H_
