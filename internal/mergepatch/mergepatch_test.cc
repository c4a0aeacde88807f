/*
 * Runs Apply and Diff over tables of small JSON documents, then Diff over C++ values converted
 * through their to_json. Apply cases are kept as text and parsed when needed, while Diff cases
 * hold ready json values together with the expected patch and ok flag. Each row runs under a
 * SCOPED_TRACE, so a failure names its case. The typed tests go through the template Diff, which
 * converts both sides and hands them to the json overload.
 */
#include "internal/mergepatch/mergepatch.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::mergepatch {
namespace {

using nlohmann::json;

// Parsing throws on malformed text, so a mistyped case fails instead of comparing as null.
json J(const char* text) { return json::parse(text); }

// Kept as text so that the test can parse each input a second time and compare it with the one
// Apply was given.
struct ApplyCase {
  const char* target;
  const char* patch;
  const char* want;
};

// In the first row "a" is erased, and "b" holds 2, which is no object, so it becomes {} before "c"
// is set in it. A null for a key that is not there leaves no trace: patching {} with
// {"a":{"bb":{"ccc":null}}} still creates "a" and "bb", but "bb" stays empty.
TEST(ApplyTest, MergesThePatch) {
  const std::vector<ApplyCase> cases = {
      {R"({"a":1,"b":2})", R"({"a":null,"b":{"c":1}})", R"({"b":{"c":1}})"},
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})"},
      {R"({"a":{"x":1}})", R"({"a":{}})", R"({"a":{"x":1}})"},
      {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
      {R"({"a":null})", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
      {R"({"a":null})", R"({"b":null})", R"({"a":null})"},
      // A target that is not an object merges like an empty one.
      {"null", R"({"a":1,"b":null})", R"({"a":1})"},
      {"[1,2]", R"({"a":"b","c":null})", R"({"a":"b"})"},
      // A patch that is not an object has nothing to merge.
      {R"({"a":1})", "null", R"({"a":1})"},
      {R"({"a":1})", R"(["a"])", R"({"a":1})"},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " + " + c.patch);
    const json target = J(c.target);
    const json patch = J(c.patch);
    EXPECT_EQ(Apply(target, patch), J(c.want));
    // Comparing with a fresh parse shows that Apply worked on its own copy.
    EXPECT_EQ(target, J(c.target));
    EXPECT_EQ(patch, J(c.patch));
  }
}

// Holds json values rather than text because some rows need values that no JSON text can carry.
struct DiffCase {
  const char* name;
  json before;
  json after;
  json patch;  // null: no patch at all
  bool ok;
};

// {"a":{"a":...}} depth levels deep, built without a parse.
json Deep(int depth) {
  // The root is the first level, so the loop starts at 1: Deep(3) adds two children and gives
  // {"a":{"a":{}}}.
  json doc = json::object();
  json* inner = &doc;
  // The assignment returns a reference to the child stored in its parent, so inner steps down into
  // doc itself and not into a copy.
  for (int i = 1; i < depth; ++i) inner = &((*inner)["a"] = json::object());
  return doc;
}

