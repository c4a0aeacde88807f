/*
 * Pins the exact words, button and offers of the empty fleet cards, and their JSON form. Each
 * situation is folded once into both variants; the Whole card is compared with the table, and the
 * Unread card with an expectation derived from the same row. A change of wording in the fold
 * therefore has to be repeated here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/qm/fleet.h"

namespace qm {
namespace {

// Ends in a space because the card's own sentence is appended directly.
constexpr std::string_view kUnreadPrefix =
    "We couldn't read a control plane, so this page may be missing workstations. Check it on the "
    "Account page. ";

TEST(FoldEmptyFleetTest, WordsPerSituation) {
  struct Case {
    std::string name;
    bool hasRuntime, loggedIn, localUnavailable;
    EmptyFleet want;
  };
  // The two booleans closing each expected card are OfferFirstSetup and OfferSignIn, in that
  // order. The second row also sets localUnavailable, which shows that an existing runtime takes
  // precedence over it.
  const std::vector<Case> cases = {
      {"runtime, signed out",
       true,
       false,
       false,
       {"No team workstations yet",
        "Your local container workstation is under Settings, on the Local runtime tab. Sign in "
        "to reach your team's fleet.",
        "Local runtime", false, true}},
      {"runtime, signed in",
       true,
       true,
       true,
       {"No team workstations yet",
        "Your local container workstation is under Settings, on the Local runtime tab.",
        "Local runtime", false, false}},
      {"no local workstations here, signed out",
       false,
       false,
       true,
       {"No workstations yet",
        "This computer can't run local workstations. Sign in to reach your team's fleet.", "",
        false, true}},
      {"no local workstations here, signed in",
       false,
       true,
       true,
       {"No workstations yet",
        "This computer can't run local workstations. Your team hasn't created any workstations "
        "yet.",
        "", false, false}},
      {"first setup, signed out",
       false,
       false,
       false,
       {"No workstations yet",
        "Create your first workstation, or sign in to see your team's workstations.",
        "Set up your first workstation", true, true}},
      {"first setup, signed in",
       false,
       true,
       false,
       {"No workstations yet", "Create a workstation for your tools and coding agents.",
        "Set up your first workstation", true, false}},
  };
  for (const Case& c : cases) {
    const EmptyFleets both = FoldEmptyFleets(c.hasRuntime, c.loggedIn, c.localUnavailable);
    EXPECT_EQ(both.Whole, c.want) << c.name;
    // Unread keeps the button and flags, and puts the warning first.
    EmptyFleet unread = c.want;
    unread.Title = "Some workstations may be missing";
    unread.Sentence = std::string(kUnreadPrefix) + c.want.Sentence;
    // The row is found by its name, so renaming it in the table without changing this text would
    // make the Unread check fail.
    if (c.name == "no local workstations here, signed in") {
      // With a plane unread, nobody can say the team has no workstations.
      unread.Sentence = std::string(kUnreadPrefix) + "This computer can't run local workstations.";
    }
    EXPECT_EQ(both.Unread, unread) << c.name;
  }
}

TEST(FoldEmptyFleetTest, JSONKeysInOrder) {
  // These arguments select the first setup card for a signed-in user. The comparison is on the
  // whole text, so reordering a field set's entries breaks it as surely as renaming a key. The
  // adjacent raw literals join into one string, and a space before a closing parenthesis belongs
  // to the expected sentence.
  EXPECT_EQ(base::EncodeJSON(FoldEmptyFleets(false, true, false)),
            R"({"whole":{"title":"No workstations yet","sentence":"Create a workstation for )"
            R"(your tools and coding agents.","buttonLabel":"Set up your first workstation",)"
            R"("offerFirstSetup":true,"offerSignIn":false},"unread":{"title":"Some )"
            R"(workstations may be missing","sentence":"We couldn't read a control plane, so )"
            R"(this page may be missing workstations. Check it on the Account page. Create a )"
            R"(workstation for your tools and coding agents.","buttonLabel":"Set up your first )"
            R"(workstation","offerFirstSetup":true,"offerSignIn":false}})");
}

}  // namespace
}  // namespace qm
