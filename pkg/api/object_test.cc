/*
 * Pins the JSON form of Object and the helpers around it by pushing literal documents through the
 * codec and comparing fields or whole output text. Most tests walk a table of cases under
 * SCOPED_TRACE, so a failure names its case. Decoding comes first: what is refused, what is read,
 * and how numbers and oddly shaped spec or status values come through. Encoding, timestamps, deep
 * copies, group and version splitting, bound UIDs and domain names follow. The tests share no
 * state, so they can run in any order.
 */
#include "pkg/api/object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/gotext/rfc3339.h"
#include "base/json/number.h"
#include "base/json/parse.h"
#include "base/json/read.h"
#include "base/json/record.h"
#include "base/json/write.h"
#include "pkg/api/domain.h"
#include "pkg/api/time.h"

namespace qm::api {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Meant for well-formed RFC 3339 literals only: the parse result is unwrapped on the spot, with no
// error path of its own.
base::NanoTime Time(std::string_view text) { return base::ParseRFC3339(text).value(); }

// Expected errors are matched as substrings, so a row can give just the stable start of a message.
// The timestamp row, for instance, stops at "parsing time" and leaves the parser's own detail
// open.
TEST(DecodeObjectTest, OneDocumentOnly) {
  struct Case {
    std::string name;
    std::string data;
    // Empty: the decode succeeds.
    std::string error;
  };
  // Two rules are easy to break here. An error names the field as the table spells it, so "KIND"
  // is reported as kind, and a bad value inside a map is reported under the map itself:
  // {"labels":{"a":1}} blames metadata.labels, not metadata.labels.a.
  const std::vector<Case> cases = {
      {"trailing white space", "{\"kind\":\"Workstation\"} \n\t", ""},
      {"a second object", R"({"kind":"Workstation"} {"kind":"Other"})",
       "invalid json: data after the document"},
      {"a stray letter", R"({"kind":"Workstation"}x)", "invalid json: data after the document"},
      {"malformed", R"({"kind":)", "invalid json"},
      {"empty", "", "invalid json"},
      {"kind not a string", R"({"kind":5})",
       "json: cannot decode number 5 into field kind of type string"},
      {"kind not a string, case variant", R"({"KIND":true})",
       "json: cannot decode bool into field kind of type string"},
      {"not an object", "[1]", "json: cannot decode array into value of type object"},
      {"generation not an integer", R"({"metadata":{"generation":"3"}})",
       "json: cannot decode string into field metadata.generation of type int64"},
      {"labels not a map of strings", R"({"metadata":{"labels":{"a":1}}})",
       "json: cannot decode number 1 into field metadata.labels of type string"},
      {"a timestamp that is no time", R"({"metadata":{"creationTimestamp":"yesterday"}})",
       "json: cannot decode string into field metadata.creationTimestamp of type time: "
       "parsing time"},
      {"an extra top-level key", R"({"kind":"Workstation","extra":{"a":1}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Object o;
    auto decoded = DecodeObject(c.data, &o);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful decode.
      EXPECT_TRUE(decoded.has_value()) << decoded.error().Text();
    } else {
      // Must be an ASSERT, because the next line reads error(), which exists only after a failed
      // decode. It also ends the test, so later rows do not run.
      ASSERT_FALSE(decoded.has_value());
      EXPECT_THAT(decoded.error().Text(), HasSubstr(c.error));
    }
  }
}

// Gives each field a value different from its default, so a key missing from the field tables
// shows up as a failed comparison. "APIVERSION", "Kind" and "Namespace" are spelled unlike the
// written keys to exercise the case-insensitive match.
TEST(DecodeObjectTest, ReadsEveryFieldWithKeysInAnyCase) {
  Object o;
  ASSERT_TRUE(DecodeObject(R"({
    "APIVERSION": "core.example/v1", "Kind": "Group",
    "metadata": {"name": "g", "Namespace": "team", "uid": "u1", "resourceVersion": "42",
                 "generation": 3, "creationTimestamp": "2024-03-01T10:00:00.25Z",
                 "deletionTimestamp": "2024-03-02T10:00:00+02:00",
                 "labels": {"a": "1"}, "annotations": {"b": "2"}, "finalizers": ["f"],
                 "ownerReferences": [{"apiVersion": "v1", "kind": "K", "name": "n", "uid": "o1",
                                      "controller": false, "origin": "hub"}],
                 "origin": "hub", "origins": ["hub", "self"], "originRegistration": 9},
    "spec": {"x": "y"}, "status": {"phase": "Ready"}})",
                           &o)
                  .has_value());
  EXPECT_EQ(o.APIVersion, "core.example/v1");
  EXPECT_EQ(o.Kind, "Group");
  EXPECT_EQ(o.Metadata.Name, "g");
  EXPECT_EQ(o.Metadata.Namespace, "team");
  EXPECT_EQ(o.Metadata.UID, "u1");
  EXPECT_EQ(o.Metadata.ResourceVersion, "42");
  EXPECT_EQ(o.Metadata.Generation, 3);
  EXPECT_EQ(o.Metadata.CreationTimestamp, Time("2024-03-01T10:00:00.25Z"));
  // Offsets are folded into the instant: 10:00 at +02:00 equals 08:00 UTC.
  EXPECT_EQ(o.Metadata.DeletionTimestamp, Time("2024-03-02T08:00:00Z"));
  EXPECT_EQ(o.Metadata.Labels.at("a"), "1");
  EXPECT_EQ(o.Metadata.Annotations.at("b"), "2");
  EXPECT_THAT(o.Metadata.Finalizers, ::testing::ElementsAre("f"));
  // Stops the test before the index below could run past an empty list.
  ASSERT_EQ(o.Metadata.OwnerReferences.size(), 1u);
  // Controller is optional, so this passes only if the flag is present and false; an absent flag
  // would not compare equal to false.
  EXPECT_EQ(o.Metadata.OwnerReferences[0].Controller, false);
  EXPECT_EQ(o.Metadata.OwnerReferences[0].Origin, "hub");
  EXPECT_EQ(o.Metadata.Origin, "hub");
  EXPECT_THAT(o.Metadata.Origins, ::testing::ElementsAre("hub", "self"));
  // Never read from JSON, whatever a document says.
  EXPECT_EQ(o.Metadata.OriginRegistration, 0u);
  EXPECT_EQ(base::GetString(o.Spec, "x"), "y");
  EXPECT_EQ(base::GetString(o.Status, "phase"), "Ready");
}

