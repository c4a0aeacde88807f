/*
 * These tests pin down how records are read from JSON and written back, using three nested record
 * types, each of which lists its keys in a static field table. Most reading tests go through a
 * helper that reports a failed decode and hands back a default record, while tests of errors or of
 * existing records call the decoding functions directly. Together they fix key matching, null
 * handling, number precision, error wording and the difference between unset and empty. Expected
 * texts are compared byte for byte, so a change in field order or message wording shows up here.
 */
#include "base/json/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace base {
namespace {

using nlohmann::json;

struct Owner {
  std::string Name;
  // Three states matter here: unset is left out when written, while a set false is still written
  // as "controller":false.
  std::optional<bool> Controller;
  bool operator==(const Owner&) const = default;
  static const FieldSet<Owner>& JSONFields();
};

const FieldSet<Owner>& Owner::JSONFields() {
  // Built on the first call and shared by later ones, so the returned reference stays valid.
  static const FieldSet<Owner> fields{
      {"name", &Owner::Name},
      {"controller", &Owner::Controller, kOmitEmpty},
  };
  return fields;
}

struct Meta {
  // Has no kOmitEmpty in the table below, so an empty name is still written, as "name":"".
  std::string Name;
  std::int64_t Generation = 0;
  std::map<std::string, std::string> Labels;
  std::vector<Owner> Owners;
  bool operator==(const Meta&) const = default;
  static const FieldSet<Meta>& JSONFields();
};

const FieldSet<Meta>& Meta::JSONFields() {
  static const FieldSet<Meta> fields{
      {"name", &Meta::Name},
      {"generation", &Meta::Generation, kOmitEmpty},
      {"labels", &Meta::Labels, kOmitEmpty},
      {"owners", &Meta::Owners, kOmitEmpty},
  };
  return fields;
}

// Listed out of alphabetical order, so that the written order shows.
struct Doc {
  std::string Kind;
  Meta Metadata;
  // Holds whatever JSON value the member had, with no field table applied to its contents. A
  // default Doc has null here, which kOmitEmpty leaves out.
  json Spec;
  // Listed without kOmitEmpty, so an empty vector is written as null rather than dropped.
  std::vector<std::string> Tags;
  bool Ready = false;
  std::uint16_t Port = 0;
  double Ratio = 0;
  // The optional separates "not given" from "given but empty": unset is left out, an empty vector
  // inside it is written as [].
  std::optional<std::vector<std::string>> Readers;
  std::optional<std::int64_t> Limit;
  bool operator==(const Doc&) const = default;
  static const FieldSet<Doc>& JSONFields();
};

const FieldSet<Doc>& Doc::JSONFields() {
  static const FieldSet<Doc> fields{
      {"kind", &Doc::Kind, kOmitEmpty},   {"metadata", &Doc::Metadata},
      {"spec", &Doc::Spec, kOmitEmpty},   {"tags", &Doc::Tags},
      {"ready", &Doc::Ready, kOmitEmpty}, {"port", &Doc::Port, kOmitEmpty},
      {"ratio", &Doc::Ratio, kOmitEmpty}, {"readers", &Doc::Readers, kOmitEmpty},
      {"limit", &Doc::Limit, kOmitEmpty},
  };
  return fields;
}

// Failures show the record as its JSON.
void PrintTo(const Doc& doc, std::ostream* os) { *os << EncodeJSON(doc); }

// Uses EXPECT_TRUE because the fatal ASSERT macros only work in functions returning void. After a
// failure the caller goes on with a default Doc, so its own checks then fail too instead of
// reading a missing value.
Doc Decoded(const std::string& text, const DecodeOptions& options = {}) {
  auto doc = DecodeJSON<Doc>(text, options);
  EXPECT_TRUE(doc.has_value()) << text << ": " << doc.error().Text();
  return doc.value_or(Doc{});
}

TEST(RecordTest, DecodesNestedRecords) {
  // The numbers sit on the edges of their types: 9223372036854775807 is the largest int64 and
  // 65535 the largest uint16.
  Doc doc = Decoded(R"({
    "kind": "Workstation",
    "metadata": {"name": "w1", "generation": 9223372036854775807,
                 "labels": {"a": "1"}, "owners": [{"name": "o", "controller": true}, {"name": "p"}]},
    "spec": {"cpu": 2, "nested": [1.5]},
    "tags": ["x", "y"], "ready": true, "port": 65535, "ratio": 0.25,
    "readers": [], "limit": -1
  })");
  EXPECT_EQ(doc.Kind, "Workstation");
  EXPECT_EQ(doc.Metadata.Name, "w1");
  EXPECT_EQ(doc.Metadata.Generation, 9223372036854775807);  // exact, not through a double
  EXPECT_EQ(doc.Metadata.Labels, (std::map<std::string, std::string>{{"a", "1"}}));
  // The second owner has no "controller" key, so its member must stay nullopt and not become
  // false.
  EXPECT_EQ(doc.Metadata.Owners, (std::vector<Owner>{{"o", true}, {"p", std::nullopt}}));
  EXPECT_EQ(doc.Spec, json::parse(R"({"cpu": 2, "nested": [1.5]})"));
  EXPECT_EQ(doc.Tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(doc.Ready);
  EXPECT_EQ(doc.Port, 65535);
  EXPECT_EQ(doc.Ratio, 0.25);
  // An empty array must give a set optional holding an empty vector. An unset optional would
  // compare unequal here.
  EXPECT_EQ(doc.Readers, std::vector<std::string>{});
  EXPECT_EQ(doc.Limit, -1);
}

TEST(RecordTest, KeysMatchIgnoringCase) {
  // Folding has to work at both levels, for the outer "MetaData" as well as the "GENERATION"
  // inside it.
  Doc doc =
      Decoded(R"({"KIND": "Pod", "MetaData": {"Name": "a", "GENERATION": 2}, "Tags": ["t"]})");
  EXPECT_EQ(doc.Kind, "Pod");
  EXPECT_EQ(doc.Metadata.Name, "a");
  EXPECT_EQ(doc.Metadata.Generation, 2);
  EXPECT_EQ(doc.Tags, std::vector<std::string>{"t"});
  // Map keys are data, not field names: they keep their case.
  doc = Decoded(R"({"metadata": {"labels": {"App": "x"}}})");
  EXPECT_EQ(doc.Metadata.Labels, (std::map<std::string, std::string>{{"App", "x"}}));
}

TEST(RecordTest, ExactKeyBeatsCaseVariant) {
  // The variants sort before the exact key, so a first-match scan would pick them.
  for (const char* text : {R"({"metadata": {"NAME": "folded", "Name": "other", "name": "exact"}})",
                           R"({"metadata": {"name": "exact", "nAME": "folded"}})"}) {
    // The exact key is written last in the first text and first in the second, so neither "first
    // one wins" nor "last one wins" in written order would pass both.
    EXPECT_EQ(Decoded(text).Metadata.Name, "exact") << text;
  }
}

TEST(RecordTest, UnknownFields) {
  const char* text =
      R"({"kind": "a", "extra": 1, "metadata": {"other": 2, "owners": [{"name": "o", "x": 3}]}})";
  // By default unknown keys are skipped at each depth. The same text is refused in the first case
  // below.
  EXPECT_EQ(Decoded(text).Kind, "a");

  struct Case {
    const char* text;
    const char* error;
  };
  // The message gives the bare key without its path: "x" inside metadata.owners is reported just
  // as "x". The last case shows that quotes and newlines in a key are escaped again in the
  // message.
  for (const Case& c : std::initializer_list<Case>{
           {text, R"(json: unknown field "extra")"},
           {R"({"metadata": {"other": 2}})", R"(json: unknown field "other")"},
           {R"({"metadata": {"owners": [{"name": "o", "x": 3}]}})", R"(json: unknown field "x")"},
           {R"({"metadata": {}, "say \"hi\"\n": 1})", R"(json: unknown field "say \"hi\"\n")"},
       }) {
    auto doc = DecodeJSON<Doc>(c.text, {.refuse_unknown = true});
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error().Text(), c.error);
  }
  // Case variants are known fields; what a raw member holds is not checked.
  Doc doc = Decoded(R"({"KIND": "a", "spec": {"anything": 1}})", {.refuse_unknown = true});
  EXPECT_EQ(doc.Kind, "a");
  EXPECT_EQ(doc.Spec, json({{"anything", 1}}));
}

