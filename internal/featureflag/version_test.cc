/*
 * Checks the ranking of versions in two ways: a sorted list whose members are compared pairwise,
 * and a table of single pairs for suffixes, leading zeros and refused texts. A last test looks at
 * the parsed fields directly, which comparison results alone would not show.
 */
#include "internal/featureflag/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::featureflag {
namespace {

TEST(VersionTest, PreReleasesRankInOrder) {
  // Neighbours differ by one rule each in places where plain text order would go wrong: beta.2
  // precedes beta.11, and 1.2.0 precedes 1.10.0.
  const std::vector<std::string> ordered = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                            "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                                            "1.0.0",        "1.0.1-0",       "1.0.1",
                                            "1.2.0",        "1.10.0",        "2.0.0"};
  // Taking both orders of each pair, and each entry with itself, shows that the sign flips when
  // the sides are swapped and that only an entry and itself compare equal.
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      std::optional<int> c = compareVersion(ordered[i], ordered[j]);
      ASSERT_TRUE(c.has_value()) << ordered[i] << " " << ordered[j];
      EXPECT_EQ(*c < 0, i < j) << ordered[i] << " vs " << ordered[j];
      EXPECT_EQ(*c == 0, i == j) << ordered[i] << " vs " << ordered[j];
    }
  }
}

TEST(VersionTest, Compare) {
  struct Case {
    std::string a;
    std::string b;
    std::optional<int> want;
  };
  // The 22-digit identifier ending in 2 still ranks below 10, so the comparison cannot depend on a
  // fixed integer width. 1000000000.0.0 is refused for its tenth digit, while 999999999.0.0 is the
  // largest major number that parses.
  const std::vector<Case> cases = {
      {"1.0.0-01", "1.0.0-1", 0},
      {"1.0.0-0000000000000000000002", "1.0.0-10", -1},
      {"1.0.0-1", "1.0.0-a", -1},
      {"1.0.0-A", "1.0.0-a", -1},
      {"1.0.0-a-b", "1.0.0-a", 1},
      {"1.0.0-a.b", "1.0.0-a", 1},
      {"001.002.003", "1.2.3", 0},
      {"999999999.0.0", "1.0.0", 1},
      {"1.2.3-c0123456789ab", "1.2.3", 0},
      {"1.2.3-rc.1-c0123456789ab", "1.2.3-rc.1", 0},
      {"1.2.3-c0123456789AB", "1.2.3", -1},  // not a content suffix: a pre-release
      {"1.2.3", "dev", std::nullopt},
      {"dev-1.2.3", "1.2.3", std::nullopt},
      {"1.2.3-dev-c0123456789ab", "1.2.3", std::nullopt},
      {"1000000000.0.0", "1.0.0", std::nullopt},
      {"1.2", "1.2.0", std::nullopt},
      {"1.2.3-", "1.2.3", std::nullopt},
      {"1.2.3-a..b", "1.2.3", std::nullopt},
      {"1.2.3-a.", "1.2.3", std::nullopt},
      {"1.2.3+build", "1.2.3", std::nullopt},
      {" 1.2.3", "1.2.3", std::nullopt},
      {"1.2.3\n", "1.2.3", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
    if (c.want) {
      // Plain negation works because the results are exactly -1, 0 or 1.
      EXPECT_EQ(compareVersion(c.b, c.a), -*c.want) << c.b << " vs " << c.a;
    }
  }
}

TEST(VersionTest, ParseSplitsThePreRelease) {
  std::optional<Version> v = parseVersion("1.22.333-rc.1.x-y");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Major, 1u);
  EXPECT_EQ(v->Minor, 22u);
  EXPECT_EQ(v->Patch, 333u);
  // Only dots separate identifiers, so the hyphen in x-y stays inside one.
  EXPECT_THAT(v->PreRelease, ::testing::ElementsAre("rc", "1", "x-y"));
}

}  // namespace
}  // namespace qm::featureflag
