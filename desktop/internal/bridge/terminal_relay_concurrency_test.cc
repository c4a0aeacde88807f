// The terminal relay while many peers connect at once.
#include <gtest/gtest.h>

#include <vector>

#include "desktop/internal/bridge/terminal_relay_test_util.h"

namespace qm::bridge {
namespace {

using namespace terminalrelaytest;

// The 200 peers send nothing and stay connected, since idle keeps their sockets until the test
// ends. If request heads were read one after another, the page's upgrade would be stuck behind
// them.
TEST_F(RelayTest, IdlePeersDoNotHoldThePagesUpgradeBack) {
  auto child = std::make_shared<FakeChild>();
  const Target t = Start(child);
  WaitPhase("listening");
  std::vector<base::Socket> idle;
  for (int i = 0; i < 200; ++i) {
    auto s = base::DialTCP(base::Context(), t.host, t.port);
    ASSERT_TRUE(s) << s.error().Text();
    idle.push_back(std::move(*s));
  }
  Page page(t, kOrigin);
  ASSERT_FALSE(page.ec) << page.ec.message();
  child->Say("$ ");
  EXPECT_EQ(page.ReadMessage(), "$ ");
}

}  // namespace
}  // namespace qm::bridge
