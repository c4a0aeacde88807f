#include "desktop/internal/qm/subject_stamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/termtree/stamp.h"

namespace qm {
namespace {

// The desktop must stamp exactly as the shared rule does, or a row would be
// the user's on one screen and not on another.
TEST(StampedSubjectTest, AgreesWithTheSharedRule) {
  const std::vector<std::string> subjects = {
      "", "alice", "user:alice", "group:ops", "Team:x", "team1:x", ":x", "a:", "sa:ci:runner",
  };
  for (const std::string& subject : subjects) {
    EXPECT_EQ(StampedSubject(subject), termtree::StampedSubject(subject)) << subject;
  }
  EXPECT_EQ(StampedSubject("alice"), "user:alice");
  EXPECT_EQ(StampedSubject("group:ops"), "group:ops");
}

}  // namespace
}  // namespace qm