TEST(RecordTest, WrongTypesNameTheField) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The path joins keys with dots and leaves out array positions and map keys, so the second
  // owner's controller is metadata.owners.controller. A number is quoted as it was written, while
  // other values are named by kind only. An integer field refuses 2.0 and 1e3 although both are
  // whole, and 9223372036854775808 is one above the int64 maximum. For a wrong element the type
  // named is the element's, as with false in tags.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"metadata": {"generation": "5"}})",
            "json: cannot decode string into field metadata.generation of type int64"},
           {R"({"metadata": {"generation": 2.0}})",
            "json: cannot decode number 2.0 into field metadata.generation of type int64"},
           {R"({"metadata": {"generation": 1e3}})",
            "json: cannot decode number 1e3 into field metadata.generation of type int64"},
           {R"({"metadata": {"generation": 9223372036854775808}})",
            "json: cannot decode number 9223372036854775808 into field metadata.generation of "
            "type int64"},
           {R"({"port": 65536})",
            "json: cannot decode number 65536 into field port of type uint16"},
           {R"({"port": -1})", "json: cannot decode number -1 into field port of type uint16"},
           {R"({"ratio": "0.5"})", "json: cannot decode string into field ratio of type double"},
           {R"({"ready": "true"})", "json: cannot decode string into field ready of type bool"},
           {R"({"ready": 1})", "json: cannot decode number 1 into field ready of type bool"},
           {R"({"kind": 5})", "json: cannot decode number 5 into field kind of type string"},
           {R"({"kind": {}})", "json: cannot decode object into field kind of type string"},
           {R"({"tags": "a"})", "json: cannot decode string into field tags of type array"},
           {R"({"tags": ["a", false]})", "json: cannot decode bool into field tags of type string"},
           {R"({"metadata": []})", "json: cannot decode array into field metadata of type object"},
           {R"({"metadata": {"labels": {"a": 1}}})",
            "json: cannot decode number 1 into field metadata.labels of type string"},
           {R"({"metadata": {"owners": [{"name": "o"}, {"controller": "yes"}]}})",
            "json: cannot decode string into field metadata.owners.controller of type bool"},
           {R"({"limit": true})", "json: cannot decode bool into field limit of type int64"},
           {R"([])", "json: cannot decode array into value of type object"},
       }) {
    auto doc = DecodeJSON<Doc>(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error().Text(), c.error);
  }
}

