#include <gtest/gtest.h>

#include "desktop/internal/qm/default_socket.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/local_enable.h"
#include "testing/fake_tool/fake_tool.h"

namespace qm {
namespace {

using Args = std::vector<std::string>;
using qmtest::Match;

TEST(HostCommandsTest, ArgumentsAndAnswers) {
  testapp::FakeApp app;
  qmtest::FakeTool tool(app.MakeDir("app/bin"));
  const Launcher launcher = app.Launch({"PATH=/usr/bin:/bin"});
  const base::Context ctx;
  tool.On(Match::Prefix({"nodeinfo"}), {.out = R"({"vmPlatform":"restartPending"})"});

  EXPECT_TRUE(SetDefaultSocket(ctx, true, launcher).OK());
  EXPECT_TRUE(SetDefaultSocket(ctx, false, launcher).OK());
  EXPECT_TRUE(RepairDocker(ctx, launcher).OK());
  EXPECT_TRUE(UseDockerContext(ctx, launcher).OK());
  auto [platform, r] = EnableLocalWorkstations(ctx, launcher);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(platform, "restartPending");

  EXPECT_EQ(tool.InvocationArgs(),
            (std::vector<Args>{{"local-runtime", "default-socket", "enable"},
                               {"local-runtime", "default-socket", "disable"},
                               {"local-runtime", "repair-docker"},
                               {"local-runtime", "use-docker-context"},
                               {"nodeinfo", "enable-local-workstations", "-o", "json"}}));
}

TEST(HostCommandsTest, FailedEnable) {
  testapp::FakeApp app;
  qmtest::FakeTool tool(app.MakeDir("app/bin"));
  const Launcher launcher = app.Launch({"PATH=/usr/bin:/bin"});
  tool.Default({.out = R"({"vmPlatform":"on"})",
                .err = "node enable-local-workstations: feature not available\n",
                .exit_code = 1});
  auto [none, failed] = EnableLocalWorkstations(base::Context(), launcher);
  EXPECT_FALSE(failed.OK());
  EXPECT_EQ(none, "");
  EXPECT_EQ(EnableFailure(failed), "Feature not available.");
}

TEST(HostCommandsTest, UnreadableEnableAnswer) {
  testapp::FakeApp app;
  qmtest::FakeTool tool(app.MakeDir("app/bin"));
  tool.Default({.out = "not json"});
  auto [platform, r] = EnableLocalWorkstations(base::Context(), app.Launch({"PATH=/usr/bin:/bin"}));
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(platform, "");
}

}  // namespace
}  // namespace qm
