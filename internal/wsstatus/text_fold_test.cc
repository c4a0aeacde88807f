/*
 * Checks both folding functions on ASCII, on the special letters that fold to ASCII, and on bytes
 * that must stay unmatched.
 */
#include "internal/wsstatus/text_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::wsstatus {
namespace {

TEST(TextFoldTest, FoldsEveryLetterWhoseFoldIsAscii) {
  EXPECT_EQ(lowerForMatch("AWS"), "aws");
  // The bytes C4 B0 are U+0130, which lowers to "i" here, though equalFoldASCII rejects it in the
  // "Failed" row below.
  EXPECT_EQ(lowerForMatch("L\xc4\xb0MA"), "lima");
  EXPECT_EQ(lowerForMatch("\xe2\x84\xaa"), "k");
  // The accented capital and the stray FF byte, which is not valid UTF-8, both come through
  // unchanged.
  EXPECT_EQ(lowerForMatch("\xc3\x89t\xff"), "\xc3\x89t\xff");

  struct Case {
    std::string text;
    std::string word;
    bool want;
  };
  const std::vector<Case> cases = {
      {"running", "Running", true},
      {"RUNNING", "Running", true},
      {"Runnin", "Running", false},
      {"Runningg", "Running", false},
      {"", "", true},
      {"", "Stopped", false},
      {"\xc5\xbftopped", "Stopped", true},      // U+017F LONG S
      {"Un\xe2\x84\xaanown", "Unknown", true},  // U+212A KELVIN SIGN
      {"\xe2\x84\xaa", "s", false},
      {"Fa\xc4\xb0led", "Failed", false},  // U+0130 has no simple fold to "i"
      {"St\xc3\xb6pped", "Stopped", false},
      {"Stopped\xff", "Stopped", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalFoldASCII(c.text, c.word), c.want) << c.text << " " << c.word;
  }
}

}  // namespace
}  // namespace qm::wsstatus
