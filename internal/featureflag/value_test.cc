/*
 * Checks that integers are read exactly from their literal spelling, and that each kind of value
 * answers has_value, equality and the typed readers as its kind demands. Number literals go
 * through the same FromJSON path as document values, so the spelling itself reaches AsInt.
 */
#include "internal/featureflag/value.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json/number.h"

namespace qm::featureflag {
namespace {

Value Number(std::string_view literal) {
  auto n = base::MakeNumberText(literal);
  EXPECT_TRUE(n.has_value()) << literal;
  // A literal that MakeNumberText refuses has already failed the expectation; null then stands in
  // as no value, so the remaining rows still run.
  return Value::FromJSON(n.value_or(nullptr));
}

TEST(ValueTest, AsIntReadsExactDecimals) {
  struct Case {
    std::string literal;
    std::optional<std::int64_t> want;
  };
  // 90071992547409910e-1 has 17 digits but still fits, because its last zero cancels the exponent
  // before the length is checked. 9007199254740991.4 would pass if it were rounded through a
  // double.
  const std::vector<Case> cases = {
      {"0", 0},
      {"-0", 0},
      {"0.000", 0},
      {"0e-5", 0},
      {"42", 42},
      {"-42", -42},
      {"4.2e1", 42},
      {"420e-1", 42},
      {"1E3", 1000},
      {"1e+3", 1000},
      {"9007199254740991", 9007199254740991},
      {"-9007199254740991", -9007199254740991},
      {"90071992547409910e-1", 9007199254740991},
      {"9007199254740992", std::nullopt},
      {"9007199254740991.5", std::nullopt},
      {"9007199254740991.4", std::nullopt},
      {"1.5", std::nullopt},
      {"1e-1", std::nullopt},
      {"1e17", std::nullopt},
      {"1e300", std::nullopt},
      {"1e-300", std::nullopt},
      {"123456789012345678901234567890", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(c.literal).AsInt(), c.want) << c.literal;
  }
}

TEST(ValueTest, KindsAndTexts) {
  EXPECT_FALSE(Value().has_value());
  EXPECT_FALSE(Value::FromJSON(nullptr).has_value());
  EXPECT_TRUE(Value::InvalidString().has_value());
  EXPECT_FALSE(Value::InvalidString().AsString().has_value());
  EXPECT_FALSE(Value::InvalidString().AsBool().has_value());
  EXPECT_NE(Value::InvalidString(), Value());
  EXPECT_TRUE(Value::Bool(true).IsTrue());
  EXPECT_FALSE(Value::String("true").IsTrue());
  EXPECT_EQ(Value::String("a\"b").AsString(), "a\"b");
  EXPECT_FALSE(Value::String("7").AsInt().has_value());
  EXPECT_FALSE(Value::FromJSON(nlohmann::json::array({1})).AsInt().has_value());
  EXPECT_TRUE(Value::FromJSON(nlohmann::json{{"k", {"ok", "\xff"}}}).IsInvalidString());
  // The byte c3 opens a two-byte UTF-8 sequence that never continues; here it sits in a key, not
  // in a value.
  EXPECT_TRUE(Value::FromJSON(nlohmann::json{{"\xc3", 1}}).IsInvalidString());
  EXPECT_EQ(Value::FromJSON(nlohmann::json{{"k", "v"}}).JSON(), R"({"k":"v"})");
}

}  // namespace
}  // namespace qm::featureflag
