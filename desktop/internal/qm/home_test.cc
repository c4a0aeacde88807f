#include "desktop/internal/qm/home.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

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
  const Case cases[] = {
      {"absolute setting", "/srv/qm", "/home/u", "/srv/qm"},
      {"relative setting made absolute", "rel/qm", "/home/u", cwd + "/rel/qm"},
      {"empty setting falls back", "", "/home/u", "/home/u/.quarrymint"},
      {"unset falls back", std::nullopt, "/home/u", "/home/u/.quarrymint"},
  };
  for (const Case& c : cases) {
    qmtest::ScopedEnv qh("QUARRYMINT_HOME", c.quarrymint_home);
    qmtest::ScopedEnv h("HOME", c.home);
    EXPECT_EQ(Home(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qm
