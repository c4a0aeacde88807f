/*
 * Pins down number handling from three sides: which texts are taken as a kept literal, what the
 * readers return for native, kept and non-number values, and how a document changes from one form
 * to another. The conversion test parses one text, copies the result and rewrites the copies in
 * place. A fresh parse is the reference for the native form, and the text written by ToJSON for
 * the other two.
 */
#include "base/json/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json/parse.h"
#include "base/json/write.h"

namespace base {
namespace {

using nlohmann::json;

// Needs a literal that MakeNumberText accepts, since the result is unwrapped unchecked.
json Text(const char* literal) { return MakeNumberText(literal).value(); }

TEST(MakeNumberTextTest, TakesExactlyOneLiteral) {
  for (const char* ok :
       {"0", "-0", "17", "-1.50", "1E+2", "2e-3", "123456789012345678901234567890"}) {
    auto v = MakeNumberText(ok);
    ASSERT_TRUE(v.has_value()) << ok;
    EXPECT_TRUE(IsNumberText(*v)) << ok;
    EXPECT_FALSE(v->is_number()) << ok;
    EXPECT_EQ(NumberText(*v), ok);
  }
  // Most of these break the JSON grammar or hold more than a bare number; "1e400" is well formed
  // but exceeds the range of a double.
  for (const char* bad : {"", " 1", "1 ", "+1", "01", "1.", ".5", "1e", "0x10", "1e400", "NaN",
                          "\"1\"", "[1]", "1,2"}) {
    EXPECT_FALSE(MakeNumberText(bad).has_value()) << bad;
  }
}

TEST(NumberTest, ReadingsOfEachKind) {
  const auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    json value;
    std::optional<std::int64_t> int64;
    std::optional<std::uint64_t> uint64;
    std::optional<double> number;
  };
  // The edges matter here: 9223372036854775808 is one above the int64 maximum, so only uint64 and
  // double can read it, and -9223372036854775809 is one below the minimum, leaving only the
  // double. "-0" reads as int64 0 but not as uint64.
  for (const Case& c : std::initializer_list<Case>{
           {json(-3), -3, std::nullopt, -3.0},
           {json(std::uint64_t{18446744073709551615u}), std::nullopt, 18446744073709551615u,
            18446744073709551615.0},
           {json(std::uint64_t(kMax)), kMax, std::uint64_t(kMax), double(kMax)},
           {json(2.0), std::nullopt, std::nullopt, 2.0},
           {Text("2"), 2, 2, 2.0},
           {Text("-0"), 0, std::nullopt, 0.0},
           {Text("2.0"), std::nullopt, std::nullopt, 2.0},
           {Text("1e3"), std::nullopt, std::nullopt, 1000.0},
           {Text("9223372036854775808"), std::nullopt, 9223372036854775808u, 9223372036854775808.0},
           {Text("-9223372036854775809"), std::nullopt, std::nullopt, -9223372036854775809.0},
           {json("2"), std::nullopt, std::nullopt, std::nullopt},
           {json(true), std::nullopt, std::nullopt, std::nullopt},
           {json(), std::nullopt, std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(ExactInt64(c.value), c.int64) << ToJSON(c.value);
    EXPECT_EQ(ExactUint64(c.value), c.uint64) << ToJSON(c.value);
    EXPECT_EQ(NumberValue(c.value), c.number) << ToJSON(c.value);
    EXPECT_EQ(IsAnyNumber(c.value), c.number.has_value()) << ToJSON(c.value);
  }
}

TEST(NumberTest, NumberTextOfNativeNumbers) {
  EXPECT_EQ(NumberText(json(-5)), "-5");
  EXPECT_EQ(NumberText(json(std::uint64_t{18446744073709551615u})), "18446744073709551615");
  EXPECT_EQ(NumberText(json(0.1)), "0.1");
  EXPECT_EQ(NumberText(json(std::numeric_limits<double>::infinity())), std::nullopt);
  EXPECT_EQ(NumberText(json("5")), std::nullopt);
  // A binary value that is not ours is not a number.
  EXPECT_EQ(NumberText(json::binary({'1'})), std::nullopt);
  // The byte is a valid number literal, so only the subtype can tell this value from a number kept
  // as text.
  EXPECT_EQ(NumberText(json::binary({'1'}, 7)), std::nullopt);
}

TEST(ConvertNumbersTest, ConvertsEveryNumberInside) {
  const char* text = R"({"a":[1.50,-0,12345678901234567890],"b":{"c":9007199254740993},"d":"7"})";
  auto kept = ParseJSON(text, {.numbers = Numbers::kText}).value();

  json native = kept;
  ConvertNumbers(native, Numbers::kNative);
  EXPECT_EQ(native, ParseJSON(text).value());
  // nlohmann compares numbers of different kinds by value, so the equality above would also hold
  // for a double; this checks that the integer stayed exact.
  EXPECT_TRUE(native["a"][2].is_number_unsigned());

  // 9007199254740993 is 2^53 + 1, which no double holds, so it becomes 9007199254740992. The
  // 20-digit number lies beyond int64 and keeps its exponent form.
  json floats = kept;
  ConvertNumbers(floats, Numbers::kFloat);
  EXPECT_EQ(ToJSON(floats),
            R"({"a":[1.5,0,1.2345678901234567e+19],"b":{"c":9007199254740992},"d":"7"})");

  // Starts from the native copy, where the spelling is already lost: "1.50" comes back as 1.5 and
  // "-0" as 0.
  json back = native;
  ConvertNumbers(back, Numbers::kText);
  EXPECT_EQ(ToJSON(back),
            R"({"a":[1.5,0,12345678901234567890],"b":{"c":9007199254740993},"d":"7"})");
  EXPECT_TRUE(IsNumberText(back["b"]["c"]));
}

}  // namespace
}  // namespace base
