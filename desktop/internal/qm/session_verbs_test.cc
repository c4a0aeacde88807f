/*
 * Feeds a table of share requests to CheckShareRequest and compares the refusal text, where an
 * accepted request, which returns no value, is read as the empty string.
 */
#include "desktop/internal/qm/session_verbs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/session_name_check.h"

namespace qm {
namespace {

TEST(CheckShareRequestTest, Table) {
  using V = std::vector<std::string>;
  struct Case {
    V subjects;
    std::string level;
    std::string note;
    std::string want;  // empty: accepted
  };
  // In UTF-8 "é" takes two bytes, so this note has 280 characters in 281 bytes. The rows that use
  // it alone or padded with blanks expect acceptance: the limit counts characters, and outer
  // blanks do not count. One more "y" makes 281 and is refused.
  const std::string note280 = std::string(279, 'x') + "é";
  const std::vector<Case> cases = {
      {{}, "read", "", "name at least one person or group"},
      {{"user:a@b.c"}, "read", "", ""},
      {{"  group:ops  "}, "write", "", ""},
      {{"user:"}, "read", "", R"(share subject "user:" is not user:<email> or group:<name>)"},
      {{"team:x"}, "read", "", R"(share subject "team:x" is not user:<email> or group:<name>)"},
      {{"ada"}, "read", "", R"(share subject "ada" is not user:<email> or group:<name>)"},
      {{"user:a b"}, "read", "", R"(share subject "user:a b" is not user:<email> or group:<name>)"},
      {{"user:a", "user:\tb"},
       "read",
       "",
       R"(share subject "user:\tb" is not user:<email> or group:<name>)"},
      {{"user:a"}, "Read", "", R"(share level "Read" is not read or write)"},
      {{"user:a"}, "read", note280, ""},
      {{"user:a"}, "read", "  " + note280 + "  ", ""},
      {{"user:a"},
       "read",
       note280 + "y",
       "the note is 281 characters, and a share takes at most 280"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(CheckShareRequest(c.subjects, c.level, c.note).value_or(""), c.want);
  }
}

}  // namespace
}  // namespace qm
