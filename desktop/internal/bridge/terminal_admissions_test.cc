#include "desktop/internal/bridge/terminal_admissions.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/net/dial.h"

namespace qm::bridge {
namespace {

// The relay's ends of socket pairs; the peers stay open.
struct Conns {
  std::vector<std::shared_ptr<base::Socket>> relay;
  std::vector<base::Socket> peers;
  explicit Conns(int n) {
    for (int i = 0; i < n; ++i) {
      auto pair = base::SocketPair();
      EXPECT_TRUE(pair) << pair.error().Text();
      relay.push_back(std::make_shared<base::Socket>(std::move(pair->first)));
      peers.push_back(std::move(pair->second));
    }
  }
};

TEST(TerminalAdmissions, PastTheLimitTheOldestHeadIsLetGo) {
  terminalAdmissions admissions(2);
  Conns c(4);
  admissions.started(c.relay[0]);
  admissions.started(c.relay[1]);
  EXPECT_TRUE(c.relay[0]->Valid());
  admissions.started(c.relay[2]);
  EXPECT_FALSE(c.relay[0]->Valid());
  EXPECT_TRUE(c.relay[1]->Valid());
  admissions.started(c.relay[3]);
  EXPECT_FALSE(c.relay[1]->Valid());
  EXPECT_TRUE(c.relay[2]->Valid());
  EXPECT_TRUE(c.relay[3]->Valid());

  // Only the first presentation spends the ticket; the dropped readers end
  // as well, and settling lets go of the one still open.
  EXPECT_TRUE(admissions.spend());
  EXPECT_FALSE(admissions.spend());
  admissions.ended(c.relay[0], {});
  admissions.ended(c.relay[1], {});
  admissions.ended(c.relay[3], {.spent = true});
  admissions.ended(c.relay[2], {});
  admissions.settle();
  EXPECT_EQ(admissions.winner(), c.relay[3]);
  EXPECT_TRUE(c.relay[3]->Valid());
}

}  // namespace
}  // namespace qm::bridge
