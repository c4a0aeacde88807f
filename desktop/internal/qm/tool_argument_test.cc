/*
 * Runs one table of accepted and refused values through SafeToolArgument, covering blanks,
 * non-ASCII text, leading dashes and control characters.
 */
#include "desktop/internal/qm/tool_argument.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(SafeToolArgumentTest, Table) {
  struct Case {
    std::string value;
    bool safe;
  };
  // The row with a NUL gives its length, 3, because a string built from the bare literal would end
  // at "a" and be accepted.
  const Case cases[] = {
      {"build", true},
      {"Build", true},
      {"my.session", true},
      {"req_01HX", true},
      {"fix-the-bug", true},
      {"a-", true},
      {std::string(200, 'x'), true},
      {"sessão", true},
      {"a b", true},
      {"", false},
      {"-", false},
      {"-n", false},
      {"--help", false},
      {"a\nb", false},
      {"a\tb", false},
      {"a\rb", false},
      {std::string("a\0b", 3), false},
      {"a\x1b[2J", false},
      {"a\x7f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeToolArgument(c.value), c.safe) << c.value;
}

}  // namespace
}  // namespace qm
