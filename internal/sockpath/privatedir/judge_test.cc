/*
 * Tests the folder judgements on real folders in a TestTree, with other users played through the
 * owner functions. judgeDir is fed bare modes, checkBase mostly gets the tree's root as top, and
 * assertLeaf is checked both for its answer and for the mode it leaves behind. The folders made in
 * SetUp serve the checkBase and the assertLeaf tests alike, so changing one can affect both.
 * Refusals are compared as whole texts, so new wording in judge.cc has to be matched here.
 */
#include "internal/sockpath/privatedir/judge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/sockpath/privatedir/clean.h"
#include "internal/sockpath/privatedir/test_tree.h"

namespace qm::privatedir {
namespace {

// The mode is enough, because judgeDir reads nothing else from the facts; the owner's answer
// reaches it as a bool.
FileFacts factsOf(mode_t mode) {
  FileFacts facts{};
  facts.st_mode = mode;
  return facts;
}

TEST(JudgeDirTest, TypeThenOwnerThenWriteBits) {
  struct Case {
    mode_t mode;
    bool ownerAllowed;
    std::optional<std::string> refusal;
  };
  // Rows with two faults pin the order of the checks: a 0777 folder with a refused owner reports
  // the owner, and a 0666 regular file with a refused owner reports the type.
  const std::vector<Case> cases = {
      {S_IFDIR | 0700, true, std::nullopt},
      {S_IFDIR | 0755, true, std::nullopt},
      {S_IFDIR | 01755, true, std::nullopt},
      {S_IFDIR | 0775, true, "can be written to by other users (mode 0775)"},
      {S_IFDIR | 0757, true, "can be written to by other users (mode 0757)"},
      {S_IFDIR | 0777, true, "can be written to by other users (mode 0777)"},
      {S_IFDIR | 01777, true, "can be written to by other users (mode 1777)"},
      // The set-group bit is not part of what a refusal shows.
      {S_IFDIR | 02775, true, "can be written to by other users (mode 0775)"},
      {S_IFDIR | 0777, false, "is owned by a stranger"},
      {S_IFREG | 0600, true, "is not a directory"},
      {S_IFREG | 0666, false, "is not a directory"},
      {S_IFLNK | 0777, true, "is not a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judgeDir(factsOf(c.mode), c.ownerAllowed, "is owned by a stranger"), c.refusal)
        << std::oct << c.mode;
  }
}

// Everything lives below the tree's root, which is itself inside the
// world-writable temporary folder; the root is the top of every judgement.
class CheckBaseTest : public ::testing::Test {
 protected:
  // The group, open and sticky folders each hold a 0700 folder, so a refusal of the inner path can
  // only come from the folder around it.
  void SetUp() override {
    tree_.Dir("private", 0700);
    tree_.Dir("private/base", 0700);
    tree_.Dir("shared", 0755);
    tree_.Dir("shared/base", 0755);
    tree_.Dir("group", 0775);
    tree_.Dir("group/sub", 0700);
    tree_.Dir("open", 0777);
    tree_.Dir("open/base", 0700);
    tree_.Dir("sticky", 01777);
    tree_.Dir("sticky/base", 0700);
    tree_.File("file");
    // private/base passes under its own name, so a refusal of "link" can only be about the link.
    tree_.Link("link", "private/base");
    tree_.Link("via", "open");
  }

  // Every folder owned by everyone (a user id), except those given other
  // owners.
  OwnerFunc Owners(std::int64_t everyone, std::map<std::string, std::int64_t> owners) const {
    // Facts carry no path, so the played owner is found by inode number. The numbers are read
    // here, once, so the folders must be in place before Owners is called.
    std::map<ino_t, std::int64_t> byInode;
    for (const auto& [path, uid] : owners) byInode[tree_.Inode(path)] = uid;
    // Both values are captured by copy because the returned function outlives this call.
    return [everyone, byInode](const FileFacts& facts) {
      auto it = byInode.find(facts.st_ino);
      return it == byInode.end() ? everyone : it->second;
    };
  }

  std::string P(std::string_view rel) const { return tree_.Path(rel); }

  TestTree tree_;
};

// Each refusal starts with the path as it was given but blames the folder the walk found:
// "via/base" is reported as being inside "open", the folder the link leads to.
TEST_F(CheckBaseTest, JudgesEveryFolderBelowTop) {
  struct Case {
    std::string dir;
    std::string error;  // empty: passes
  };
  // The same folder can fail in two roles: "group" is refused as the base itself, and "group/sub"
  // because it lies inside it. For "private/new/deeper" the walk stops at "private", whose 0700
  // passes. "file/x" fails during the walk, so its text names only "file".
  const std::vector<Case> cases = {
      {P("private/base"), ""},
      {P("shared/base"), ""},
      // Not there yet: what exists of it decides.
      {P("private/new/deeper"), ""},
      {P("group"), P("group") + " can be written to by other users (mode 0775)"},
      {P("group/missing"), P("group/missing") + " does not exist, and " + P("group") +
                               " can be written to by other users (mode 0775)"},
      {P("group/sub"), P("group/sub") + " is inside " + P("group") +
                           ", which can be written to by other users (mode 0775)"},
      {P("open/base"), P("open/base") + " is inside " + P("open") +
                           ", which can be written to by other users (mode 0777)"},
      {P("sticky/base"), P("sticky/base") + " is inside " + P("sticky") +
                             ", which can be written to by other users (mode 1777)"},
      // A link in the middle is judged by where it leads.
      {P("via/base"), P("via/base") + " is inside " + P("open") +
                          ", which can be written to by other users (mode 0777)"},
      {P("link"), P("link") + " is a symlink"},
      {P("link/"), P("link/") + " is a symlink"},
      {P("file"), P("file") + " is not a directory"},
      {P("file/x"), P("file") + " is not a directory"},
  };
  for (const Case& c : cases) {
    base::Expected<> got = checkBase(c.dir, tree_.Root(), ownerOf);
    if (c.error.empty()) {
      // The message after << is built only when the check fails, so error() is not called on a
      // result that passed.
      EXPECT_TRUE(got) << c.dir << ": " << got.error().Text();
    } else {
      // ASSERT and not EXPECT, because the next line reads error(), which needs a failed result.
      ASSERT_FALSE(got) << c.dir;
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST_F(CheckBaseTest, RefusesBadNamesBeforeLookingAtTheDisk) {
  // Neither path exists; the refusal is about the name alone.
  base::Expected<> relative = checkBase("nowhere/qm", "/", ownerOf);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().Text(), "nowhere/qm is not an absolute path");

  // Cleaning would make this "/qm", so the text also shows that the name is judged before it is
  // cleaned.
  base::Expected<> dotdot = checkBase("/nowhere/../qm", "/", ownerOf);
  ASSERT_FALSE(dotdot);
  EXPECT_EQ(dotdot.error().Text(), "/nowhere/../qm contains \"..\"; name the directory without it");
}

// Top is judged because it does not start with its own name plus a slash. The tree's root plus a
// slash does begin top, so the root is skipped here.
TEST_F(CheckBaseTest, TopIsJudgedButNothingAboveIt) {
  // group is 0775: as top it is still judged; the world-writable temporary
  // folder above the tree's root is not, or nothing here could pass.
  base::Expected<> got = checkBase(P("group/sub"), P("group"), ownerOf);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), P("group/sub") + " is inside " + P("group") +
                                    ", which can be written to by other users (mode 0775)");
}

TEST_F(CheckBaseTest, OwnersOfTheBaseAndOfTheFoldersAbove) {
  // The test plays user 1000 with every folder its own unless said otherwise,
  // so that root's place (allowed above the base, not as the base) shows
  // whoever runs it.
  constexpr std::int64_t kMe = 1000;
  constexpr std::int64_t kOther = 1001;
  constexpr std::int64_t kRoot = 0;
  struct Case {
    std::string name;
    std::string dir;
    std::map<std::string, std::int64_t> owners;
    std::string error;  // empty: passes
  };
  // Each row changes the owner of at most one folder. Root is accepted as owner of "private" when
  // the base lies inside it, but refused as owner of the base itself. The row above top gives the
  // tree's parent to another user and still passes, since folders above top are not judged.
  const std::vector<Case> cases = {
      {"all ours", P("private/base"), {}, ""},
      {"base of another user",
       P("private/base"),
       {{P("private/base"), kOther}},
       P("private/base") + " is owned by another user"},
      {"base of root",
       P("private/base"),
       {{P("private/base"), kRoot}},
       P("private/base") + " is owned by another user"},
      {"missing base, deepest folder of another user",
       P("private/new"),
       {{P("private"), kOther}},
       P("private/new") + " does not exist, and " + P("private") + " is owned by another user"},
      {"folder above of another user",
       P("private/base"),
       {{P("private"), kOther}},
       P("private/base") + " is inside " + P("private") +
           ", which is owned by neither you nor root"},
      {"folder above of root", P("private/base"), {{P("private"), kRoot}}, ""},
      {"top of another user",
       P("private/base"),
       {{tree_.Root(), kOther}},
       P("private/base") + " is inside " + tree_.Root() +
           ", which is owned by neither you nor root"},
      {"above top of another user", P("private/base"), {{parentDir(tree_.Root()), kOther}}, ""},
      // Ownership is judged before the mode.
      {"open folder of another user",
       P("open/base"),
       {{P("open"), kOther}},
       P("open/base") + " is inside " + P("open") + ", which is owned by neither you nor root"},
  };
  for (const Case& c : cases) {
    // kMe must be passed here: the default is the id of whoever runs the test, which need not
    // match the 1000 that Owners hands out.
    base::Expected<> got = checkBase(c.dir, tree_.Root(), Owners(kMe, c.owners), kMe);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().Text();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
    }
  }
}

// Derives from CheckBaseTest to reuse its tree, including "file" and "shared".
class AssertLeafTest : public CheckBaseTest {};

TEST_F(AssertLeafTest, AcceptsOnlyOwnRealFoldersAndNarrowsThem) {
  tree_.Dir("leaf755", 0755);
  tree_.Dir("leaf777", 0777);
  tree_.Dir("theirs", 0755);
  // "shared" has mode 0755, so a chmod that went through the link would show in the last check of
  // this test.
  tree_.Link("leaflink", P("shared"));
  const ino_t theirs = tree_.Inode(P("theirs"));
  // "theirs" really belongs to the user running the test and is refused by its inode number alone;
  // other folders still go through the real owner check.
  OwnedFunc owned = [theirs](const FileFacts& facts) {
    return facts.st_ino != theirs && ownedByCurrentUser(facts);
  };

  struct Case {
    std::string rel;
    std::string error;  // empty: passes
    mode_t modeAfter;   // 0: not checked
  };
  // leaf777 passes although checkBase refuses a folder with that mode, because assertLeaf closes
  // the folder itself. "theirs" must still be 0755 afterwards, which shows that a refusal comes
  // before any change.
  const std::vector<Case> cases = {
      {"leaf755", "", 0700},
      {"leaf777", "", 0700},
      {"none", P("none") + " does not exist", 0},
      {"leaflink", P("leaflink") + " is a symlink; refusing to put a socket behind it", 0},
      {"theirs", P("theirs") + " is owned by another user; refusing to put a socket in it", 0755},
      {"file", P("file") + " exists and is not a directory", 0},
  };
  for (const Case& c : cases) {
    base::Expected<> got = assertLeaf(P(c.rel), owned);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.rel << ": " << got.error().Text();
    } else {
      ASSERT_FALSE(got) << c.rel;
      EXPECT_EQ(got.error().Text(), c.error);
    }
    if (c.modeAfter != 0) {
      EXPECT_EQ(tree_.Mode(c.rel), c.modeAfter) << c.rel;
    }
  }
  // The link's target was left alone.
  EXPECT_EQ(tree_.Mode("shared"), 0755u);
}

// "file" is a regular file, so lstat on "file/x" fails with ENOTDIR. Only ENOENT gets the "does
// not exist" text; other errors keep their number, which callers can read through Errno().
TEST_F(AssertLeafTest, OtherLookupErrorsPassThrough) {
  base::Expected<> got = assertLeaf(P("file/x"), ownedByCurrentUser);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Errno(), ENOTDIR);
  EXPECT_EQ(got.error().Text(), "lstat " + P("file/x") + ": Not a directory");
}

// Runs the form without an owner function. The folder starts at 0750, so the 0700 at the end
// proves the mode was changed.
TEST_F(AssertLeafTest, OwnFolderPassesTheRealOwnerTest) {
  // The tree is ours, whoever runs the test.
  tree_.Dir("mine", 0750);
  EXPECT_TRUE(AssertLeaf(P("mine")));
  EXPECT_EQ(tree_.Mode("mine"), 0700u);
}

}  // namespace
}  // namespace qm::privatedir
