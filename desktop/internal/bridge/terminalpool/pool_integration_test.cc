// The pool over the real attach child of the fake tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "desktop/internal/bridge/terminalpool/pool_test_util.h"
#include "desktop/internal/bridge/terminalpool/terminalpool.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "testing/fake_attach/fake_attach.h"
#include "testing/fake_tool/fake_tool.h"

namespace qm::terminalpool {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeAttach;
using qmtest::FakeAttachReply;
using qmtest::FakeTool;
using qmtest::Match;

// Runs the pool against a scripted tool, so attaches go through the real start path instead of an
// in-memory child. SetUp scripts the tool's "terminal attach" reply and builds the pool on the
// test's launcher and task host. The tests then open panes or record neighbours, and count tool
// invocations to see how many children started.
class PoolToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_.On(Match::Prefix({"terminal", "attach"}), FakeAttachReply(FakeAttach{.greet = "$ "}));
    // Zero durations select WarmFor and ViewedFor, not immediate expiry.
    pool_ = New(
        base::Context(),
        [this](const base::Context& ctx, const TerminalKey& key) {
          return StartTerminalStreamsFenced(ctx, key, {}, launcher_);
        },
        host_.Spawn(), 0ns, 0ns);
  }
  void TearDown() override {
    // Stop goes first: Close waits for the spawned tasks, which could hang while an attach still
    // runs.
    pool_->Stop();
    host_.Close();
  }
  // May return more than want, since a whole read is appended, or less when the client ends first.
  std::string ReadSome(Client& c, std::size_t want) {
    std::string got;
    std::array<char, 256> buf;
    while (got.size() < want) {
      auto n = c.Read(buf);
      if (!n) break;
      got.append(buf.data(), *n);
    }
    return got;
  }

  testapp::FakeApp app_;
  FakeTool tool_{app_.MakeDir("app/bin")};
  Launcher launcher_ = app_.Launch({"PATH=/usr/bin:/bin"});
  qmtest::TaskHost host_;
  // Declared last so it is destroyed first, before the launcher and host its callbacks use.
  std::unique_ptr<Pool> pool_;
};

TEST_F(PoolToolTest, PanesTalkToOneRealChild) {
  auto a = pool_->Open({"team", "build"});
  auto b = pool_->Open({"team", "build"});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ReadSome(**a, 2), "$ ");
  EXPECT_EQ(ReadSome(**b, 2), "$ ");
  ASSERT_TRUE((*b)->Write("echo me").has_value());
  EXPECT_EQ(ReadSome(**b, 7), "echo me");
  EXPECT_EQ(tool_.Invocations().size(), 1u);
}

// A session name the tool could take for an option never reaches it.
TEST_F(PoolToolTest, NamesThatLookLikeOptionsStartNothing) {
  for (const char* name : {"-n", "--help", "-"}) {
    SCOPED_TRACE(name);
    auto c = pool_->Open({"team", name});
    EXPECT_FALSE(c.has_value());
    auto f = pool_->OpenFenced({"team", name}, {.UID = "u", .Origin = "", .WorkstationUID = ""});
    EXPECT_FALSE(f.has_value());
  }
  {
    std::lock_guard lock(host_.appMu);
    // Keep still reports the bad name as waiting; it is refused only when started.
    EXPECT_TRUE(pool_->Keep({"team", "s"}, std::vector<Neighbor>{{{"team", "--help"}, true}}));
  }
  // Called after the lock is released, because the host's spawn takes appMu itself.
  pool_->StartNeighbors();
  EXPECT_TRUE(tool_.Invocations().empty());
}

}  // namespace
}  // namespace qm::terminalpool