// Objects are read, edited and written back whole, so every number in spec
// and status must come back exactly as the daemon sent it.
TEST(DecodeObjectTest, NumbersRoundTripExactly) {
  struct Case {
    std::string name;
    std::string kind;
    std::string number;
    // What the object writes back; empty: the number as sent.
    std::string written;
  };
  // Integers keep all their digits for both kinds. A double could not do this: 9007199254740993
  // would come back as 9007199254740992. Fractions depend on the kind: a Workstation keeps the
  // value, so 1.50 is written as 1.5, while a FeatureFlag keeps the text, so 1.50 and 1e3 stay as
  // sent.
  const std::vector<Case> cases = {
      {"twenty digits, beyond uint64", "Workstation", "98765432109876543210", ""},
      {"twenty digits, beyond uint64, as a flag", "FeatureFlag", "98765432109876543210", ""},
      {"2^53 + 1", "Workstation", "9007199254740993", ""},
      {"uint64 max", "Workstation", "18446744073709551615", ""},
      {"int64 min", "Workstation", "-9223372036854775808", ""},
      {"below int64 min", "Workstation", "-9223372036854775809", ""},
      {"zero", "Workstation", "0", ""},
      {"a fraction keeps its value", "Workstation", "1.50", "1.5"},
      {"a fraction as a flag keeps its text", "FeatureFlag", "1.50", ""},
      {"an exponent as a flag keeps its text", "FeatureFlag", "1e3", ""},
      {"an integer as a flag keeps its text", "FeatureFlag", "7", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string written = c.written.empty() ? c.number : c.written;
    // The number goes in at three places, directly in spec, inside an object in a list, and in
    // status, so a conversion that skips nested values or one of the two sections is caught.
    const std::string data = R"({"kind":")" + c.kind + R"(","spec":{"n":)" + c.number +
                             R"(,"list":[{"deep":)" + c.number + R"(}]},"status":{"n":)" +
                             c.number + "}}";
    Object o;
    ASSERT_TRUE(DecodeObject(data, &o).has_value());
    // Differs from the input in two ways besides the number: "metadata":{} appears although none
    // was sent, and "list" comes before "n" because spec keys are written sorted.
    const std::string want = R"({"kind":")" + c.kind +
                             R"(","metadata":{},"spec":{"list":[{"deep":)" + written +
                             R"(}],"n":)" + written + R"(},"status":{"n":)" + written + "}}";
    EXPECT_EQ(base::EncodeJSON(o), want);
    // A copy has to carry the exact number form too, not just an equal value.
    EXPECT_EQ(base::EncodeJSON(DeepCopy(o)), want);
    // Taken apart from a document the decoder owns, leniently and strictly.
    for (const bool strict : {false, true}) {
      // The document holds known keys only, so refusing unknown ones must not change the outcome.
      base::Expected<Object> taken = base::DecodeJSON<Object>(data, {.refuse_unknown = strict});
      ASSERT_TRUE(taken.has_value()) << taken.error().Text();
      EXPECT_EQ(base::EncodeJSON(*taken), want) << (strict ? "strict" : "lenient");
    }
  }
}

// Keeping numbers exact must not turn them into something the typed readers cannot use.
TEST(DecodeObjectTest, IntegersAreIntegersToReaders) {
  Object o;
  ASSERT_TRUE(DecodeObject(R"({"kind":"Workstation","spec":{"big":9007199254740993,"f":2.5}})", &o)
                  .has_value());
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold, so a detour
  // through floating point would fail the next check.
  EXPECT_TRUE(o.Spec["big"].is_number_integer());
  EXPECT_EQ(base::GetInt64(o.Spec, "big"), 9007199254740993);
  EXPECT_EQ(base::GetDouble(o.Spec, "f"), 2.5);

  Object flag;
  ASSERT_TRUE(DecodeObject(R"({"kind":"FeatureFlag","spec":{"v":1.50}})", &flag).has_value());
  // One stored flag value serves both views: its text is still "1.50", while the numeric reader
  // gets 1.5.
  EXPECT_EQ(base::NumberText(flag.Spec["v"]), "1.50");
  EXPECT_EQ(base::GetDouble(flag.Spec, "v"), 1.5);
}

// Rules read spec and status with the lenient readers; whatever the daemon
// sends, a read gives a value or the empty one and never throws.
TEST(DecodeObjectTest, LenientReadsOfSpecAndStatusTakeAnyShape) {
  // The first five shapes are not objects at all. The last two are objects whose members have the
  // wrong type, such as a number for phase or an object where conditions should be a list.
  const std::vector<std::string> shapes = {
      R"("a string")",
      "5",
      "true",
      "[1,2]",
      "null",
      "{}",
      R"({"phase":5,"ready":"yes","count":"x","conditions":[1,"a",{"type":"Ready"}]})",
      R"({"phase":{"deep":1},"ready":[true],"count":1e300,"conditions":{"type":"Ready"}})",
  };
  for (const std::string& shape : shapes) {
    SCOPED_TRACE(shape);
    Object o;
    // A wrong shape in spec or status does not fail the decode, unlike a wrong type in kind or
    // metadata.
    ASSERT_TRUE(
        DecodeObject(R"({"kind":"Workstation","spec":)" + shape + R"(,"status":)" + shape + "}", &o)
            .has_value());
    // A non-object has to end up as null. nlohmann turns null into an object on the first keyed
    // write, but throws when a string, number or array is indexed by key, so the edit at the end
    // of the loop depends on this.
    EXPECT_TRUE(o.Spec.is_null() || o.Spec.is_object());
    EXPECT_TRUE(o.Status.is_null() || o.Status.is_object());
    EXPECT_EQ(base::GetString(o.Status, "phase"), "");
    EXPECT_FALSE(base::GetBool(o.Status, "ready"));
    // Covers a missing count, the string "x", and 1e300, which lies far outside int64; each reads
    // as 0 and is not clamped.
    EXPECT_EQ(base::GetInt64(o.Status, "count"), 0);
    // In [1,"a",{"type":"Ready"}] only the last element is an object, so it is the only one that
    // may be yielded. With no items the body does not run.
    for (const json& c : base::ObjectItems(o.Status, "conditions")) {
      EXPECT_EQ(base::GetString(c, "type"), "Ready");
    }
    // An edit of spec needs no check of its type first.
    EXPECT_NO_THROW(o.Spec["running"] = true);
  }
}

// The number and shape rules must hold when the generic record codec reaches an Object through a
// list, not just when DecodeObject is called directly.
TEST(DecodeObjectTest, ObjectsInsideOtherDocumentsFollowTheSameRules) {
  // Smallest record that nests objects; its single field leads the codec into Object.
  struct Holder {
    std::vector<Object> Items;
    static const base::FieldSet<Holder>& JSONFields() {
      static const base::FieldSet<Holder> fields{{"items", &Holder::Items}};
      return fields;
    }
  };
  auto holder = base::DecodeJSON<Holder>(
      R"({"items":[{"kind":"FeatureFlag","spec":{"v":1.50}},
                   {"kind":"Workstation","spec":{"v":98765432109876543210},"status":"odd"}]})");
  ASSERT_TRUE(holder.has_value());
  ASSERT_EQ(holder->Items.size(), 2u);
  // The two items differ in kind, so the number rule has to be picked per object and not once for
  // the whole document.
  EXPECT_EQ(base::NumberText(holder->Items[0].Spec["v"]), "1.50");
  EXPECT_EQ(base::ToJSON(holder->Items[1].Spec), R"({"v":98765432109876543210})");
  // The string "odd" becomes null for this item alone; the item and its neighbour still decode.
  EXPECT_TRUE(holder->Items[1].Status.is_null());
}