TEST(DiffTest, BuildsThePatchAndChecksIt) {
  // The form json{{"a", x}} builds an object with the single key "a", which lets a row hold NaN,
  // infinity or bytes that are not UTF-8.
  const std::vector<DiffCase> cases = {
      {"removed, nested change and added", J(R"({"a":1,"b":{"x":1,"y":2}})"),
       J(R"({"b":{"x":1,"y":3},"c":true})"), J(R"({"a":null,"b":{"y":3},"c":true})"), true},
      {"equal objects", J(R"({"a":[1,{"b":2}]})"), J(R"({"a":[1,{"b":2}]})"), json::object(), true},
      {"whole and fractional forms of one number are equal", J(R"({"a":1})"), J(R"({"a":1.0})"),
       json::object(), true},
      {"array replaced whole", J(R"({"a":[1,2]})"), J(R"({"a":[1]})"), J(R"({"a":[1]})"), true},
      {"object becomes a scalar", J(R"({"a":{"x":1}})"), J(R"({"a":2})"), J(R"({"a":2})"), true},
      {"scalar becomes an object", J(R"({"a":2})"), J(R"({"a":{"x":1}})"), J(R"({"a":{"x":1}})"),
       true},
      {"nested key removed", J(R"({"b":{"x":1,"y":2}})"), J(R"({"b":{"x":1}})"),
       J(R"({"b":{"y":null}})"), true},
      {"nested object emptied", J(R"({"b":{"x":1}})"), J(R"({"b":{}})"), J(R"({"b":{"x":null}})"),
       true},
      {"empty object added", J("{}"), J(R"({"b":{}})"), J(R"({"b":{}})"), true},
      {"null before is empty", json(), J(R"({"a":1})"), J(R"({"a":1})"), true},
      {"null after is empty", J(R"({"a":1})"), json(), J(R"({"a":null})"), true},
      {"both null", json(), json(), json::object(), true},
      {"unchanged null value", J(R"({"a":null})"), J(R"({"a":null})"), json::object(), true},
      {"value set to null", J(R"({"a":1})"), J(R"({"a":null})"), J(R"({"a":null})"), false},
      {"null value added", J("{}"), J(R"({"a":null})"), J(R"({"a":null})"), false},
      {"nested value set to null", J(R"({"b":{"x":1}})"), J(R"({"b":{"x":null}})"),
       J(R"({"b":{"x":null}})"), false},
      {"null inside a new object", J("{}"), J(R"({"b":{"x":null}})"), J(R"({"b":{"x":null}})"),
       false},
      {"before not an object", J("[1]"), J("{}"), json(), false},
      {"after not an object", J("{}"), J(R"("text")"), json(), false},
      {"string that is not UTF-8", J("{}"), json{{"a", std::string("\xff\xfe")}}, json(), false},
      {"number that is not finite", json{{"a", std::numeric_limits<double>::quiet_NaN()}},
       json{{"a", 1}}, json(), false},
      {"nested infinity", J("{}"), json{{"a", {{"b", std::numeric_limits<double>::infinity()}}}},
       json(), false},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [patch, ok] = Diff(c.before, c.after);
    // A failed Diff comes in two forms. Input that is refused gives a null patch, but a patch that
    // does not reproduce after is still returned: going from {"a":1} to {"a":null} gives
    // {"a":null}, and applying that removes "a" and leaves {}. Numbers compare by value, so 1 and
    // 1.0 need no patch.
    EXPECT_EQ(patch, c.patch);
    EXPECT_EQ(ok, c.ok);
  }
}

// nlohmann's writer and reader would recurse 100,000 times and run off the
// stack; the document is refused first.
TEST(DiffTest, DocumentNestedFarTooDeepIsRefused) {
  const json deep = Deep(100'000);
  const auto [patch, ok] = Diff(json::object(), deep);
  EXPECT_EQ(patch, json());
  EXPECT_FALSE(ok);
}

struct Lifecycle {
  std::string idleTimeout;
  int maxCost = 0;
};
// The generated to_json writes each listed field even at its default, so a field going back to
// false or 0 is sent as a value and not as a removal.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Lifecycle, idleTimeout, maxCost)

struct Spec {
  bool stopped = false;
  Lifecycle lifecycle;
  std::vector<std::string> tags;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Spec, stopped, lifecycle, tags)

struct Unwritable {};
// Declaring this makes json constructible from Unwritable, which the template's constraint asks
// for; the throw then comes during the conversion inside Diff.
[[noreturn]] void to_json(json&, const Unwritable&) { throw std::runtime_error("cannot write"); }

TEST(DiffTest, TypedValuesAreComparedAsTheirJson) {
  Spec before{.stopped = true, .lifecycle = {.idleTimeout = "1h", .maxCost = 5}, .tags = {"a"}};
  Spec after = before;
  after.stopped = false;
  after.lifecycle.maxCost = 7;
  {
    // Only stopped and maxCost differ. The equal idleTimeout and tags stay out of the patch, also
    // inside the nested lifecycle.
    const auto [patch, ok] = Diff(before, after);
    EXPECT_TRUE(ok);
    EXPECT_EQ(patch, J(R"({"stopped":false,"lifecycle":{"maxCost":7}})"));
  }
  {
    // The two sides may have different types. The json side has no lifecycle or tags, so both are
    // added whole, and "extra", which Spec does not have, is removed with a null.
    const auto [patch, ok] = Diff(J(R"({"stopped":true,"extra":1})"), after);
    EXPECT_TRUE(ok);
    EXPECT_EQ(patch, J(R"({"stopped":false,"extra":null,"lifecycle":{"idleTimeout":"1h",
                           "maxCost":7},"tags":["a"]})"));
  }
  {
    const auto [patch, ok] =
        Diff(std::map<std::string, int>{{"a", 1}, {"b", 2}}, std::map<std::string, int>{{"a", 1}});
    EXPECT_TRUE(ok);
    EXPECT_EQ(patch, J(R"({"b":null})"));
  }
  {
    // Vectors convert to JSON arrays, and a merge patch here is only computed between objects.
    const auto [patch, ok] = Diff(std::vector<int>{1}, std::vector<int>{2});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(patch.is_null());
  }
  {
    // The first argument is converted first, so its exception ends the call before the valid Spec
    // is looked at.
    const auto [patch, ok] = Diff(Unwritable{}, before);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(patch.is_null());
  }
}

}  // namespace
}  // namespace qm::mergepatch
