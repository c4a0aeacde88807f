// The API relay under many connections at once: idle peers, as many page
// requests as it serves, and a process out of descriptors.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "base/net/dial.h"
#include "base/net/errors.h"
#include "desktop/internal/bridge/apirelay/apirelay_test_util.h"
#include "testing/descriptor_shortage.h"
#include "testing/log_capture.h"

namespace qm::apirelay {
namespace {

using qmtest::Response;
using qmtest::Route;

// A connection waiting in the listener's queue during the shortage must be served, on the same
// socket, once descriptors are free again.
TEST_F(APIRelayTest, ADescriptorShortagePausesAcceptingWithoutEndingIt) {
  if (!qmtest::kDescriptorShortageTestable) GTEST_SKIP() << qmtest::kNoShortageUnderSanitizers;
  daemon_->Serve(Route::Exact("GET", wsObj), Response::Json(200, "{}"));
  qmtest::LogCapture log;
  // The page's socket exists before the shortage; only the relay's accept
  // needs a new descriptor.
  auto page = qmtest::UnconnectedTCP();
  ASSERT_TRUE(page) << page.error().Text();
  {
    // The shortage ends with this scope, before the exchange below, because forwarding needs a
    // further descriptor for the daemon's connection.
    qmtest::DescriptorShortage full(256, qmtest::DescriptorShortage::kFill);
    ASSERT_TRUE(qmtest::ConnectLoopback(*page, port_));
    ASSERT_TRUE(
        log.WaitFor("api relay: out of file descriptors or memory, so new connections "
                    "wait: ",
                    std::chrono::seconds(10)));
  }
  auto a = qmtest::ExchangeOn(std::move(*page),
                              fmt::format("GET {}{} HTTP/1.1\r\n\r\n", ticketPath_, wsObj));
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 200);
  // The shortage must be logged once, however often accepting was retried while it lasted.
  int episodes = 0;
  for (const auto& line : log.Lines())
    episodes += line.find("out of file descriptors") != line.npos;
  EXPECT_EQ(episodes, 1);
  EXPECT_FALSE(log.Contains("stopped accepting"));
}

// 200 idle peers are well over the 64 connections of maxConns, so this fails if a peer without the
// ticket used up one of the page's places.
TEST_F(APIRelayTest, IdlePeersWithoutTheTicketDoNotLockThePageOut) {
  daemon_->Serve(Route::Exact("GET", wsObj), Response::Json(200, "{}"));
  auto idle = qmtest::IdlePeers(port_, 200);
  ASSERT_TRUE(idle) << idle.error().Text();
  auto a = send("GET", wsObj);
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 200);

  // A peer that never sends is let go without an answer.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  base::Defer end(cancel);
  std::array<std::byte, 16> buf;
  // The 30-second context leaves room for the relay's 10-second head timeout, so the read should
  // end because the relay closed, by end of stream or by reset.
  auto n = idle->back().ReadSome(ctx, buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), base::ErrEOF) || n.error().Errno() == ECONNRESET)
      << n.error().Text();
}

// Watch streams do not finish by themselves, so the 64 places stay taken while the extra request
// is made.
TEST_F(APIRelayTest, SixtyFourPageRequestsAreServedAtOnce) {
  const std::string watch = "/apis/" + api::WorkstationsGroupVersion() + "/watch/workstations";
  auto feed = daemon_->ServeWatch(Route::Exact("GET", watch), {});
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  base::Defer end(cancel);
  std::vector<base::Socket> pages;
  for (std::size_t i = 0; i < maxConns; ++i) {
    auto page = base::DialTCP(ctx, "127.0.0.1", port_);
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->Write(ctx, fmt::format("GET {}{} HTTP/1.1\r\n\r\n", ticketPath_, watch)));
    pages.push_back(std::move(*page));
  }
  // Each holds its daemon connection too; only the page's counts.
  EXPECT_TRUE(daemon_->WaitForOpenConnections(maxConns, std::chrono::seconds(20)));
  // This one carries the ticket as well, so it is the limit that turns it away. It ends with no
  // answer at all, not even an error status.
  auto over = send("GET", watch);
  EXPECT_FALSE(over) << over->head;
}

TEST_F(APIRelayTest, ADialWithoutDescriptorsSaysWhy) {
  if (!qmtest::kDescriptorShortageTestable) GTEST_SKIP() << qmtest::kNoShortageUnderSanitizers;
  qmtest::LogCapture log;
  // The relay accepts the page but has no descriptor left for its own dial, so the failure falls
  // in forward rather than in accepting.
  base::Expected<qmtest::RawAnswer> a =
      qmtest::ExchangeLeavingNoDescriptorForADial(port_, fmt::format("GET {}{} HTTP/1.1\r\n\r\n", ticketPath_, wsObj));
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 503);
  // The cause in brackets distinguishes this 503 from the one for a daemon that does not answer.
  EXPECT_THAT(a->body, ::testing::HasSubstr(
                           "This app cannot open another connection just now (Too many open "
                           "files), so nothing was sent; try again in a moment."));
  EXPECT_TRUE(log.Contains("api relay: the daemon's API socket did not answer: "));
}

}  // namespace
}  // namespace qm::apirelay
