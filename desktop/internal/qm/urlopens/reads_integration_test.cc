// The URL-open reads and the default action against the fake tool: the
// command lines, and what a failing tool gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/urlopens/urlopens.h"
#include "testing/fake_tool/fake_tool.h"

namespace qm::urlopens {
namespace {

using qmtest::FakeTool;
using qmtest::Match;
using Argv = std::vector<std::string>;

// Runs the reads and SetDefault against a fake tool in the fake app's app/bin, checking both the
// arguments sent and what comes back. Each test sets the fake's answers before it calls through
// launcher_. gtest builds a new fixture for every test, so each has its own app, tool and
// launcher.
class URLReadsTest : public ::testing::Test {
 protected:
  // Must stay first: tool_ and launcher_ are initialized from it, and members are built in
  // declaration order.
  testapp::FakeApp app_;
  FakeTool tool_{app_.MakeDir("app/bin")};
  Launcher launcher_ = app_.Launch({"PATH=/usr/bin:/bin"});
};

TEST_F(URLReadsTest, ReadsRunTheirCommands) {
  tool_.On(Match::Exact({"urlopenrules", "history", "--pending", "-o", "json"}),
           {.out = R"([{"id":"r1","workstation":"team/a","url":"https://x.test"}])"});
  // An empty list is a successful read, and the newline after it does no harm.
  tool_.On(Match::Exact({"urlopenrules", "history", "-o", "json"}), {.out = "[]\n"});
  tool_.On(Match::Exact({"get", "urlopenrules", "-o", "json"}),
           {.out = R"([{"metadata":{"name":"default"}}])"});
  const base::Context ctx;
  auto pending = ReadPending(ctx, launcher_);
  ASSERT_TRUE(pending.has_value()) << pending.error().Text();
  EXPECT_EQ((*pending)[0].ID, "r1");
  auto history = ReadHistory(ctx, launcher_);
  ASSERT_TRUE(history.has_value()) << history.error().Text();
  EXPECT_TRUE(history->empty());
  auto sets = ReadRuleSets(ctx, launcher_);
  ASSERT_TRUE(sets.has_value()) << sets.error().Text();
  EXPECT_EQ((*sets)[0].Metadata.Name, "default");
}

TEST_F(URLReadsTest, AFailingToolGivesItsReason) {
  tool_.Default({.err = "the daemon is not running\n", .exit_code = 1});
  auto pending = ReadPending(base::Context(), launcher_);
  ASSERT_FALSE(pending.has_value());
  // The reason is the tool's error output without its final newline.
  EXPECT_EQ(pending.error().Text(), "the daemon is not running");
}

TEST_F(URLReadsTest, SetDefaultRunsOnlyTheThreeActions) {
  tool_.On(Match::Prefix({"urlopenrules", "default"}), {.err = "denied\n", .exit_code = 2});
  auto [r, err] = SetDefault(base::Context(), "queue", launcher_);
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Reason(), "denied");
  // "Open" differs from an accepted word only in case.
  for (const char* bad : {"launch", "", "--help", "Open"}) {
    auto [none, refused] = SetDefault(base::Context(), bad, launcher_);
    ASSERT_TRUE(refused.has_value()) << bad;
    EXPECT_EQ(refused->Text(), "the default action must be open, queue or ignore");
  }
  // Five calls were made but one run is recorded, so the four refused words never started the
  // tool.
  EXPECT_EQ(tool_.InvocationArgs(), (std::vector<Argv>{{"urlopenrules", "default", "queue"}}));
}

}  // namespace
}  // namespace qm::urlopens