TEST(EncodeObjectTest, WritesKeysInOrderAndLeavesOutEmptyOnes) {
  struct Case {
    std::string name;
    std::function<Object()> build;
    std::string want;
  };
  // The expected text is compared byte for byte, so these rows fix the key order and the spacing
  // as well as the values.
  const std::vector<Case> cases = {
      {"empty object: metadata is always written", [] { return Object{}; }, R"({"metadata":{}})"},
      {"empty spec and status are left out",
       [] {
         Object o;
         // An empty object is not the same as the default null, yet both are left out of the
         // output.
         o.Spec = json::object();
         o.Status = json::object();
         return o;
       },
       R"({"metadata":{}})"},
      {"every field",
       [] {
         Object o;
         o.APIVersion = "core.example/v1";
         o.Kind = "Group";
         o.Metadata.Name = "g";
         o.Metadata.Namespace = "team";
         o.Metadata.UID = "u";
         o.Metadata.ResourceVersion = "7";
         o.Metadata.Generation = 2;
         o.Metadata.CreationTimestamp = Time("2024-03-01T10:00:00.5Z");
         o.Metadata.DeletionTimestamp = Time("2024-03-01T11:00:00Z");
         o.Metadata.Labels = {{"l", "1"}};
         o.Metadata.Annotations = {{"a", "2"}};
         o.Metadata.Finalizers = {"f"};
         // Only Name is set, and the expected text still has apiVersion, kind and uid as empty
         // strings. The unset controller and the empty origin are dropped.
         o.Metadata.OwnerReferences = {{.Name = "owner"}};
         o.Metadata.Origin = "hub";
         // Set on purpose although the expected text has no such key: the registration lives in
         // memory and must not leak into JSON.
         o.Metadata.OriginRegistration = 12;
         o.Metadata.Origins = {"hub"};
         // Inserted as b, a but expected as a, b, since a json object sorts its keys. Metadata
         // keys follow the field order instead.
         o.Spec = {{"b", 1}, {"a", "x"}};
         o.Status = {{"phase", "Ready"}};
         return o;
       },
       R"({"apiVersion":"core.example/v1","kind":"Group","metadata":{"name":"g",)"
       R"("namespace":"team","uid":"u","resourceVersion":"7","generation":2,)"
       R"("creationTimestamp":"2024-03-01T10:00:00.5Z","deletionTimestamp":"2024-03-01T11:00:00Z",)"
       R"("labels":{"l":"1"},"annotations":{"a":"2"},"finalizers":["f"],)"
       R"("ownerReferences":[{"apiVersion":"","kind":"","name":"owner","uid":""}],)"
       R"("origin":"hub","origins":["hub"]},"spec":{"a":"x","b":1},"status":{"phase":"Ready"}})"},
      {"an owner reference writes a controller flag that is set, even false",
       [] {
         Object o;
         o.Metadata.OwnerReferences = {{.APIVersion = "v1",
                                        .Kind = "K",
                                        .Name = "n",
                                        .UID = "u",
                                        .Controller = false,
                                        .Origin = "hub"}};
         return o;
       },
       R"({"metadata":{"ownerReferences":[{"apiVersion":"v1","kind":"K","name":"n","uid":"u",)"
       R"("controller":false,"origin":"hub"}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Object o = c.build();
    EXPECT_EQ(base::EncodeJSON(o), c.want);
    // Checks the second encoding path, which builds a json value instead of text. Such a value
    // sorts its keys, so the expected text is parsed and written again to bring both sides into
    // the same order.
    EXPECT_EQ(base::ToJSON(base::EncodeValue(o)), base::ToJSON(base::ParseJSON(c.want).value()));
  }
}

TEST(TimeTest, NeverSetTimeSurvivesARoundTrip) {
  struct Stamped {
    // A record that is never filled in must hold the same instant that year 1 decodes to, so the
    // default is spelled out.
    base::NanoTime At = kZeroTime;
    static const base::FieldSet<Stamped>& JSONFields() {
      static const base::FieldSet<Stamped> fields{{"at", &Stamped::At}};
      return fields;
    }
  };
  auto zero = base::DecodeJSON<Stamped>(R"({"at":"0001-01-01T00:00:00Z"})");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->At, kZeroTime);
  EXPECT_EQ(base::EncodeJSON(*zero), R"({"at":"0001-01-01T00:00:00Z"})");
  // The field has no omit flag, so an untouched record still writes its timestamp.
  EXPECT_EQ(base::EncodeJSON(Stamped{}), R"({"at":"0001-01-01T00:00:00Z"})");

  // Output is normalised to UTC: 15:30 minus 5:30 gives 10:00, and all nine fractional digits
  // survive.
  auto offset = base::DecodeJSON<Stamped>(R"({"at":"2024-03-01T15:30:00.123456789+05:30"})");
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(base::EncodeJSON(*offset), R"({"at":"2024-03-01T10:00:00.123456789Z"})");

  EXPECT_FALSE(base::DecodeJSON<Stamped>(R"({"at":12})").has_value());
}

