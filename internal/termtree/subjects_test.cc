/*
 * Pins down the ownership rules from the bottom up: first the stamping of a single subject, then
 * the lookup by origin, then Owns and OwnsRow, and last the building of a Subjects value from
 * logins. The tests are mostly tables whose rows sit on the borders between the rules, and each
 * failure prints the inputs of its row.
 */
#include "internal/termtree/subjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/termtree/stamp.h"

namespace qm::termtree {
namespace {

TEST(StampedSubjectTest, KeepsSubjectsWithAKindAndStampsTheRest) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The rows "a:" and ":x" mark the border of a kind: the part before the first colon must not be
  // empty, while the part after it may be. In "sa:ci:runner" only "sa" is examined, so later
  // colons do not matter.
  const std::vector<Case> cases = {
      {"", ""},
      {"alice", "user:alice"},
      {"user:alice", "user:alice"},
      {"group:ops", "group:ops"},
      {"a:", "a:"},
      {"sa:ci:runner", "sa:ci:runner"},
      // A kind is lower-case ASCII letters only.
      {"Team:x", "user:Team:x"},
      {"team1:x", "user:team1:x"},
      {"ops-team:x", "user:ops-team:x"},
      {"\xc3\xa9quipe:x", "user:\xc3\xa9quipe:x"},
      {":x", "user::x"},
      {":", "user::"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StampedSubject(c.in), c.want) << c.in;
    // The expected kind is derived from the table: a non-empty subject that comes back unchanged
    // must have had a kind. The empty string also comes back unchanged but has none, hence the
    // extra condition.
    EXPECT_EQ(hasSubjectKind(c.in), c.in == c.want && !c.in.empty()) << c.in;
  }
}

TEST(SubjectsTest, ThisComputerIsAlwaysTheLocalSubject) {
  const Subjects none;
  EXPECT_EQ(none.SubjectFor(""), "user:local");
  EXPECT_EQ(none.SubjectFor("self"), "user:local");
  EXPECT_EQ(none.SubjectFor("acme"), "");

  // A stored entry for this computer cannot change its subject.
  const Subjects stored(Subjects::Map{{"", "mallory"}, {"self", "mallory"}, {"acme", "alice"}});
  EXPECT_EQ(stored.SubjectFor(""), "user:local");
  EXPECT_EQ(stored.SubjectFor("self"), "user:local");
  EXPECT_EQ(stored.SubjectFor("acme"), "alice");
  // Only "acme" is left, which shows that the constructor removed the other two entries rather
  // than SubjectFor merely passing over them.
  EXPECT_EQ(stored.ByOrigin().size(), 1u);
}

TEST(SubjectsTest, OwnsComparesTheOwnerWithTheStampedSubject) {
  // The stored subjects cover both paths of stamping: "group:ops" stays as it is, while "alice",
  // "Team:x" and ":x" get "user:" in front before they are compared.
  const Subjects subjects(Subjects::Map{
      {"acme", "alice"},
      {"ops", "group:ops"},
      {"team", "Team:x"},
      {"odd", ":x"},
  });
  struct Case {
    std::string origin;
    std::string owner;
    bool want;
  };
  // Pairs such as "user:alice" and "alice" show that the owner is compared as written. An owner
  // without its kind does not match, even when it equals the stored subject byte for byte.
  const std::vector<Case> cases = {
      {"acme", "user:alice", true},
      {"acme", "alice", false},
      {"acme", "user:bob", false},
      {"acme", "USER:alice", false},
      {"ops", "group:ops", true},
      {"ops", "user:group:ops", false},
      {"team", "user:Team:x", true},
      {"team", "Team:x", false},
      {"odd", "user::x", true},
      {"odd", ":x", false},
      // The local subject is the user's on any origin that has a sign-in.
      {"", "user:local", true},
      {"self", "user:local", true},
      {"acme", "user:local", true},
      {"ops", "user:local", true},
      // ...but an origin without a subject owns nothing, checked first.
      {"nowhere", "user:local", false},
      {"nowhere", "user:alice", false},
      {"", "user:alice", false},
      {"acme", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subjects.Owns(c.origin, c.owner), c.want) << c.origin << " " << c.owner;
  }
}

TEST(SubjectsTest, OwnsRowAlsoCountsUnownedLocalRows) {
  const Subjects subjects(Subjects::Map{{"acme", "alice"}});
  struct Case {
    std::string origin;
    std::string ns;
    std::string owner;
    bool want;
  };
  // The empty origin needs the namespace "local" for an unowned row to count, whereas "self"
  // accepts whatever namespace is given. For "acme" the namespace "local" does not help.
  const std::vector<Case> cases = {
      {"", "local", "", true},
      {"", "default", "", false},
      {"", "", "", false},
      {"self", "anything", "", true},
      {"self", "", "", true},
      {"acme", "local", "", false},
      // With an owner the answer is Owns'.
      {"acme", "default", "user:alice", true},
      {"acme", "local", "user:bob", false},
      {"", "local", "user:bob", false},
      {"self", "x", "user:local", true},
      {"self", "x", "user:bob", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subjects.OwnsRow(c.origin, c.ns, c.owner), c.want)
        << c.origin << " " << c.ns << " " << c.owner;
  }
}

TEST(SubjectsOfTest, KeepsLoggedInOriginsWithASubjectOrUser) {
  // "twice" covers two rules at once: the second login replaces the first, and the third is logged
  // out, so it neither replaces nor removes "second". "corp" shows that Subject is preferred to
  // User.
  const std::vector<OriginLogin> logins = {
      {.Name = "acme", .User = "alice", .Subject = "", .LoggedIn = true},
      {.Name = "corp", .User = "bob", .Subject = "sa:bob", .LoggedIn = true},
      {.Name = "gone", .User = "carol", .Subject = "user:carol", .LoggedIn = false},
      {.Name = "blank", .User = "", .Subject = "", .LoggedIn = true},
      {.Name = "twice", .User = "first", .LoggedIn = true},
      {.Name = "twice", .User = "second", .LoggedIn = true},
      {.Name = "twice", .User = "third", .LoggedIn = false},
  };
  const Subjects got = SubjectsOf(logins);
  // Stored as reported: stamping happens when they are compared.
  const Subjects::Map want = {{"acme", "alice"}, {"corp", "sa:bob"}, {"twice", "second"}};
  EXPECT_EQ(got.ByOrigin(), want);
  EXPECT_TRUE(got.Owns("acme", "user:alice"));
  // The login of "gone" carries a subject but is not logged in, so the lookup finds nothing.
  EXPECT_EQ(got.SubjectFor("gone"), "");
  EXPECT_TRUE(SubjectsOf({}).ByOrigin().empty());
}

}  // namespace
}  // namespace qm::termtree
