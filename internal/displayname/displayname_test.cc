/*
 * Runs Refusal over a table of names and compares the whole sentence, so a change of wording or
 * limit shows up here.
 */
#include "internal/displayname/displayname.h"

#include <gtest/gtest.h>

namespace qm::displayname {
namespace {

TEST(RefusalTest, Names) {
  const std::string refused =
      "must be at most 64 characters, with no control characters and no leading or trailing "
      "whitespace";
  struct Case {
    std::string name;
    bool ok;
  };
  std::string wide;
  // This makes 64 characters in 128 bytes: a limit counted in bytes would refuse the name, one
  // counted in code points keeps it.
  for (int i = 0; i < 64; ++i) wide += "\u00e9";  // two bytes each, one character
  const Case cases[] = {
      {"", true},
      {"fix the login bug", true},
      {std::string(64, 'a'), true},
      {wide, true},
      {std::string(65, 'a'), false},
      {wide + "a", false},
      {" name", false},
      {"name ", false},
      {"name\u00a0", false},  // Unicode white space counts
      {"a\tb", false},
      {"a\nb", false},
      {"a\u0085b", false},  // a C1 control
      {"a\x7f", false},
      {"bad \xff utf-8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Refusal(c.name), c.ok ? "" : refused) << c.name;
  }
}

}  // namespace
}  // namespace qm::displayname
