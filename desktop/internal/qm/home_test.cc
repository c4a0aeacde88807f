/*
 * Overrides QUARRYMINT_HOME and HOME for one scope at a time and asks for the home folder again,
 * which works because nothing is cached. A table covers the choice between the two variables and
 * the cleaning of the path. The second test follows the path into the daemon socket's name, where
 * a difference in spelling would show up as two sockets.
 */
#include "desktop/internal/qm/home.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "desktop/internal/qm/daemon_socket.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm {
namespace {

TEST(HomeTest, FollowsTheEnvironment) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char* name;
    std::optional<std::string> quarrymint_home;
    std::optional<std::string> home;
    std::string want;
  };
  // In "/srv//a/../qm/./" the ".." takes "a" away, leaving "/srv/qm/", whose last "/" is then
  // trimmed. Root stays "/" because trimming stops at one character.
  const Case cases[] = {
      {"absolute setting", "/srv/qm", "/home/u", "/srv/qm"},
      {"relative setting made absolute", "rel/qm", "/home/u", cwd + "/rel/qm"},
      {"empty setting falls back", "", "/home/u", "/home/u/.quarrymint"},
      {"unset falls back", std::nullopt, "/home/u", "/home/u/.quarrymint"},
      {"trailing slash", "/srv/qm/", "/home/u", "/srv/qm"},
      {"dots and doubled slashes", "/srv//a/../qm/./", "/home/u", "/srv/qm"},
      {"root", "/", "/home/u", "/"},
      {"user home with a trailing slash", std::nullopt, "/home//u/", "/home/u/.quarrymint"},
  };
  for (const Case& c : cases) {
    qmtest::ScopedEnv qh("QUARRYMINT_HOME", c.quarrymint_home);
    qmtest::ScopedEnv h("HOME", c.home);
    EXPECT_EQ(Home(), c.want) << c.name;
  }
}

// The moved socket folder's name is a digest of the home path: a home given
// with a trailing "/" must name the same socket as the plain one.
TEST(HomeTest, TrailingSlashNamesTheSameDaemonSocket) {
  qmtest::TempDir runtime;
  qmtest::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.Path());
  // At 125 characters the home alone is longer than a Unix socket address can hold (108 bytes on
  // Linux, 104 on macOS), which forces the move to the runtime folder.
  const std::string home = "/srv/" + std::string(120, 'h');
  std::string plain, slashed;
  {
    qmtest::ScopedEnv qh("QUARRYMINT_HOME", home);
    plain = apiSocket();
  }
  {
    qmtest::ScopedEnv qh("QUARRYMINT_HOME", home + "/");
    slashed = apiSocket();
  }
  // Without this check two equal but unmoved paths would pass, and the digest would go untested.
  EXPECT_TRUE(plain.find("/qmd-") != std::string::npos) << plain;
  EXPECT_EQ(slashed, plain);
}

}  // namespace
}  // namespace qm
