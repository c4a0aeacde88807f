#include "internal/sockpath/privatedir/resolve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/sockpath/privatedir/test_tree.h"

namespace qm::privatedir {
namespace {

// A tree with real folders a/b/c, a file in the way and links of every kind
// pointing into it.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Dir("a", 0755);
    tree_.Dir("a/b", 0755);
    tree_.Dir("a/b/c", 0700);
    tree_.File("file");
    tree_.Link("rel", "a/b");
    tree_.Link("abs", tree_.Path("a/b"));
    tree_.Link("chain1", "chain2");
    tree_.Link("chain2", "rel");
    tree_.Link("a/up", "..");
    tree_.Link("dangling", "nothere/x");
    tree_.Link("loop1", "loop2");
    tree_.Link("loop2", "loop1");
    // long0 -> long1 -> ... -> long40 -> a: a walk from long1 follows
    // exactly maxLinks links, one from long0 one more.
    for (int i = 0; i < maxLinks; ++i) {
      tree_.Link("long" + std::to_string(i), "long" + std::to_string(i + 1));
    }
    tree_.Link("long" + std::to_string(maxLinks), "a");
  }

  // "/", the folders above the tree's root and the root, then rel's folders.
  std::vector<std::string> Passed(const std::vector<std::string>& rel) const {
    std::vector<std::string> out = {"/"};
    std::string at;
    for (const std::string& piece : splitAbove(tree_.Root())) {
      at += "/" + piece;
      out.push_back(at);
    }
    for (const std::string& r : rel) out.push_back(tree_.Path(r));
    return out;
  }

  static std::vector<std::string> splitAbove(const std::string& root) {
    std::vector<std::string> pieces;
    std::size_t start = 1;
    while (start <= root.size()) {
      std::size_t slash = root.find('/', start);
      if (slash == std::string::npos) slash = root.size();
      pieces.push_back(root.substr(start, slash - start));
      start = slash + 1;
    }
    return pieces;
  }

  TestTree tree_;
};

TEST_F(ResolveTest, WalksRealFoldersOnceInFirstVisitOrder) {
  struct Case {
    std::string path;  // below the tree's root
    std::vector<std::string> passed;
    std::string anchor;
    bool exists;
  };
  const std::vector<std::string> abc = {"a", "a/b", "a/b/c"};
  const std::vector<Case> cases = {
      {"a/b/c", abc, "a/b/c", true},
      {"a/b/c/", abc, "a/b/c", true},
      {"a/b/missing/more", {"a", "a/b"}, "a/b", false},
      {"rel/c", abc, "a/b/c", true},
      {"abs/c", abc, "a/b/c", true},
      {"chain1/c", abc, "a/b/c", true},
      // Through a/up the walk comes back to the root and then to a again:
      // nothing is listed twice.
      {"a/up/a/b", {"a", "a/b"}, "a/b", true},
      {"a/b/../../a/./b", {"a", "a/b"}, "a/b", true},
      {"dangling", {}, "", false},
      {"long1", {"a"}, "a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    base::Expected<resolution> r = resolve(tree_.Path(c.path));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->passed, Passed(c.passed));
    EXPECT_EQ(r->anchor, c.anchor.empty() ? tree_.Root() : tree_.Path(c.anchor));
    EXPECT_EQ(r->exists, c.exists);
    ASSERT_EQ(r->info.size(), r->passed.size());
    for (const std::string& dir : r->passed) {
      ASSERT_TRUE(r->info.contains(dir)) << dir;
      EXPECT_EQ(r->info.at(dir).st_ino, tree_.Inode(dir)) << dir;
    }
  }
}

TEST_F(ResolveTest, RefusesWhatCannotBeWalked) {
  struct Case {
    std::string path, error;
  };
  const std::vector<Case> cases = {
      {tree_.Path("file"), tree_.Path("file") + " is not a directory"},
      {tree_.Path("file/x"), tree_.Path("file") + " is not a directory"},
      {tree_.Path("rel/../../file/x"), tree_.Path("file") + " is not a directory"},
      {tree_.Path("loop1"), tree_.Path("loop1") + ": too many levels of symbolic links"},
      {tree_.Path("long0"), tree_.Path("long0") + ": too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    base::Expected<resolution> r = resolve(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace qm::privatedir
