// PortFree and NextFree against real loopback listeners.
#include <gtest/gtest.h>

#include "base/net/listener.h"
#include "desktop/internal/qm/bindings/forwards.h"

namespace qm::bindings {
namespace {

TEST(PortsTest, PortFreeSeesAHeldPort) {
  auto held = base::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(held) << held.error().Text();
  EXPECT_FALSE(PortFree(held->Port()));
  held->Close();
  EXPECT_TRUE(PortFree(held->Port()));
  EXPECT_FALSE(PortFree(0));
  EXPECT_FALSE(PortFree(65536));
}

// want, then a port a binding uses, then the answer: the used port is never
// probed, a held one is passed over.
TEST(PortsTest, NextFreeSkipsUsedAndHeldPorts) {
  auto probe = base::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(probe);
  const std::int64_t free_port = probe->Port();
  probe->Close();
  ASSERT_GT(free_port, 2);

  Binding uses;
  uses.Ports.push_back({22, free_port - 1, true});
  EXPECT_EQ(NextFree(free_port - 2, {uses}, PortFree), free_port);

  auto held = base::ListenTCP("127.0.0.1", static_cast<std::uint16_t>(free_port));
  ASSERT_TRUE(held);
  const std::int64_t next = NextFree(free_port - 2, {uses}, PortFree);
  EXPECT_NE(next, free_port);
  EXPECT_TRUE(next == 0 || next > free_port);
}

}  // namespace
}  // namespace qm::bindings