TEST(DeepCopyTest, CopyIsIndependentAndKeepsTheRegistration) {
  Object source;
  ASSERT_TRUE(DecodeObject(R"({"kind":"Workstation","metadata":{"name":"w","labels":{"a":"1"},
      "creationTimestamp":"2024-03-01T10:00:00Z",
      "ownerReferences":[{"apiVersion":"v1","kind":"K","name":"n","uid":"u","controller":true}]},
      "spec":{"n":98765432109876543210,"nested":{"x":[1,2]}},"status":{"phase":"Ready"}})",
                           &source)
                  .has_value());
  // Set by hand because decoding leaves it at 0, and a copy made by way of JSON would lose it.
  source.Metadata.OriginRegistration = 77;
  // A reference made by plain copy construction, so it does not depend on the function under test.
  const Object before = source;

  Object copy = DeepCopy(source);
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.Metadata.OriginRegistration, 77u);

  // Each edit targets storage a shallow copy could share: a map entry, a list element, an
  // optional, a nested json array and a json member.
  copy.Metadata.Labels["a"] = "changed";
  copy.Metadata.OwnerReferences[0].Controller = false;
  copy.Metadata.CreationTimestamp = Time("2030-01-01T00:00:00Z");
  copy.Spec["nested"]["x"].push_back(3);
  copy.Status["phase"] = "Stopped";
  EXPECT_EQ(source, before);

  // The cast gives the null a pointer type. A null source yields an empty optional, not a default
  // Object.
  EXPECT_FALSE(DeepCopy(static_cast<const Object*>(nullptr)).has_value());
  std::optional<Object> from_pointer = DeepCopy(&source);
  ASSERT_TRUE(from_pointer.has_value());
  EXPECT_EQ(*from_pointer, source);
}