TEST(RecordTest, NullResetsOnlyOptionalsAndContainers) {
  Doc doc;
  // The fields start with non-default values, so that "left alone" and "reset to the default" give
  // different results.
  doc.Kind = "kept";
  doc.Ready = true;
  doc.Limit = 5;
  doc.Tags = {"gone"};
  doc.Readers = std::vector<std::string>{"gone"};
  doc.Metadata.Name = "kept";
  // DecodeValue writes into an existing record, which is what makes the effect of null visible.
  // Scalars and nested records keep what they had, while optionals and containers are cleared.
  auto decoded = DecodeValue(json::parse(R"({"kind": null, "ready": null, "limit": null,
      "tags": null, "readers": null, "metadata": null, "spec": null})"),
                             doc);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  EXPECT_EQ(doc.Kind, "kept");
  EXPECT_TRUE(doc.Ready);
  EXPECT_EQ(doc.Metadata.Name, "kept");
  EXPECT_EQ(doc.Limit, std::nullopt);
  EXPECT_TRUE(doc.Tags.empty());
  EXPECT_EQ(doc.Readers, std::nullopt);
  EXPECT_TRUE(doc.Spec.is_null());
  // A whole null document changes nothing.
  ASSERT_TRUE(DecodeValue(json(), doc).has_value());
  EXPECT_EQ(doc.Kind, "kept");
}

TEST(RecordTest, RawMembersTakeTheRequestedNumberForm) {
  // Each number tells the forms apart: the first is too large for 64 bits, 1.50 has a trailing
  // zero that only text keeps, and 9007199254740993 is 2^53 + 1, which a double rounds to
  // 9007199254740992.
  const char* text =
      R"({"spec": {"big": 12345678901234567890123, "n": 1.50, "i": 9007199254740993}})";
  EXPECT_EQ(ToJSON(Decoded(text, {.numbers = Numbers::kText}).Spec),
            R"({"big":12345678901234567890123,"i":9007199254740993,"n":1.50})");
  EXPECT_EQ(ToJSON(Decoded(text, {.numbers = Numbers::kFloat}).Spec),
            R"({"big":1.2345678901234568e+22,"i":9007199254740992,"n":1.5})");
  // The default form keeps integers that fit in 64 bits exact and turns the others into doubles.
  EXPECT_EQ(ToJSON(Decoded(text).Spec),
            R"({"big":1.2345678901234568e+22,"i":9007199254740993,"n":1.5})");
  EXPECT_TRUE(Decoded(text).Spec["i"].is_number_unsigned());

  // Typed fields read numbers kept as text exactly.
  auto kept =
      ParseJSON(R"({"metadata": {"generation": 9007199254740993}})", {.numbers = Numbers::kText})
          .value();
  // The typed field must convert from the kept text directly. Going through a double would give
  // 9007199254740992.
  Doc doc;
  ASSERT_TRUE(DecodeValue(kept, doc).has_value());
  EXPECT_EQ(doc.Metadata.Generation, 9007199254740993);
}

TEST(RecordTest, DecodeJSONRefusesWhatParseJSONRefuses) {
  auto trailing = DecodeJSON<Doc>(R"({"kind": "a"} {})");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(Is(trailing.error(), ErrDataAfterDocument));
  // Very deep nesting has to come back as an ordinary error instead of using up the stack.
  EXPECT_FALSE(DecodeJSON<Doc>(std::string(100000, '[')).has_value());
  EXPECT_FALSE(DecodeJSON<Doc>(R"({"kind": "a")").has_value());
}

