/*
 * Runs a small record through encoding and decoding to show that its empty containers are written
 * as [] and {}, while null is still accepted on reading.
 */
#include "base/json/non_null.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/non_null_codec.h"

namespace base {
namespace {

struct Doc {
  NonNullList<std::string> Tags;
  NonNullMap<int> Ports;
  // kOmitEmpty never drops them: a page reads them without a check.
  NonNullList<int> Kept;
  static const FieldSet<Doc>& JSONFields();
};

const FieldSet<Doc>& Doc::JSONFields() {
  // Built on the first call and then shared, so the returned reference stays valid.
  static const FieldSet<Doc> fields{
      {"tags", &Doc::Tags},
      {"ports", &Doc::Ports},
      {"kept", &Doc::Kept, kOmitEmpty},
  };
  return fields;
}

TEST(NonNullTest, EmptyIsWrittenAsArrayAndObject) {
  EXPECT_EQ(EncodeJSON(Doc{}), R"({"tags":[],"ports":{},"kept":[]})");
  // A nlohmann::json object sorts its keys, so "kept" comes first here, while EncodeJSON above
  // follows the field list.
  EXPECT_EQ(EncodeValue(Doc{}).dump(), R"({"kept":[],"ports":{},"tags":[]})");
  Doc d;
  d.Tags = {"a", "b"};
  d.Ports = {{"8080", 1}};
  d.Kept.push_back(3);
  EXPECT_EQ(EncodeJSON(d), R"({"tags":["a","b"],"ports":{"8080":1},"kept":[3]})");
}

TEST(NonNullTest, DecodesLikeThePlainContainers) {
  auto d = DecodeJSON<Doc>(R"({"tags":null,"ports":{"a":2},"kept":[1,2]})");
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_TRUE(d->Tags.empty());
  EXPECT_EQ(d->Ports.at("a"), 2);
  EXPECT_EQ(d->Kept, (std::vector<int>{1, 2}));
  // Null reads as empty, but an object in place of a list is an error.
  EXPECT_FALSE(DecodeJSON<Doc>(R"({"tags":{}})"));
}

}  // namespace
}  // namespace base
