/*
 * Checks that the status table agrees with itself and that the cause messages and word-splitting
 * patterns give the expected text. Because the table links its parts by strings, the compiler
 * can't catch a wrong name; the first test collects the defined names and looks up each use. The
 * remaining tests compare finished keys, sentences and split words.
 */
#include "internal/wsstatus/table.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <string>

#include "internal/wsstatus/causes.h"
#include "pkg/api/domain.h"

namespace qm::wsstatus {
namespace {

// A misspelt predicate name would silently take an action off a screen.
TEST(StatusTableTest, EveryNameTheTablesUseIsDefined) {
  const workstationStatusTableSpec& table = workstationStatusTable();
  std::set<std::string> predicates;
  for (const workstationActionPredicate& p : table.ActionPredicates) {
    // insert reports false in second when the name is already in the set, which catches two
    // predicates sharing a name.
    EXPECT_TRUE(predicates.insert(p.Name).second) << "duplicate predicate " << p.Name;
  }
  // The exact counts here and for the actions must be updated whenever a predicate or an action is
  // added or removed.
  EXPECT_EQ(predicates.size(), 18u);
  EXPECT_TRUE(predicates.contains(table.RelayServedPredicate));

  ASSERT_EQ(table.Actions.size(), 14u);
  for (std::size_t i = 0; i < table.Actions.size(); ++i) {
    const workstationActionRule& rule = table.Actions[i];
    // Each action's enum value must equal its row's position, 0 to 13, so a new row has to go at
    // the place its enum value gives it.
    EXPECT_EQ(static_cast<std::size_t>(rule.Action), i);
    for (const std::string& name : {rule.ConsolePredicate, rule.DesktopPredicate,
                                    rule.ConsoleCardPredicate, rule.TUIPredicate}) {
      // An empty name is allowed, since it means the screen does not offer the action.
      EXPECT_TRUE(name.empty() || predicates.contains(name)) << rule.ID << ": " << name;
    }
  }

  const auto& tints = table.TintNames;
  auto isTint = [&](const std::string& t) { return std::ranges::find(tints, t) != tints.end(); };
  for (const statusTintRule& rule : table.TintRules) {
    EXPECT_TRUE(isTint(rule.Tint)) << rule.Tint;
  }
  EXPECT_TRUE(isTint(table.DefaultTint));
  EXPECT_TRUE(isTint(table.CardStatus.LeadingTint));
  // As many groups as tints, four of each at present, so a new tint needs a group too.
  ASSERT_EQ(table.StatusGroups.size(), tints.size());
  for (const workstationStatusGroupRule& group : table.StatusGroups) {
    EXPECT_TRUE(isTint(group.Tint)) << group.Tint;
  }
}

TEST(StatusTableTest, KeysAreUnderTheApiGroupDomain) {
  const workstationStatusTableSpec& table = workstationStatusTable();
  EXPECT_EQ(table.OwnerSubjectAnnotation, std::string(api::APIGroupDomain()) + "/subject");
  EXPECT_EQ(table.NamespaceOwnerLabel, std::string(api::APIGroupDomain()) + "/owner");
  // Built once: every rule reads the same record.
  EXPECT_EQ(&workstationStatusTable(), &table);
}

TEST(CauseWordsTest, SentencesJoinPrefixWordsAndSuffix) {
  EXPECT_EQ(causeWordsFor().size(), 6u);
  for (const causeMessages* messages :
       {&configFailedCauseMessages(), &configNotCompletingCauseMessages(),
        &configNotWrittenCauseMessages()}) {
    // Equal sizes mean that a cause added to the words must also show up in all three message
    // maps.
    EXPECT_EQ(messages->size(), causeWordsFor().size());
  }
  // The same cause words sit between a different opening and ending in each map, so full sentences
  // are compared to catch a wrong join or a missing space. at() throws on an unknown cause, which
  // fails the test.
  EXPECT_EQ(configFailedCauseMessages().at("disk-full"),
            "the in-VM agent reports its configuration keeps failing because the workstation's "
            "disk is full; free space on the workstation, or give it a larger disk (run qm "
            "troubleshoot for the failing step)");
  EXPECT_EQ(configNotCompletingCauseMessages().at("step-timeout"),
            "the in-VM agent reports a configuration pass that has not finished within the grace "
            "period, and its last attempt failed because a configuration step ran past its time "
            "limit; raise the step's timeout, or make the step finish sooner (run qm troubleshoot "
            "for the failing step)");
  EXPECT_EQ(configNotWrittenCauseMessages().at("quarrymint-only-secret"),
            "configuration updates have not reached this workstation for some time because the "
            "configuration names a Secret that is Quarrymint-only, so it is never delivered to a "
            "workstation; take the reference out of the configuration (see status.configPull)");
}

TEST(CauseWordsTest, PatternsSplitCamelCase) {
  std::string words = "HTTPServerToolsInstalling2Go";
  ASSERT_TRUE(lowerBeforeCapitalPattern().ok());
  ASSERT_TRUE(capitalRunPattern().ok());
  // Each replacement puts a space between its two captured groups, and the second works on the
  // result of the first. The digit stays with the word before it, giving "Installing2 Go".
  RE2::GlobalReplace(&words, capitalRunPattern(), "\\1 \\2");
  RE2::GlobalReplace(&words, lowerBeforeCapitalPattern(), "\\1 \\2");
  EXPECT_EQ(words, "HTTP Server Tools Installing2 Go");
}

}  // namespace
}  // namespace qm::wsstatus