TEST(RecordTest, EncodeOmitsEmptyFieldsAndKeepsFieldOrder) {
  struct Case {
    Doc doc;
    std::string want;
    // False where encoding drops something that decoding cannot restore.
    bool round_trips = true;
  };
  Doc full;
  full.Kind = "K";
  // The labels are given as b then a but come out as a then b, because std::map sorts its keys.
  // Field order, in contrast, follows the table.
  full.Metadata = {"n", 3, {{"b", "2"}, {"a", "1"}}, {{"o", false}, {"p", std::nullopt}}};
  full.Spec = {{"z", 1}, {"a", nullptr}};
  full.Tags = {"t"};
  full.Ready = true;
  full.Port = 8080;
  full.Ratio = 0.5;
  full.Readers = std::vector<std::string>{"r"};
  // A set optional is not empty even when it holds 0, so "limit":0 is written. A plain field such
  // as Port would be dropped at 0.
  full.Limit = 0;
  Doc set_but_empty;
  set_but_empty.Readers = std::vector<std::string>{};
  // Decoding the result leaves Spec null instead of an empty object, hence no round trip for this
  // case.
  set_but_empty.Spec = json::object();
  for (const Case& c : std::initializer_list<Case>{
           {Doc{}, R"({"metadata":{"name":""},"tags":null})"},
           {full,
            R"({"kind":"K","metadata":{"name":"n","generation":3,"labels":{"a":"1","b":"2"},)"
            R"("owners":[{"name":"o","controller":false},{"name":"p"}]},"spec":{"a":null,"z":1},)"
            R"("tags":["t"],"ready":true,"port":8080,"ratio":0.5,"readers":["r"],"limit":0})"},
           // An empty raw object counts as empty and does not come back.
           {set_but_empty, R"({"metadata":{"name":""},"tags":null,"readers":[]})", false},
       }) {
    std::string text = EncodeJSON(c.doc);
    EXPECT_EQ(text, c.want);
    // The value form holds the same document, and decoding gives the record back.
    EXPECT_EQ(EncodeValue(c.doc), json::parse(text));
    if (c.round_trips) {
      EXPECT_EQ(DecodeJSON<Doc>(text).value(), c.doc);
    }
  }
}

TEST(RecordTest, ContainersOutsideRecords) {
  // The rule for null and [] belongs to the containers, not to record fields: a bare empty vector
  // is null, and wrapping it in an optional makes it [].
  std::vector<std::string> empty;
  EXPECT_EQ(EncodeJSON(empty), "null");
  EXPECT_EQ(EncodeJSON(std::optional(empty)), "[]");
  EXPECT_EQ(EncodeValue(std::optional(empty)), json::array());
  EXPECT_EQ(EncodeJSON(std::optional(std::map<std::string, int>{})), "{}");
  // The empty vector under "b" is written as null too, so the rule also holds for nested values.
  EXPECT_EQ(EncodeJSON(std::map<std::string, std::vector<int>>{{"a", {1}}, {"b", {}}}),
            R"({"a":[1],"b":null})");

  auto owners =
      DecodeJSON<std::vector<Owner>>(R"([{"NAME": "a"}, {"name": "b", "controller": true}])");
  ASSERT_TRUE(owners.has_value()) << owners.error().Text();
  EXPECT_EQ(*owners, (std::vector<Owner>{{"a", std::nullopt}, {"b", true}}));
  using Counts = std::map<std::string, std::int8_t>;
  // An int8 runs from -128 to 127, so -128 is the lowest accepted value and 128 the first one
  // refused.
  auto counts = DecodeJSON<Counts>(R"({"a": 1, "b": -128})");
  ASSERT_TRUE(counts.has_value()) << counts.error().Text();
  EXPECT_EQ(counts->at("b"), -128);
  // With no record field involved the message says "value", and the map key "a" is not mentioned.
  EXPECT_EQ(DecodeJSON<Counts>(R"({"a": 128})").error().Text(),
            "json: cannot decode number 128 into value of type int8");
}

TEST(RecordTest, StringsWithInvalidUTF8AreWrittenValid) {
  // A lone 0xE9 byte is not valid UTF-8. Writing replaces it with U+FFFD instead of failing, and
  // map keys get the same treatment.
  Owner owner{"caf\xe9", std::nullopt};
  std::string text = EncodeJSON(owner);
  EXPECT_EQ(text, "{\"name\":\"caf\uFFFD\"}");
  EXPECT_EQ(EncodeJSON(std::map<std::string, int>{{"\xff", 1}}), "{\"\uFFFD\":1}");
}

}  // namespace
}  // namespace base
