// The API relay's test fixture: a relay of a host over the fake daemon,
// opened once per test, and a raw request sender.
#ifndef DESKTOP_INTERNAL_BRIDGE_APIRELAY_APIRELAY_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_APIRELAY_APIRELAY_TEST_UTIL_H_

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/task_group.h"
#include "desktop/internal/bridge/apirelay/apirelay.h"
#include "desktop/internal/bridge/relaysecurity/relaysecurity.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/raw_http.h"

namespace qm::apirelay {

inline constexpr std::string_view pageOrigin = "quarrymint-desktop://app";
inline const std::string wsList = "/apis/" + api::WorkstationsGroupVersion() + "/workstations";
inline const std::string wsObj =
    "/apis/" + api::WorkstationsGroupVersion() + "/namespaces/ns1/workstations/w1";

class APIRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = qmtest::FakeDaemon::Start();
    ASSERT_TRUE(d) << d.error().Text();
    daemon_ = std::move(*d);
    host_ = std::make_unique<Host>(base::Context::Background(), [this] { return config(); });
    auto url = host_->Open();
    ASSERT_TRUE(url) << url.error().Text();
    auto split = qmtest::SplitLoopbackURL(*url);
    ASSERT_TRUE(split);
    port_ = split->first;
    ticketPath_ = split->second;
  }
  void TearDown() override {
    host_->Stop();
    tasks_.Close();
    tasks_.Wait();
  }

  Config config() {
    Config c;
    c.Socket = socket_.empty() ? daemon_->SocketPath() : socket_;
    c.Admit = [](const std::string& origin) { return origin.empty() || origin == pageOrigin; };
    c.QuoteOrigin = [](std::span<const std::string> v) { return relaysecurity::QuotedOrigin(v); };
    c.Gate = [this] { return gate_.load(); };
    c.Spawn = [this](std::function<void()> fn) { return tasks_.Go(std::move(fn)); };
    c.Dial = dial_;
    return c;
  }

  // A request to the relay: the target after the ticket, with headers.
  base::Expected<qmtest::RawAnswer> send(std::string_view method, std::string_view rest,
                                         std::string_view extra = "", std::string_view body = "") {
    std::string req =
        fmt::format("{} {}{} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}", method, ticketPath_, rest, extra);
    if (!body.empty()) req += fmt::format("Content-Length: {}\r\n", body.size());
    req += "\r\n";
    req += body;
    return qmtest::RawExchange(port_, req);
  }

  std::unique_ptr<qmtest::FakeDaemon> daemon_;
  std::unique_ptr<Host> host_;
  base::TaskGroup tasks_;
  std::atomic<bool> gate_{true};
  std::string socket_;
  DialFunc dial_;
  std::uint16_t port_ = 0;
  std::string ticketPath_;
};

}  // namespace qm::apirelay

#endif  // DESKTOP_INTERNAL_BRIDGE_APIRELAY_APIRELAY_TEST_UTIL_H_
