/*
 * Checks that overrides of a variable unwind to the exact state before them, with unset and empty
 * kept apart, and that a temporary home restores its variable and removes its folder.
 */
#include "testing/scoped_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "testing/temp_home.h"

namespace qmtest {
namespace {

// Copies the value, so the result outlives later changes to the environment, and maps null to
// nullopt so that unset differs from "".
std::optional<std::string> Get(const char* name) {
  const char* v = getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

constexpr char kVar[] = "QM_TESTING_SCOPED_ENV_PROBE";

TEST(ScopedEnvTest, RestoresWhateverWasThereBefore) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> during;
  };
  const Case cases[] = {
      {"unset, then set", std::nullopt, "value"},
      {"set, then changed", "old", "new"},
      {"set, then unset", "old", std::nullopt},
      {"unset, then unset", std::nullopt, std::nullopt},
      {"set to empty", "old", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This guard sets up the case's starting state and undoes it at the end of the round, so the
    // cases don't affect each other.
    ScopedEnv before(kVar, c.before);
    {
      ScopedEnv during(kVar, c.during);
      EXPECT_EQ(Get(kVar), c.during);
    }
    EXPECT_EQ(Get(kVar), c.before);
  }
  EXPECT_EQ(Get(kVar), std::nullopt);
}

TEST(ScopedEnvTest, NestedScopesUnwindInOrder) {
  {
    ScopedEnv a(kVar, "a");
    {
      ScopedEnv b(kVar, "b");
      EXPECT_EQ(Get(kVar), "b");
    }
    EXPECT_EQ(Get(kVar), "a");
  }
  EXPECT_EQ(Get(kVar), std::nullopt);
}

TEST(TempHomeTest, PointsTheHomeVariableAtItsFolderForItsLifetime) {
  // A known earlier value lets the last checks tell restoring from merely unsetting.
  ScopedEnv outer(kHomeEnv, "/previous/home");
  std::string path;
  {
    TempHome home;
    path = home.Path();
    EXPECT_EQ(Get(kHomeEnv), path);
    EXPECT_EQ(home.Join("desktop.log"), path + "/desktop.log");
    EXPECT_EQ(access(path.c_str(), W_OK), 0);
  }
  EXPECT_EQ(Get(kHomeEnv), "/previous/home");
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace qmtest