TEST(DeepCopyTest, MetaCopyIsIndependent) {
  ObjectMeta source;
  source.Labels = {{"a", "1"}};
  source.OwnerReferences = {{.Name = "n", .Controller = true}};
  source.CreationTimestamp = Time("2024-03-01T10:00:00Z");
  source.OriginRegistration = 5;
  const ObjectMeta before = source;

  ObjectMeta copy = DeepCopy(source);
  EXPECT_EQ(copy, source);
  // Two of the edits below write through the optional's contained value instead of replacing it,
  // so shared storage would show up in source.
  copy.Labels["a"] = "2";
  *copy.OwnerReferences[0].Controller = false;
  *copy.CreationTimestamp += std::chrono::hours(1);
  copy.Finalizers.push_back("f");
  EXPECT_EQ(source, before);
}

TEST(GroupVersionTest, ParseAndJoin) {
  struct Case {
    std::string api_version;
    std::string group;
    std::string version;
  };
  // The split is at the first slash: "a/b/c" gives "a" and "b/c". Without a slash the whole text
  // is the version, as in "v1", and either side may be empty.
  const std::vector<Case> cases = {
      {"v1", "", "v1"}, {"a/b/c", "a", "b/c"}, {"core.example/v1", "core.example", "v1"},
      {"", "", ""},     {"/v1", "", "v1"},     {"g/", "g", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api_version);
    auto [group, version] = ParseGroupVersion(c.api_version);
    EXPECT_EQ(group, c.group);
    EXPECT_EQ(version, c.version);

    Object o;
    o.APIVersion = c.api_version;
    o.Kind = "K";
    EXPECT_EQ(o.GVK(), (GroupVersionKind{c.group, c.version, "K"}));
  }
  // An empty group is joined without a slash, so "/v1" parses to the same pair as "v1" but is
  // written back as "v1".
  EXPECT_EQ((GroupVersionKind{"", "v1", "K"}).APIVersion(), "v1");
  EXPECT_EQ((GroupVersionKind{"g", "v1", "K"}).APIVersion(), "g/v1");
  EXPECT_TRUE(GroupVersionKind{}.Empty());
  // A kind alone is enough to make the value non-empty.
  EXPECT_FALSE((GroupVersionKind{"", "", "K"}).Empty());
}

