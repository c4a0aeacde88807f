/*
 * Checks which entries survive deduplication and in what order, and that lookup agrees with the
 * rule that the last entry wins. The expected lists are compared element by element, so a right
 * value in the wrong place fails too.
 */
#include "base/process/environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

using ::testing::ElementsAreArray;

TEST(DedupEnvTest, LaterEntryWins) {
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"A=1", "B=2", "A=3"}, {"B=2", "A=3"}},
      {{"PATH=/bin", "HOME=/h", "PATH=/tool:/bin", "NO_COLOR=1"},
       {"HOME=/h", "PATH=/tool:/bin", "NO_COLOR=1"}},
      {{"A=1", "A="}, {"A="}},                                 // an empty value still overrides
      {{"A=x=y", "A=z"}, {"A=z"}},                             // the key ends at the first "="
      {{"a=1", "A=2"}, {"a=1", "A=2"}},                        // keys are case-sensitive
      {{"", "JUNK", "A=1", "JUNK"}, {"JUNK", "A=1", "JUNK"}},  // kept as they are
  };
  for (const auto& c : cases) {
    // The input list is printed on failure because the cases have no names.
    EXPECT_THAT(DedupEnv(c.env), ElementsAreArray(c.want)) << ::testing::PrintToString(c.env);
  }
}

TEST(DedupEnvTest, MergeAppendsOverrides) {
  // The first override replaces an inherited key and the second adds a new one; both end up behind
  // HOME, which keeps its place.
  const std::vector<std::string> overrides = {"QUARRYMINT_NO_COLOR=1", "NO_COLOR=1"};
  EXPECT_THAT(MergeEnv({"QUARRYMINT_NO_COLOR=0", "HOME=/h"}, overrides),
              ElementsAreArray({"HOME=/h", "QUARRYMINT_NO_COLOR=1", "NO_COLOR=1"}));
}

TEST(EnvValueTest, ReadsTheLastEntry) {
  // "B" has no "=" and so gives no value, and "AB" guards against matching a key by its prefix.
  const std::vector<std::string> env = {"A=1", "B", "A=2", "AB=3"};
  EXPECT_EQ(EnvValue(env, "A"), "2");
  EXPECT_EQ(EnvValue(env, "AB"), "3");
  EXPECT_EQ(EnvValue(env, "B"), std::nullopt);
  EXPECT_EQ(EnvValue(env, "C"), std::nullopt);
}

}  // namespace
}  // namespace base
