#include "base/crypto/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(EncodingTest, HexEncodeUsesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexEncode(std::string("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
}

TEST(EncodingTest, Base64UrlEncode) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The RFC 4648 examples without padding, then bytes that land on the two
  // characters that differ from standard base64.
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},
      {"\xff\xff\xfe", "___-"},
      {std::string("\x00\x00\x00", 3), "AAAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64UrlEncode(c.in), c.want) << c.in;
}

TEST(EncodingTest, Base64UrlEncodeOfLargeInputHasNoInnerPadding) {
  // Longer than one internal slice, with a length that needs padding at the end.
  std::string in(3 * (1 << 20) + 4, '\xff');
  std::string out = Base64UrlEncode(in);
  EXPECT_EQ(out.size(), (in.size() * 4 + 2) / 3);
  EXPECT_EQ(out.find_first_not_of('_'), out.size() - 1);
  EXPECT_EQ(out.substr(out.size() - 2), "_w");
}

TEST(EncodingTest, Base64RoundTripsThroughThePaddedForm) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.want) << c.in;
    auto back = Base64Decode(c.want);
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(*back, c.in);
  }
}

TEST(EncodingTest, Base64DecodeRefusesEverythingButTheOneForm) {
  // Unpadded, URL-safe letters, padding inside, too much padding, left-over
  // bits under the padding, blanks and line breaks.
  for (std::string_view text : {"Zg", "Zm8", "-_8=", "Zg==Zg==", "Z===", "====", "Zh==", "Zm9=",
                                "Zm9v\n", " Zm9v", "Zm 9v", "Zm9v====", "Zm9\x80"}) {
    auto got = Base64Decode(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_TRUE(Is(got.error(), ErrBase64)) << text;
  }
}

}  // namespace
}  // namespace base
