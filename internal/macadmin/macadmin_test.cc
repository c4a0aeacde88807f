/*
 * Checks how failures of the administrator prompt become errors, and which scripts count as
 * changeable by root alone. The prompt tests pass made-up output and exit statuses straight to
 * Error, ScriptExit and PkexecError, so no prompt opens. The ownership tests run rootOnly over
 * FakeTree, an in-memory set of paths, so they need neither root nor real files. The last test
 * calls HelperBeside, whose file lookups are real.
 */
#include "internal/macadmin/macadmin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace qm::macadmin {
namespace {

using ::testing::HasSubstr;

TEST(ErrorTest, MapsThePromptsOutput) {
  // Stands for the failed run. Its text surfaces only in the empty output row, where there is
  // nothing better to report.
  const base::Error runErr("exit status 1");
  struct Case {
    std::string name;
    std::string output;
    std::optional<base::Error> err;
    std::string text;  // empty: success
    bool canceled = false;
    bool scriptFailed = false;
  };
  // The first row ends in a code but has no err, so it must succeed: output is read only after a
  // failed run. The "(1)" in the row with text after it must stay part of the message.
  const Case cases[] = {
      {"success", "anything (1)", std::nullopt, ""},
      {"cancel whatever the text", "0:42: execution error: User canceled. (-128)\n", runErr,
       ErrCanceled.Text(), true},
      {"cancel without a message", "  (-128)  ", runErr, ErrCanceled.Text(), true},
      {"execution error with a code", "0:1: execution error: helper said no (1)\n", runErr,
       "helper said no", false, true},
      {"code without a message", "(5)", runErr, "the script that runs as root exited with status 5",
       false, true},
      {"message without a code", "something went wrong\n", runErr, "something went wrong"},
      {"code not at the end", "failed (1) later", runErr, "failed (1) later"},
      {"empty output", "", runErr, "osascript: exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Expected<> got = Error(c.output, c.err);
    if (c.text.empty()) {
      EXPECT_TRUE(got);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.text);
    // Both marks are compared in every failing row, so a plain message such as "something went
    // wrong" must match neither ErrCanceled nor ErrScriptFailed.
    EXPECT_EQ(base::Is(got.error(), ErrCanceled), c.canceled);
    EXPECT_EQ(base::Is(got.error(), ErrScriptFailed), c.scriptFailed);
  }
  EXPECT_EQ(ScriptExit("0:1: execution error: helper said no (1)"),
            (ExitError{.Code = 1, .Message = "helper said no"}));
  // A cancelled prompt is no exit of the script, so ScriptExit gives nothing for -128.
  EXPECT_EQ(ScriptExit("x (-128)"), std::nullopt);
}

TEST(PkexecErrorTest, MapsExitStatuses) {
  using base::ExitStatus;
  EXPECT_TRUE(PkexecError("whatever", ExitStatus::FromExitCode(0)));
  // 126 and 127 are told apart by number alone, so empty output is enough.
  EXPECT_TRUE(base::Is(PkexecError("", ExitStatus::FromExitCode(126)).error(), ErrCanceled));
  EXPECT_TRUE(base::Is(PkexecError("", ExitStatus::FromExitCode(127)).error(), ErrNoPrompt));
  const base::Error failed =
      PkexecError("  ln: cannot link\n", ExitStatus::FromExitCode(2)).error();
  // The leading blanks and the final newline are trimmed away.
  EXPECT_EQ(failed.Text(), "ln: cannot link");
  EXPECT_TRUE(base::Is(failed, ErrScriptFailed));
  EXPECT_EQ(PkexecError("", ExitStatus::FromExitCode(3)).error().Text(),
            "the script that runs as root exited with status 3");
  // A process killed by a signal has no exit code, so the signal's text is reported under the name
  // pkexec.
  EXPECT_EQ(PkexecError("", ExitStatus::FromSignal(9)).error().Text(), "pkexec: signal: killed");
}

// A tree of items the test describes, looked up by path.
class FakeTree {
 public:
  // Starts as a tree that passes: each folder from "/" down and the script belong to root with
  // mode 0755. A case then spoils one thing.
  FakeTree() {
    for (const char* dir : {"/", "/opt", "/opt/App", "/opt/App/Contents",
                            "/opt/App/Contents/Resources", "/opt/App/Contents/Resources/bin"}) {
      items_[dir] = {.Mode = S_IFDIR | 0755, .UID = 0, .GID = 0};
    }
    items_[kScript] = {.Mode = S_IFREG | 0755, .UID = 0, .GID = 0};
  }
  static constexpr const char* kScript = "/opt/App/Contents/Resources/helper";

  // Adds an empty item when the path is unknown, so a mistyped path in a case would leave the real
  // item unchanged.
  Item& operator[](const std::string& path) { return items_[path]; }
  void Remove(const std::string& path) { items_.erase(path); }

  LookFunc Look() const {
    // Holds a pointer to the tree, so the function must not be used after the tree is gone.
    return [this](const std::string& path) -> base::Expected<Item> {
      auto it = items_.find(path);
      // Worded like the real lookup, "lstat" and the path, because the expected messages include
      // that part.
      if (it == items_.end()) return base::Fail(base::Error::FromErrno("lstat " + path, ENOENT));
      return it->second;
    };
  }

 private:
  std::map<std::string, Item> items_;
};

TEST(RootOnlyTest, RefusesWhatAnyoneButRootCouldChange) {
  const std::string resources = "/opt/App/Contents/Resources";
  struct Case {
    std::string name;
    std::function<void(FakeTree&)> change;
    std::vector<gid_t> trusted;
    std::string error;  // empty: accepted
  };
  const std::vector<gid_t> linux = TrustedGroups("linux");
  const std::vector<gid_t> darwin = TrustedGroups("darwin");
  const Case cases[] = {
      {"all root", [](FakeTree&) {}, linux, ""},
      {"group 0 may write", [&](FakeTree& t) { t[resources].Mode |= S_IWGRP; }, linux, ""},
      {"admin group on macOS",
       [&](FakeTree& t) {
         // Mode becomes 0775 and the group 80, which darwin's list {0, 80} accepts. The next row
         // makes the same change against linux's {0} and must be refused.
         t[resources].Mode |= S_IWGRP;
         t[resources].GID = 80;
       },
       darwin, ""},
      {"group 80 is ordinary here",
       [&](FakeTree& t) {
         t[resources].Mode |= S_IWGRP;
         t[resources].GID = 80;
       },
       linux, "group 80 can write to " + resources},
      {"group 20",
       [&](FakeTree& t) {
         // Uses the longer darwin list to show that it lets in group 80 and not just any group.
         t[resources].Mode |= S_IWGRP;
         t[resources].GID = 20;
       },
       darwin, "group 20 can write to " + resources},
      {"a link on the way", [](FakeTree& t) { t["/opt/App"].Mode = S_IFLNK | 0777; }, linux,
       "/opt/App is a link"},
      {"owned by a user", [](FakeTree& t) { t["/opt"].UID = 501; }, linux,
       "/opt belongs to uid 501, not root"},
      {"world writable", [](FakeTree& t) { t[FakeTree::kScript].Mode |= S_IWOTH; }, linux,
       std::string("every user can write to ") + FakeTree::kScript},
      {"no owner", [](FakeTree& t) { t["/"].UID.reset(); }, linux, "cannot read the owner of /"},
      {"script is a folder", [](FakeTree& t) { t[FakeTree::kScript].Mode = S_IFDIR | 0755; }, linux,
       std::string(FakeTree::kScript) + " is not a plain file"},
      {"script is a link", [](FakeTree& t) { t[FakeTree::kScript].Mode = S_IFLNK | 0755; }, linux,
       std::string(FakeTree::kScript) + " is not a plain file"},
      {"missing", [](FakeTree& t) { t.Remove(FakeTree::kScript); }, linux,
       std::string("the script ") + FakeTree::kScript + " is missing: lstat " + FakeTree::kScript},
      {"folder cannot be examined", [](FakeTree& t) { t.Remove("/opt/App/Contents"); }, linux,
       "lstat /opt/App/Contents: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, so that one change cannot leak into the next.
    FakeTree tree;
    c.change(tree);
    base::Expected<> got = rootOnly(FakeTree::kScript, tree.Look(), c.trusted);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      ASSERT_FALSE(got);
      // Compares only the beginning, because a failed lookup ends with the system's own text for
      // the error.
      EXPECT_THAT(got.error().Text(), ::testing::StartsWith(c.error));
    }
  }
}

TEST(HelperBesideTest, RefusesAnotherLayoutBeforeLookingAtFiles) {
  // Each path breaks the layout at a different place: /usr/bin has no Resources above bin, the
  // second has Contents directly above bin, the third has App where Contents belongs, and a bare
  // qm has no folder at all.
  for (const char* exe :
       {"/usr/bin/qm", "/opt/App/Contents/bin/qm", "/opt/App/Resources/bin/qm", "qm"}) {
    base::Expected<std::string> got = HelperBeside(exe, "default-docker-socket");
    ASSERT_FALSE(got) << exe;
    EXPECT_EQ(got.error().Text(), std::string(exe) +
                                      " is not the qm inside the Quarrymint app, which carries "
                                      "the script default-docker-socket");
  }
  // The layout is right here, so the refusal comes from the first real lookup. The test relies on
  // /nowhere not existing.
  base::Expected<std::string> missing =
      HelperBeside("/nowhere/App/Contents/Resources/bin/qm", "default-docker-socket");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(),
              HasSubstr("the script /nowhere/App/Contents/Resources/default-docker-socket is "
                        "missing"));
  // The explanation is added after RootOnly's own text, so both must be present.
  EXPECT_THAT(missing.error().Text(), HasSubstr("only where root alone can change it"));
}

}  // namespace
}  // namespace qm::macadmin
