/*
 * Pins the built-in flag table and what is derived from it: the rules that tie a declaration's
 * fields to its tier, the copy returned by Declarations(), and the startup subset with its name
 * mapping. Counts, one index and the startup order are written out literally, so adding, removing
 * or moving a flag can require edits here.
 */
#include "internal/featureflag/declarations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qm::featureflag {
namespace {

using ::testing::ElementsAre;

TEST(DeclarationsTest, KeysAreUniqueAndEveryValueSuitsItsType) {
  std::vector<Declaration> decls = Declarations();
  std::set<std::string> keys;
  int rule_tier = 0;
  for (const Declaration& d : decls) {
    // insert answers false in second when the key is already in the set, so a repeated key fails
    // here under its own name.
    EXPECT_TRUE(keys.insert(d.Key).second) << d.Key;
    EXPECT_EQ(d.Type, "bool") << d.Key;
    EXPECT_TRUE(d.Default.AsBool().has_value()) << d.Key;
    EXPECT_TRUE(d.Ceiling.empty()) << d.Key;
    // Only rule-tier flags have an owner to ask about them.
    EXPECT_EQ(d.Owner.empty(), d.Tier == Tier::kStartup) << d.Key;
    EXPECT_EQ(d.Release.empty(), d.Tier == Tier::kStartup) << d.Key;
    if (d.Tier == Tier::kRule) ++rule_tier;
  }
  EXPECT_EQ(decls.size(), 21u);
  // The 15 rule-tier flags and the six startup keys listed below add up to the 21 declarations.
  EXPECT_EQ(rule_tier, 15);
}

TEST(DeclarationsTest, EachCallAnswersAFreshCopy) {
  std::vector<Declaration> first = Declarations();
  first[8].Default = Value::Bool(false);
  EXPECT_EQ(Declarations()[8].Key, "desktop.terminals-route");
  EXPECT_EQ(Declarations()[8].Default, Value::Bool(true));
}

TEST(DeclarationsTest, StartupFlags) {
  StartupFlags startup = startupDeclarations();
  EXPECT_THAT(startup.keys,
              ElementsAre("workflows", "provider.dockertest", "provider.dockertestorigin",
                          "provider.lima", "provider.wsl2", "delivery.cloud-push"));
  EXPECT_EQ(startup.defaults.size(), 6u);
  EXPECT_FALSE(startup.defaults.at("provider.lima"));
  EXPECT_EQ(StartupFlagName("delivery.cloud-push"), "delivery_cloud_push");
}

}  // namespace
}  // namespace qm::featureflag
