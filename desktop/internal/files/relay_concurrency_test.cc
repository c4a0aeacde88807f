// The file relay under many connections at once.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/internal/files/relay_test_util.h"
#include "testing/descriptor_shortage.h"
#include "testing/log_capture.h"

namespace qm::files {
namespace {

using qmtest::Response;
using qmtest::Route;

// The 200 idle peers are more than three times relayMaxConns (64), so if silent connections kept
// their places the page's GET could not get in. Its 200 shows that they have to give way.
TEST_F(FileRelayTest, IdlePeersWithoutTheTicketDoNotLockThePageOut) {
  qmtest::LogCapture log;
  open();
  daemon_->Serve(Route::Exact("GET", mount + "/fs/a"), Response::Text(200, "a"));
  auto idle = qmtest::IdlePeers(port_, 200);
  ASSERT_TRUE(idle) << idle.error().Text();
  auto a = send("GET", "/fs/a");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 200);

  // The ticket is judged on the request line alone.
  auto wrong =
      qmtest::RawExchange(port_, "GET /0123456789abcdef0123456789abcdef/fs/a HTTP/1.1\r\nA: b\r\n",
                          std::chrono::seconds(5));
  // The head is left open, with no blank line after its one header, so a 403 here shows that the
  // refusal came without waiting for the rest.
  ASSERT_TRUE(wrong) << wrong.error().Text();
  EXPECT_EQ(wrong->status, 403);
  EXPECT_TRUE(log.Contains("file relay: refused a request that did not present the view's ticket"));
}

TEST_F(FileRelayTest, ADialWithoutDescriptorsSaysSoAndNotThatNoDaemonRuns) {
  if (!qmtest::kDescriptorShortageTestable) GTEST_SKIP() << qmtest::kNoShortageUnderSanitizers;
  qmtest::LogCapture log;
  open();
  base::Expected<qmtest::RawAnswer> a =
      qmtest::ExchangeLeavingNoDescriptorForADial(port_, fmt::format("GET {}/fs/a HTTP/1.1\r\n\r\n", ticketPath_));
  ASSERT_TRUE(a) << a.error().Text();
  // A shortage of descriptors in the app is a 503 just like a missing daemon, so the body has to
  // tell the two apart; the log keeps the system's own error text.
  EXPECT_EQ(a->status, 503);
  EXPECT_EQ(a->body,
            "This app cannot open another connection just now (Too many open files), so "
            "this workstation's files cannot be reached. Try again in a moment.");
  EXPECT_TRUE(log.Contains("file relay: the daemon's socket did not answer: "));
  EXPECT_TRUE(log.Contains("Too many open files"));
}

}  // namespace
}  // namespace qm::files
