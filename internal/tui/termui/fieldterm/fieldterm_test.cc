/*
 * Checks column terms, column names, word splitting and case mapping against literal strings. The
 * inputs mix ASCII with multi-byte characters and with lone bytes that are not UTF-8, because
 * those bytes must come through unchanged and still count as letters.
 */
#include "internal/tui/termui/fieldterm/fieldterm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qm::fieldterm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SplitFieldValueTest, Table) {
  struct Case {
    std::string term, field, value;
    bool ok;
  };
  const Case cases[] = {
      {"phase:Running", "phase", "Running", true},
      {"a:b:c", "a", "b:c", true},
      {"owner:", "owner", "", true},
      {":x", "", "", false},
      {"plain", "", "", false},
      {"a b:c", "", "", false},
      {"a\tb:c", "", "", false},
      {"caf\xc3\xa9:x", "caf\xc3\xa9", "x", true},
  };
  // Field and value are compared only for a successful split, so the table promises nothing about
  // what a failed one leaves in them.
  for (const Case& c : cases) {
    const FieldValue got = SplitFieldValue(c.term);
    EXPECT_EQ(got.ok, c.ok) << c.term;
    if (c.ok) {
      EXPECT_EQ(got.field, c.field) << c.term;
      EXPECT_EQ(got.value, c.value) << c.term;
    }
  }
}

TEST(IsKnownColumnTest, NameAndTitlesIgnoringCase) {
  // The literal is broken after \x9c because a hex escape takes in every hex digit that follows,
  // and B is one.
  const std::vector<std::string> titles{"PHASE", "DISPLAY NAME", "\xc3\x9c" "BER"};  // ÜBER
  EXPECT_TRUE(IsKnownColumn("name", {}));
  EXPECT_TRUE(IsKnownColumn("NaMe", {}));
  EXPECT_TRUE(IsKnownColumn("phase", titles));
  EXPECT_TRUE(IsKnownColumn("display name", titles));
  EXPECT_TRUE(IsKnownColumn("\xc3\xbc" "ber", titles));  // über
  EXPECT_FALSE(IsKnownColumn("note", titles));
  // An empty name must not match, with titles present or not holding an empty entry.
  EXPECT_FALSE(IsKnownColumn("", titles));
}

TEST(WordsTest, SplitsAtUnicodeWhiteSpace) {
  // A no-break space (U+00A0), an ideographic space (U+3000), tabs and line
  // ends all separate words; runs give no empty words.
  EXPECT_THAT(Words("  a\tb\n\nc\xc2\xa0" "d\xe3\x80\x80" "e  "),
              ElementsAre("a", "b", "c", "d", "e"));
  EXPECT_THAT(Words(""), IsEmpty());
  EXPECT_THAT(Words(" \t "), IsEmpty());
  // A byte that is not UTF-8 is part of its word.
  EXPECT_THAT(Words("x\xff y"), ElementsAre("x\xff", "y"));
}

TEST(CaseTest, LowerUpperDigitsAndFolding) {
  EXPECT_EQ(ToLower("AcceptsInput \xc3\x9c"), "acceptsinput \xc3\xbc");
  EXPECT_EQ(ToUpper("phase"), "PHASE");
  EXPECT_EQ(ToLower("A\xff"), "a\xff");
  EXPECT_TRUE(HasDigit("bg3"));
  EXPECT_TRUE(HasDigit("\xd9\xa3"));  // ARABIC-INDIC DIGIT THREE
  EXPECT_FALSE(HasDigit("running"));
  EXPECT_TRUE(EqualFold("Stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"));
  // Both bytes are invalid UTF-8, yet they differ: decoding each to one common replacement
  // character would wrongly make the strings equal.
  EXPECT_FALSE(EqualFold("a\xff", "a\xfe"));
}

}  // namespace
}  // namespace qm::fieldterm
