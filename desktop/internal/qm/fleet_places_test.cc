/*
 * Checks how cloud identity objects become the labels each provider's workstations must carry. One
 * test sends a mixed list through ParseCloudPlaces and checks which identities count, their order
 * and the JSON form; another separates unreadable lists from empty ones. The last calls
 * cloudPlaceOf directly with selectors alone, to pin down when labels are shared and when
 * identities disagree.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/qm/fleet.h"

namespace qm {
namespace {

using Selector = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

// The extraMeta text lands inside metadata right after the name, so it must begin with a comma;
// spec must be a complete JSON object.
std::string identity(std::string name, std::string spec, std::string extraMeta = "") {
  return R"({"metadata":{"name":")" + name + "\"" + extraMeta + R"(},"spec":)" + spec + "}";
}

// Of the eight identities four count. The others drop out because they are being deleted, have a
// provider that isn't listed, have an empty one, or give a number where the provider's name
// belongs.
TEST(ParseCloudPlacesTest, FixedProviderOrderAndIdentityOrder) {
  const std::string out =
      "[" +
      identity("az-1", R"({"provider":"azure","selector":{"matchLabels":{"region":"west"}}})") +
      "," +
      identity("g-low",
               R"({"provider":"gcp","priority":1,"selector":{"matchLabels":{"a":"1","b":"2"}}})") +
      "," +
      identity("g-b", R"({"provider":"gcp","priority":5.9,"selector":{"matchLabels":{"a":"1"}}})") +
      "," +
      identity("g-a", R"({"provider":"gcp","priority":5,"selector":{"matchLabels":{"a":1}}})") +
      "," +
      identity("gone", R"({"provider":"gcp","selector":{}})",
               R"(,"deletionTimestamp":"2030-01-01T00:00:00Z")") +
      "," + identity("other", R"({"provider":"oracle","selector":{"matchLabels":{"x":"y"}}})") +
      "," + identity("none", R"({"provider":"","selector":{"matchLabels":{"x":"y"}}})") + "," +
      identity("typed", R"({"provider":7})") + "]";
  const base::Expected<std::vector<CloudPlace>> parsed = ParseCloudPlaces(out);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  const std::vector<CloudPlace>& places = *parsed;
  // Aws has no identity here, so it gets no entry at all instead of an empty one.
  ASSERT_EQ(places.size(), 2u);

  // Gcp leads although an azure identity comes first in the input.
  EXPECT_EQ(places[0].Provider, "gcp");
  // The selectors a=1 b=2, a=1 and a=1 share only a=1. The deleted identity has an empty selector,
  // which would have left no labels had it counted.
  EXPECT_EQ(places[0].Labels, (Strings{"a=1"})) << "the number 1 selects as the text 1";
  EXPECT_FALSE(places[0].Disagree);
  ASSERT_EQ(places[0].Identities.size(), 3u);
  // Priority 5.9 truncates to 5; equal priorities by name.
  EXPECT_EQ(places[0].Identities[0], (CloudPlaceIdentity{"g-a", {"a=1"}, 5}));
  EXPECT_EQ(places[0].Identities[1], (CloudPlaceIdentity{"g-b", {"a=1"}, 5}));
  // Each identity keeps its full selector, even b=2, which the place as a whole doesn't require.
  EXPECT_EQ(places[0].Identities[2], (CloudPlaceIdentity{"g-low", {"a=1", "b=2"}, 1}));

  EXPECT_EQ(places[1].Provider, "azure");
  EXPECT_EQ(places[1].Labels, (Strings{"region=west"}));

  EXPECT_EQ(base::EncodeJSON(places[1]),
            R"({"provider":"azure","labels":["region=west"],"disagree":false,)"
            R"("identities":[{"name":"az-1","labels":["region=west"],"priority":0}]})");
}

TEST(ParseCloudPlacesTest, UnreadableListIsAnError) {
  for (const char* out : {"", "  ", "{}", "[1]", "nope"}) {
    EXPECT_FALSE(ParseCloudPlaces(out)) << out;
  }
  const base::Expected<std::vector<CloudPlace>> none = ParseCloudPlaces(" []\n");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(CloudPlaceOfTest, CommonLabels) {
  struct Case {
    std::string name;
    std::vector<Selector> selectors;
    Strings labels;
    bool disagree;
  };
  // Empty labels have two meanings, told apart by the flag: selectors with no pair in common
  // disagree, while one empty selector accepts anything and so disagrees with nothing. Key and
  // value count as one pair, so a=1 and a=2 share nothing.
  const std::vector<Case> cases = {
      {"one label in common", {{{"a", "1"}, {"b", "2"}}, {{"a", "1"}}}, {"a=1"}, false},
      {"nothing in common", {{{"a", "1"}}, {{"b", "2"}}}, {}, true},
      {"same key, other value", {{{"a", "1"}}, {{"a", "2"}}}, {}, true},
      {"an identity without selector", {{{"a", "1"}}, {}}, {}, false},
      {"one identity", {{{"b", "2"}, {"a", "1"}}}, {"a=1", "b=2"}, false},
  };
  for (const Case& c : cases) {
    const CloudPlace p = cloudPlaceOf("gcp", c.selectors);
    EXPECT_EQ(p.Provider, "gcp");
    EXPECT_EQ(p.Labels, c.labels) << c.name;
    EXPECT_EQ(p.Disagree, c.disagree) << c.name;
    // Identities are filled in by ParseCloudPlaces, not by cloudPlaceOf.
    EXPECT_TRUE(p.Identities.empty());
  }
}

}  // namespace
}  // namespace qm
