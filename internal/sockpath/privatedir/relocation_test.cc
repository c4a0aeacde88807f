/*
 * Tests how candidate folders are taken from the environment and how one of them is picked. The
 * list itself is checked with made-up paths, since building it never looks at the disk. Picking is
 * checked on real folders, once with the tree's root as top and once through RelocationBase with
 * its real judgement.
 */
#include "internal/sockpath/privatedir/relocation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/sockpath/privatedir/judge.h"
#include "internal/sockpath/privatedir/test_tree.h"
#include "testing/scoped_env.h"

namespace qm::privatedir {
namespace {

using Env = std::optional<std::string>;

TEST(RelocationBasesTest, RuntimeFolderThenCacheFolder) {
  struct Case {
    Env runtime, cache, home;
    std::vector<std::string> want;
  };
  // The rows cover the fallbacks: an empty runtime folder is left out, and a relative cache folder
  // gives way to HOME. When HOME is unset or empty too, the list is empty.
  const std::vector<Case> cases = {
      {"/run/user/7", "/c", "/h", {"/run/user/7", "/c"}},
      {"/run/user/7", std::nullopt, "/h", {"/run/user/7", "/h/.cache"}},
      {"", std::nullopt, "/h", {"/h/.cache"}},
      {std::nullopt, "relative/cache", "/h", {"/h/.cache"}},
      {std::nullopt, "relative/cache", std::nullopt, {}},
      {std::nullopt, std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    // All three variables are given for each row, so the result does not depend on the environment
    // the test is run in.
    qmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    qmtest::ScopedEnv cache("XDG_CACHE_HOME", c.cache);
    qmtest::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(RelocationBases(), c.want)
        << c.runtime.value_or("-") << " " << c.cache.value_or("-") << " " << c.home.value_or("-");
  }
}

class PickBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Dir("group", 0775);
    tree_.Dir("private", 0700);
    tree_.Dir("open", 0777);
    tree_.Dir("open/base", 0700);
  }
  // CheckBase as it would judge if the temporary folder were "/".
  base::Expected<std::string> Pick(const std::vector<std::string>& candidates) const {
    // The tree's root is the top, because CheckBase would go on to judge the temporary folder
    // above it and could refuse "private" too.
    return pickBase(candidates,
                    [&](std::string_view dir) { return checkBase(dir, tree_.Root(), ownerOf); });
  }
  TestTree tree_;
};

// "group" comes first and is refused for its mode 0775, so the answer shows that the search goes
// on to the next candidate.
TEST_F(PickBaseTest, SkipsRefusedCandidates) {
  base::Expected<std::string> got = Pick({tree_.Path("group"), tree_.Path("private")});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, tree_.Path("private"));
}

// The two candidates fail in different ways, one by its own mode and one by the folder around it.
// Their texts must appear in candidate order, joined by "; ".
TEST_F(PickBaseTest, ReportsEveryRefusal) {
  base::Expected<std::string> got = Pick({tree_.Path("group"), tree_.Path("open/base")});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(),
            "no directory only you can write to was found: " + tree_.Path("group") +
                " can be written to by other users (mode 0775); " + tree_.Path("open/base") +
                " is inside " + tree_.Path("open") +
                ", which can be written to by other users (mode 0777)");
}

TEST(RelocationBaseTest, NoCandidateAtAll) {
  qmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  qmtest::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  qmtest::ScopedEnv home("HOME", std::nullopt);
  base::Expected<std::string> got = RelocationBase();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(),
            "no directory only you can write to was found: "
            "$XDG_RUNTIME_DIR is not set and there is no cache directory");
}

// Here top is "/", so the folders above the tree could be judged as well. The expected texts still
// hold: "run" fails as the base itself, and "open" is judged before anything above it, because
// checkBase goes from the deepest folder up. HOME needs no value, since an absolute XDG_CACHE_HOME
// is taken first.
TEST(RelocationBaseTest, JudgesTheEnvironmentsCandidates) {
  TestTree tree;
  tree.Dir("run", 0775);
  tree.Dir("open", 0777);
  tree.Dir("open/cache", 0700);
  qmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", tree.Path("run"));
  qmtest::ScopedEnv cache("XDG_CACHE_HOME", tree.Path("open/cache"));
  base::Expected<std::string> got = RelocationBase();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(),
            "no directory only you can write to was found: " + tree.Path("run") +
                " can be written to by other users (mode 0775); " + tree.Path("open/cache") +
                " is inside " + tree.Path("open") +
                ", which can be written to by other users (mode 0777)");
}

TEST(WindowsRunDirTest, TrimsTrailingSeparators) {
  struct Case {
    Env local;
    std::string want;
  };
  // The second row ends in a mix of both separators, which must all go before the suffix is added.
  const std::vector<Case> cases = {
      {"C:\\Users\\ann\\AppData\\Local", "C:\\Users\\ann\\AppData\\Local\\Quarrymint\\run"},
      {"C:\\Users\\ann\\AppData\\Local\\/\\", "C:\\Users\\ann\\AppData\\Local\\Quarrymint\\run"},
      {"", ""},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    qmtest::ScopedEnv local("LOCALAPPDATA", c.local);
    EXPECT_EQ(WindowsRunDir(), c.want) << c.local.value_or("-");
  }
}

}  // namespace
}  // namespace qm::privatedir
