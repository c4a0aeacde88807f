/*
 * Covers the parts of a removal that need neither a tool nor a running application: finding and
 * checking the plan hash, recognising kinds, the dialog's words and the refusals that come before
 * a start. Hashes and kinds are tested just outside their limits as well as inside them. The
 * dialog tests compare whole sentences, so a change of wording must be made here too.
 */
#include "desktop/internal/qm/self_removal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// The hash counts only on the last line that isn't blank, in lower case and with exactly 12
// digits. The cases with 11 and 13 digits guard both sides of that length, and the one with text
// after the hash shows that an earlier line is not searched.
TEST(PlanHashTest, OnlyTheLastLine) {
  struct Case {
    std::string out;
    std::string hash;  // empty: ErrNoPlanHash
  };
  const Case cases[] = {
      {"remove /opt/q\nPlan hash: 0123456789ab\n", "0123456789ab"},
      {"remove /opt/q\n  Plan hash: 0123456789ab \t\r\n\n", "0123456789ab"},
      {"x\n(Plan hash: 0123456789ab)", "0123456789ab"},
      {"Plan hash: 0123456789abc\n", ""},
      {"Plan hash: 0123456789a\n", ""},
      {"Plan hash: 0123456789AB\n", ""},
      {"Plan hash: 0123456789ab\nremove /opt/q\n", ""},
      {"plan hash: 0123456789ab\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    base::Expected<std::string> got = PlanHash(c.out);
    if (c.hash.empty()) {
      ASSERT_FALSE(got.has_value()) << c.out;
      // The error's identity is compared, not its text, because callers tell a missing hash from a
      // failed run that way.
      EXPECT_TRUE(base::Is(got.error(), ErrNoPlanHash));
    } else {
      ASSERT_TRUE(got.has_value()) << c.out;
      EXPECT_EQ(*got, c.hash);
    }
  }
}

TEST(PlanHashTest, ValidHashesAndKinds) {
  EXPECT_TRUE(ValidPlanHash("0123456789ab"));
  // In order: capitals, 11 digits, 13 digits, a letter past f, and nothing at all.
  for (const char* bad : {"0123456789AB", "0123456789a", "0123456789abc", "0123456789ag", ""}) {
    EXPECT_FALSE(ValidPlanHash(bad)) << bad;
  }
  EXPECT_EQ(ParseSelfRemovalKind("uninstall-data"), "uninstall-data");
  EXPECT_EQ(ParseSelfRemovalKind("reset"), "reset");
  // Kinds are neither trimmed nor changed in case, so near misses must be refused too.
  for (const char* bad : {"Uninstall", "delete", "", "uninstall "}) {
    EXPECT_FALSE(ParseSelfRemovalKind(bad).has_value()) << bad;
  }
}

// AdminNote is joined from several pieces, so comparing it whole also catches a missing or doubled
// space between them.
TEST(SelfRemovalWordsTest, BySystem) {
  const SelfRemovalDialog mac = selfRemovalWords("uninstall", "darwin");
  EXPECT_EQ(mac.AdminNote,
            "After you confirm, macOS asks for an administrator password to remove the program. "
            "The dialog may ask you to allow a script started by “qm”. It may also say that Apple "
            "could not verify the script is free of malware. The script is part of Quarrymint. If "
            "you decline, Quarrymint stays installed.");
  const SelfRemovalDialog linux = selfRemovalWords("uninstall-data", "linux");
  EXPECT_EQ(linux.AdminNote,
            "After the deletions, your system asks for an administrator password to remove the "
            "program. The dialog may ask you to allow a script started by “qm”. The script is "
            "part of Quarrymint. If you decline, Quarrymint stays installed and any data already "
            "deleted stays gone.");
  EXPECT_EQ(linux.ConfirmText, "delete");
  EXPECT_EQ(linux.Title, "Uninstall Quarrymint and delete its data?");

  const SelfRemovalDialog reset = selfRemovalWords("reset", "linux");
  EXPECT_EQ(reset.Title, "Delete all Quarrymint data?");
  EXPECT_EQ(reset.ConfirmLabel, "Delete all data");
  // A reset leaves the program installed, so no administrator password is announced.
  EXPECT_EQ(reset.AdminNote, "");
  EXPECT_EQ(reset.AfterNote,
            "Quarrymint quits as soon as this starts, and the rest runs on its own. A system "
            "notification says how it ended.");
  // Only the kinds that delete data make the user type a word.
  EXPECT_EQ(selfRemovalWords("uninstall", "linux").ConfirmText, "");
}

// Each case breaks one condition and keeps the others valid, so the message shows which check
// refused. All of them stop before the tool is looked up, so the default launcher doesn't affect
// the result.
TEST(StartSelfRemovalTest, RefusesBeforeStarting) {
  // Counts the calls of the recording starter; it must still be 0 at the end, since a refusal with
  // the right message could otherwise hide a start.
  int started = 0;
  const DetachedStarter record = [&](const std::vector<std::string>&, const std::string&,
                                     const std::string&, const std::vector<std::string>&) {
    ++started;
    return base::Expected<>();
  };
  struct Case {
    DetachedStarter start;
    std::string kind, hash, error;
  };
  const Case cases[] = {
      {record, "reset", "0123456789AB",
       R"("0123456789AB" is not a plan hash, so nothing was started)"},
      {record, "reset", "0123456789a",
       R"("0123456789a" is not a plan hash, so nothing was started)"},
      {nullptr, "reset", "0123456789ab", "this app cannot start a command that outlives it"},
      {record, "purge", "0123456789ab", R"(unknown plan "purge")"},
  };
  for (const Case& c : cases) {
    base::Expected<> got = StartSelfRemoval(c.start, c.kind, c.hash);
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error().Text(), c.error);
  }
  EXPECT_EQ(started, 0);
}

}  // namespace
}  // namespace qm
