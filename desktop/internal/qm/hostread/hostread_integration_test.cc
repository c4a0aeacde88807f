/*
 * Runs the host readers on temporary folders and real files. The first test builds its readers
 * once and then switches the home folder under them; the second builds a new reader for each
 * platform or home function it tries.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files/atomic_write.h"
#include "desktop/internal/qm/hostread/hostread.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::hostread {
namespace {

TEST(HostReadTest, ReadersFollowTheHomeFolder) {
  const qmtest::TempDir user;
  const qmtest::TempDir dataA;
  const qmtest::TempDir dataB;
  qmtest::ScopedEnv home("HOME", user.Path());
  std::string current = dataA.Path();
  // Captures by reference, so assigning to current later moves the home folder for readers that
  // already exist.
  const HomeFunc homeFunc = [&] { return current; };

  // The managed block names the config under dataA, which is right only while dataA is the home
  // folder.
  ASSERT_TRUE(base::WriteFileAtomic(user.Join(".ssh/config"),
                                    "# BEGIN quarrymint-managed\nInclude " + dataA.Path() +
                                        "/ssh/config\n# END quarrymint-managed\n"));
  ASSERT_TRUE(
      base::WriteFileAtomic(dataA.Join("telemetry.json"), R"({"on":true,"answered":true})"));

  const auto ssh = SSHConfig(homeFunc);
  const auto usage = UsageSummary(homeFunc);
  EXPECT_EQ(ssh()->State, "installed");
  EXPECT_EQ(ssh()->ConfigPath, user.Join(".ssh/config"));
  EXPECT_EQ(usage(), (telemetry::Settings{.On = true, .Answered = true}));

  current = dataB.Path();
  // The file is unchanged, but its include still points into dataA, so it now counts as stale.
  EXPECT_EQ(ssh()->State, "misplaced");
  EXPECT_TRUE(ssh()->StalePath);
  // dataB has no telemetry.json, which reads as the default settings and not as an error.
  EXPECT_EQ(usage(), telemetry::Settings{});
}

TEST(HostReadTest, DefaultSocketOnEachPlatform) {
  const qmtest::TempDir dir;
  defaultsocket::Env env{
      .GOOS = "darwin", .Socket = dir.Join("docker.sock"), .Plist = dir.Join("job.plist")};
  const std::string data = dir.Join("data");
  // The data folder is never created, so the link points at nothing; together with the existing
  // plist that reads as "stopped".
  ASSERT_EQ(symlink((data + "/docker.sock").c_str(), env.Socket.c_str()), 0);
  ASSERT_TRUE(base::WriteFileAtomic(env.Plist, "x"));

  base::Expected<defaultsocket::Report> mac = DefaultSocket(env, [&] { return data; })();
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->State, "stopped");
  EXPECT_EQ(mac->Target, data + "/docker.sock");

  base::Expected<defaultsocket::Report> noHome = DefaultSocket(env, [] { return ""; })();
  ASSERT_FALSE(noHome);
  EXPECT_EQ(noHome.error().Text(), "no path for the local runtime's Docker socket");

  // A reader keeps its own copy of env, so the change needs a new reader to take effect.
  env.GOOS = "linux";
  base::Expected<defaultsocket::Report> here = DefaultSocket(env, [&] { return data; })();
  ASSERT_TRUE(here);
  EXPECT_EQ(here->State, "unsupported");
  EXPECT_EQ(here->Target, "");
}

}  // namespace
}  // namespace qm::hostread
