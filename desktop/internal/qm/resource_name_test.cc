/*
 * Runs ValidResourceName over one table of good and bad names, with lengths on both sides of the
 * 253-byte limit.
 */
#include "desktop/internal/qm/resource_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(ValidResourceNameTest, Table) {
  struct Case {
    // A std::string can hold the zero byte of the last row; a plain C string would end there and
    // read as the valid "a".
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},
      {"team", true},
      {"req-01.example", true},
      {"3f2a9c1e-77aa-4b1c-9d0e-6a1b2c3d4e5f", true},
      {std::string(253, 'a'), true},
      {std::string(254, 'a'), false},
      {"", false},
      {"-rf", false},
      {"--help", false},
      {"name-", false},
      {".hidden", false},
      {"Team", false},
      {"a b", false},
      {"a/b", false},
      {"a_b", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidResourceName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace qm
