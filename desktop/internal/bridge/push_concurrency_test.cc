// Pushes from many threads at once: whichever documents are dropped as
// stale or unchanged, the page ends with the last state.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/push_test_util.h"

namespace qm::bridge {
namespace {

TEST(PushConcurrencyTest, ConcurrentPushesLeaveThePageWithTheLastState) {
  TestApp t;
  constexpr int kPushers = 8;
  std::vector<std::thread> pushers;
  for (int i = 0; i < kPushers; ++i) {
    pushers.emplace_back([&t, i] {
      AppTestPeer::Edit(*t.app, [i](State& s) { s.ActionError = std::to_string(i); });
      t.app->push();
    });
  }
  for (std::thread& p : pushers) p.join();
  std::vector<std::uint64_t> seen;
  nlohmann::json newest;
  for (const std::string& s : t.host.Scripts()) {
    nlohmann::json doc = pushedDoc(s);
    seen.push_back(doc["delivery"]);
    if (newest.is_null() || doc["delivery"] > newest["delivery"]) newest = doc;
  }
  ASSERT_FALSE(seen.empty());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a delivery was reused";
  // Whatever was dropped, the document the page keeps is the last state.
  EXPECT_EQ(newest["actionError"], AppTestPeer::CopyUnderLock(*t.app).ActionError);
}

}  // namespace
}  // namespace qm::bridge
