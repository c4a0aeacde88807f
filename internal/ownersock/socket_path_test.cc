/*
 * Checks how socket paths are named, moved and recognised, and how the refusal error matches.
 * wantDirName works out the folder name independently of movedDirName, and homeFor builds homes
 * whose paths land exactly on or just over the limit. Most cases pass their own base or plain
 * strings; the SocketPath test sets the environment and uses real folders.
 */
#include "internal/ownersock/socket_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "internal/ownersock/untrusted.h"
#include "internal/sockpath/privatedir/test_tree.h"
#include "testing/scoped_env.h"

namespace qm::ownersock {
namespace {

// The moved folder's name, worked out here from its definition.
std::string wantDirName(const std::string& home) {
  // The length of 7 keeps the zero byte, which would otherwise end the literal after "daemon".
  base::Expected<std::string> sum = base::Sha256(std::string("daemon\0", 7) + home);
  EXPECT_TRUE(sum);
  return "qmd-" + base::HexEncode(sum.value_or("")).substr(0, 12);
}

// A home folder whose <home>/<name>.sock is exactly total bytes long.
std::string homeFor(std::size_t total, const std::string& name) {
  const std::string prefix = "/home/";
  // For a total of 100 and "local-ops" this is 100 - 6 - 9 - 6 = 79 letters. The total must cover
  // the fixed parts, as the subtraction is unsigned.
  const std::size_t rest = total - prefix.size() - name.size() - std::string("/.sock").size();
  return prefix + std::string(rest, 'h');
}

TEST(MovedDirNameTest, DependsOnTheHomeExactlyAsGiven) {
  const std::string home = "/home/ann/.quarrymint";
  EXPECT_EQ(movedDirName(home), wantDirName(home));
  EXPECT_EQ(movedDirName(home), movedDirName(std::string(home)));
  // Not cleaned: a trailing slash names another folder.
  EXPECT_EQ(movedDirName(home + "/"), wantDirName(home + "/"));
  EXPECT_NE(movedDirName(home + "/"), movedDirName(home));
}

TEST(MovedSocketPathTest, MovesOnlyPathsOverTheLimit) {
  auto base = [] { return base::Expected<std::string>("/run/user/7"); };
  auto noBase = [] { return base::Expected<std::string>(base::Fail("no base")); };

  const std::string at = homeFor(maxUnixSocketPath, "local-ops");
  ASSERT_EQ((at + "/local-ops.sock").size(), 100u);
  EXPECT_EQ(movedSocketPath(at, "local-ops", base), at + "/local-ops.sock");

  // One byte over the limit is enough to move the socket.
  const std::string over = homeFor(maxUnixSocketPath + 1, "local-ops");
  EXPECT_EQ(movedSocketPath(over, "local-ops", base),
            "/run/user/7/" + wantDirName(over) + "/local-ops.sock");
  // Without a base the path stays long instead of becoming an error.
  EXPECT_EQ(movedSocketPath(over, "local-ops", noBase), over + "/local-ops.sock");
}

TEST(SocketPathTest, KeepsTheLongPathWhenNoBaseIsPrivate) {
  privatedir::TestTree tree;
  // Both candidates must fail: the group can write to the first, and the second is private itself
  // but lies inside a world-writable folder.
  tree.Dir("run", 0775);
  tree.Dir("open", 0777);
  tree.Dir("open/cache", 0700);
  qmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", tree.Path("run"));
  qmtest::ScopedEnv cache("XDG_CACHE_HOME", tree.Path("open/cache"));

  const std::string shortHome = "/home/ann/.quarrymint";
  EXPECT_EQ(SocketPath(shortHome, "local-ops"), shortHome + "/local-ops.sock");
  const std::string longHome = homeFor(120, "local-ops");
  EXPECT_EQ(SocketPath(longHome, "local-ops"), longHome + "/local-ops.sock");
}

TEST(RelocatedDirTest, RecognisesOnlyMovedFolders) {
  struct Case {
    std::string addr;
    std::optional<std::string> dir;
  };
  // The second address shows that a doubled slash is cleaned from the result. The near misses each
  // break one rule: the digit count, the case, the alphabet or the prefix.
  const std::vector<Case> cases = {
      {"/run/user/7/qmd-0123456789ab/api.sock", "/run/user/7/qmd-0123456789ab"},
      {"/run/user/7//qmd-abcdefabcdef/x.sock", "/run/user/7/qmd-abcdefabcdef"},
      {"/home/ann/.quarrymint/api.sock", std::nullopt},
      {"/run/qmd-0123456789a/api.sock", std::nullopt},    // 11 digits
      {"/run/qmd-0123456789abc/api.sock", std::nullopt},  // 13 digits
      {"/run/qmd-0123456789AB/api.sock", std::nullopt},   // upper case
      {"/run/qmd-0123456789ag/api.sock", std::nullopt},
      {"/run/qmx-0123456789ab/api.sock", std::nullopt},
      {"/run/qmd-0123456789ab", std::nullopt},  // the folder itself is no socket in it
      {"api.sock", std::nullopt},
      {"@abstract", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(relocatedDir(c.addr), c.dir) << c.addr;
}

TEST(UntrustedErrorTest, ShowsOneSentenceAndMatchesBothWays) {
  const base::Error cause{"some folder refusal"};
  // Wraps the cause, so the match below has to look through two levels.
  const base::Error reason("judge folder", cause);
  base::Error err = untrustedError(reason);
  EXPECT_EQ(err.Text(), "local daemon server is not owned by the current user");
  EXPECT_TRUE(base::Is(err, ErrUntrusted));
  EXPECT_TRUE(base::Is(err, cause));
  EXPECT_TRUE(base::Is(base::Error("connect", err), ErrUntrusted));
  // Building the refusal leaves the shared sentinel itself unchanged.
  EXPECT_FALSE(base::Is(ErrUntrusted, cause));
}

}  // namespace
}  // namespace qm::ownersock
