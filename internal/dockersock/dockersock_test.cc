#include "internal/dockersock/dockersock.h"

#include <gtest/gtest.h>

#include "internal/sockpath/privatedir/relocation.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::dockersock {
namespace {

TEST(HostSocketPathTest, MovesLongPathsUnderTheRelocationBase) {
  EXPECT_EQ(HostSocketPath("/home/u/.quarrymint", "linux"), "/home/u/.quarrymint/docker.sock");
  // 88 + "/docker.sock" is exactly 100 bytes: kept.
  const std::string edge = "/" + std::string(87, 'h');
  EXPECT_EQ(HostSocketPath(edge, "linux"), edge + "/docker.sock");

  const std::string longHome = "/" + std::string(88, 'h');
  EXPECT_EQ(RelocatedSocketPath(longHome, "/run/user/1"),
            "/run/user/1/qm-210d97943a5d/docker.sock");
  // Bases are judged on the real folders above them; this machine may have none.
  base::Expected<std::string> base = privatedir::RelocationBase();
  if (!base) GTEST_SKIP() << base.error().Text();
  EXPECT_EQ(HostSocketPath(longHome, "linux"), RelocatedSocketPath(longHome, *base));
  // The digest is of the bare home path (SHA-256 of "abc" begins ba7816bf8f01).
  EXPECT_EQ(relocatedTag("abc"), "qm-ba7816bf8f01");
}

TEST(HostSocketPathTest, KeepsTheLongPathWhenNoBaseQualifies) {
  qmtest::ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
  qmtest::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  qmtest::ScopedEnv home("HOME", std::nullopt);
  const std::string longHome = "/" + std::string(120, 'h');
  EXPECT_EQ(HostSocketPath(longHome, "darwin"), longHome + "/docker.sock");
}

}  // namespace
}  // namespace qm::dockersock