TEST(GrantTargetBoundUIDTest, AnnotationThenFirstOwnerWithUID) {
  // Built from the configured domain, so the rows hold whatever that domain is.
  const std::string key = DomainKey("grant-target-uid");
  struct Case {
    std::string name;
    ObjectMeta meta;
    std::string want;
  };
  // The order is annotation first, then the first owner whose UID is not empty. Empty text counts
  // as absent at both steps, which is how the third row gets past "" twice and arrives at
  // "second".
  const std::vector<Case> cases = {
      {"nothing", {}, ""},
      {"annotation wins",
       {.Annotations = {{key, "ann"}}, .OwnerReferences = {{.UID = "o"}}},
       "ann"},
      {"empty annotation falls through",
       {.Annotations = {{key, ""}}, .OwnerReferences = {{.UID = ""}, {.UID = "second"}}},
       "second"},
      {"an annotation of another domain does not count",
       {.Annotations = {{"other.test/grant-target-uid", "x"}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GrantTargetBoundUID(c.meta), c.want);
  }
}

TEST(DomainTest, GroupsAreNamedAfterTheDomain) {
  const std::string domain(APIGroupDomain());
  ASSERT_FALSE(domain.empty());
  // A slash in the domain would move the point where ParseGroupVersion splits, leaving part of the
  // domain in the version.
  EXPECT_EQ(domain.find('/'), std::string::npos);
  EXPECT_EQ(CoreGroupVersion(), "core." + domain + "/v1");
  EXPECT_EQ(WorkstationsGroupVersion(), "workstations." + domain + "/v1");
}

}  // namespace
}  // namespace qm::api
