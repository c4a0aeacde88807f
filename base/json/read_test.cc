/*
 * Checks the lenient readers against one shared document whose fields cover each JSON type, plus
 * small documents for numbers kept as text and for mixed arrays. The Find and Get forms are
 * compared on the same keys, so that an absent value shows as nullopt in one and as the empty
 * value in the other.
 */
#include "base/json/read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json/parse.h"

namespace base {
namespace {

using nlohmann::json;

// Parsed once and returned by reference, so every call yields the same address; the pointer
// comparison in EmptyPathReadsTheValueItself depends on that.
const json& Doc() {
  static const json doc = json::parse(R"({
    "spec": {
      "provider": "cloud",
      "replicas": 3,
      "ratio": 2.9,
      "negative": -2.9,
      "huge": 1e300,
      "max": 18446744073709551615,
      "paused": true,
      "label": 7,
      "flag": "true",
      "count": "5",
      "nothing": null,
      "list": [1, 2],
      "map": {"k": "v"}
    },
    "status": "not an object"
  })");
  return doc;
}

TEST(ReadTest, StringsAndBools) {
  EXPECT_EQ(GetString(Doc(), "spec", "provider"), "cloud");
  EXPECT_EQ(GetString(Doc(), "spec", "label"), "");    // a number
  EXPECT_EQ(GetString(Doc(), "spec", "nothing"), "");  // null
  EXPECT_EQ(GetString(Doc(), "spec", "missing"), "");
  EXPECT_EQ(GetString(Doc(), "status", "phase"), "");        // through a string
  EXPECT_EQ(GetString(Doc(), "spec", "provider", "x"), "");  // through a string
  EXPECT_EQ(FindString(Doc(), "spec", "label"), std::nullopt);
  EXPECT_EQ(FindString(Doc(), "status"), "not an object");

  EXPECT_TRUE(GetBool(Doc(), "spec", "paused"));
  EXPECT_FALSE(GetBool(Doc(), "spec", "flag"));  // the text "true"
  EXPECT_EQ(FindBool(Doc(), "spec", "flag"), std::nullopt);
  EXPECT_EQ(FindBool(Doc(), "spec", "paused"), true);
}

// Each key is read four ways. Where a case holds nullopt, the Get form must return 0.
TEST(ReadTest, Numbers) {
  struct Case {
    const char* key;
    std::optional<std::int64_t> int64;
    std::optional<double> number;
  };
  // "max" is 2^64 - 1, too big for int64 yet readable as a double. "count" is a JSON string of
  // digits, which does not count as a number.
  for (const Case& c : std::initializer_list<Case>{
           {"replicas", 3, 3.0},
           {"ratio", 2, 2.9},
           {"negative", -2, -2.9},
           {"huge", std::nullopt, 1e300},
           {"max", std::nullopt, 18446744073709551615.0},
           {"count", std::nullopt, std::nullopt},
           {"paused", std::nullopt, std::nullopt},
           {"nothing", std::nullopt, std::nullopt},
           {"list", std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(FindInt64(Doc(), "spec", c.key), c.int64) << c.key;
    EXPECT_EQ(GetInt64(Doc(), "spec", c.key), c.int64.value_or(0)) << c.key;
    EXPECT_EQ(FindDouble(Doc(), "spec", c.key), c.number) << c.key;
    EXPECT_EQ(GetDouble(Doc(), "spec", c.key), c.number.value_or(0)) << c.key;
  }
}

TEST(ReadTest, NumbersKeptAsText) {
  auto doc = ParseJSON(R"({"big": 9223372036854775807, "frac": 1.50, "over": 1e19})",
                       {.numbers = Numbers::kText})
                 .value();
  // The largest int64 survives only if it is read from its literal, since the nearest double is
  // 2^63, which is out of range.
  EXPECT_EQ(GetInt64(doc, "big"), 9223372036854775807);
  EXPECT_EQ(GetInt64(doc, "frac"), 1);
  EXPECT_EQ(GetDouble(doc, "frac"), 1.5);
  // 1e19 is finite but above int64's limit of about 9.22e18.
  EXPECT_EQ(FindInt64(doc, "over"), std::nullopt);
  // A number kept as text is still a number to the readers, not a string.
  EXPECT_EQ(GetString(doc, "frac"), "");
}

TEST(ReadTest, ObjectsAndArraysOfTheWrongTypeAreEmpty) {
  EXPECT_EQ(GetObject(Doc(), "spec", "map"), json({{"k", "v"}}));
  EXPECT_EQ(GetArray(Doc(), "spec", "list"), json({1, 2}));
  // In turn an array, a string, a null and an absent key; all must give the same empty object.
  for (const char* key : {"list", "provider", "nothing", "missing"}) {
    const json& object = GetObject(Doc(), "spec", key);
    EXPECT_TRUE(object.is_object() && object.empty()) << key;
  }
  for (const char* key : {"map", "provider", "nothing", "missing"}) {
    const json& array = GetArray(Doc(), "spec", key);
    EXPECT_TRUE(array.is_array() && array.empty()) << key;
  }
  // The empty object that stands in for the string "status" can itself be read, so calls nest
  // without a check.
  EXPECT_EQ(GetString(GetObject(Doc(), "status"), "phase"), "");
}

TEST(ReadTest, EmptyPathReadsTheValueItself) {
  EXPECT_EQ(GetString(json("x")), "x");
  EXPECT_EQ(GetInt64(json(4)), 4);
  // Compares addresses, not contents: the result must be the caller's own value.
  EXPECT_EQ(FindValue(Doc()), &Doc());
  // Unlike the typed readers, FindValue tells a null that is present from a missing key.
  EXPECT_EQ(FindValue(Doc(), "spec", "nothing")->is_null(), true);
  EXPECT_EQ(FindValue(Doc(), "spec", "missing"), nullptr);
  std::string key = "spec";
  EXPECT_EQ(GetInt64(Doc(), key, std::string_view("replicas")), 3);
}

TEST(ReadTest, ObjectItemsSkipsWhatIsNotAnObject) {
  auto doc = json::parse(R"({"status": {"conditions": [
      {"type": "Ready"}, "Ready", null, 3, [], {"type": "Synced"}, {}]}})");
  std::vector<std::string> types;
  for (const json& c : ObjectItems(doc, "status", "conditions"))
    types.push_back(GetString(c, "type"));
  // The last entry comes from {}, which is kept as an object although it has no "type".
  EXPECT_EQ(types, (std::vector<std::string>{"Ready", "Synced", ""}));
  EXPECT_TRUE(ObjectItems(doc, "status").empty());
  EXPECT_TRUE(ObjectItems(doc, "missing").empty());
}

}  // namespace
}  // namespace base
