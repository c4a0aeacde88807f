// The host cards of a status read, with the real readers over a temporary
// home folder: the ssh include card everywhere, the default Docker socket
// card only where the platform offers the setting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/files/atomic_write.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/hostread/hostread.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {
namespace {

using ::testing::HasSubstr;

// One platform word and whether the socket card is expected there; goos also becomes the test's
// name suffix.
struct CardsCase {
  std::string goos;
  bool socketCard;
};

// Members are built in the order they are declared, and that order matters: HOME needs the path of
// user_, and PATH needs tool_, so neither directory may move below its environment entry.
class HostCardsTest : public ::testing::TestWithParam<CardsCase> {
 protected:
  const qmtest::TempDir user_;
  qmtest::ScopedEnv userHome_{"HOME", user_.Path()};
  qmtest::FakeTool tool_;
  // getenv returns null when PATH is unset, so empty text takes its place.
  qmtest::ScopedEnv path_{"PATH",
                          tool_.PathPrepended(std::getenv("PATH") ? std::getenv("PATH") : "")};
  const qmtest::TempDir socketDir_;
};

TEST_P(HostCardsTest, StatusReadShowsTheHostCards) {
  // No daemon, and a tool that cannot tell the status: only the host
  // readers have something to say.
  tool_.Default({.err = "no status here\n", .exit_code = 1});
  // The reader's platform word must match the one given to the host below, since both describe the
  // same pretended computer.
  defaultsocket::Env env{.GOOS = GetParam().goos,
                         .Socket = socketDir_.Join("docker.sock"),
                         .Plist = socketDir_.Join("job.plist")};
  TestApp t([&](Host& h) {
    h.GOOS = GetParam().goos;
    h.SSHConfig = hostread::SSHConfig(qm::Home);
    h.DefaultSocket = hostread::DefaultSocket(env, qm::Home);
    h.UsageSummary = hostread::UsageSummary(qm::Home);
  });
  // Written after the App is built, because t.home exists only then, and before the read. The
  // IdentityFile line above the managed block is what makes the include misplaced: ssh keeps the
  // first value it finds for a setting, so earlier lines win.
  ASSERT_TRUE(base::WriteFileAtomic(user_.Join(".ssh/config"),
                                    "IdentityFile ~/.ssh/id\n# BEGIN quarrymint-managed\nInclude " +
                                        t.home.Path() + "/ssh/config\n# END quarrymint-managed\n"));
  ASSERT_TRUE(base::WriteFileAtomic(t.home.Join("ssh/a.conf"), "Host dev1\n"));
  ASSERT_TRUE(base::WriteFileAtomic(t.home.Join("telemetry.json"), R"({"on":true})"));
  // The link points at a foreign socket, so the card must report "on":false. symlink does not
  // check that its target exists.
  ASSERT_EQ(symlink("/elsewhere/docker.sock", env.Socket.c_str()), 0);

  AppTestPeer::ReadStatus(*t.app);
  const State s = AppTestPeer::CopyUnderLock(*t.app);
  EXPECT_TRUE(s.SSHConfig.Known);
  // The include is present in the file, yet being below another directive it does not count as
  // installed.
  EXPECT_FALSE(s.SSHConfig.Installed);
  EXPECT_EQ(s.SSHConfig.State, "misplaced");
  EXPECT_TRUE(s.SSHConfig.Misordered);
  EXPECT_EQ(s.SSHConfig.ConfigPath, user_.Join(".ssh/config"));
  EXPECT_EQ(s.SSHConfig.Detail,
            "The include is below other directives, so another Host rule can win. Re-apply to "
            "fix it.");
  EXPECT_TRUE(s.UsageSummary.Known);
  EXPECT_TRUE(s.UsageSummary.Enabled);

  // The same link is laid on both platforms, so the empty linux card comes from the platform word
  // and not from a lack of anything to read.
  if (GetParam().socketCard) {
    EXPECT_THAT(s.DefaultSocket.Text, HasSubstr(R"("known":true,"on":false,"canChange":true)"));
    EXPECT_THAT(s.DefaultSocket.Text,
                HasSubstr("\"description\":\"Some tools look for Docker only at " + env.Socket));
  } else {
    EXPECT_TRUE(s.DefaultSocket.IsEmpty()) << s.DefaultSocket.Text;
  }
}

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs them unique,
// so a new case needs its own goos.
INSTANTIATE_TEST_SUITE_P(Platforms, HostCardsTest,
                         ::testing::Values(CardsCase{"linux", false}, CardsCase{"darwin", true}),
                         [](const auto& info) { return info.param.goos; });

}  // namespace
}  // namespace qm::bridge
