/*
 * Runs each namespace and name pair through the yes-or-no form and the error form, and expects the
 * same verdict from both.
 */
#include "desktop/internal/qm/session_name_check.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(SessionNameCheckTest, Table) {
  struct Case {
    std::string ns, name;
    bool usable;
  };
  // The failing rows spoil one part at a time, apart from the pair where both are empty, so a
  // check that ignored either part would be noticed.
  const Case cases[] = {
      {"team", "s1", true},
      // A dash inside is an ordinary name; only a leading one reads as a flag.
      {"team-a", "fix-the-bug", true},
      {"", "s1", false},
      {"team", "", false},
      {"", "", false},
      {"-n", "s1", false},
      {"team", "--help", false},
      {"team", "-", false},
      {"team", "s1\n--all", false},
      {"Team.A", "Fix_the.bug", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usableSessionName(c.ns, c.name), c.usable) << c.ns << "/" << c.name;
    base::Expected<> checked = checkSessionName(c.ns, c.name);
    EXPECT_EQ(checked.has_value(), c.usable) << c.ns << "/" << c.name;
    // A refusal has to match the shared error value as well as its text, since callers may test
    // for either.
    if (!checked) {
      EXPECT_TRUE(base::Is(checked.error(), ErrUnusableSessionName));
      EXPECT_EQ(checked.error().Text(), "the session has no usable namespace and name");
    }
  }
}

}  // namespace
}  // namespace qm
