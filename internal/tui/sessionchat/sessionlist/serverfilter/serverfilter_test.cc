/*
 * Checks how a typed search is divided between daemon terms and free text. One table runs each
 * search through all three query functions, so their answers are checked against each other;
 * further tests cover the phase values that also ask for waiting sessions, and the column titles.
 */
#include "internal/tui/sessionchat/sessionlist/serverfilter/serverfilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qm::serverfilter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ServerFilterTest, TermsNeedleAndFieldTermsPerSearch) {
  struct Case {
    std::string search;
    bool scoped;
    std::vector<Term> terms;
    std::string needle;
    bool has_field_term;
  };
  // "name:api" gives terms only when scoped, yet is a field term both times, so the needle stays
  // empty. "note:x" names no column and is therefore free text as a whole. "namespace:team:a"
  // splits at its first colon only. The last search is split by a no-break space.
  const std::vector<Case> cases = {
      {"phase:Running fix login", false, {{"status.phase", "Running"}}, "login", true},
      {"workstation:dev-7 phase:Done",
       false,
       {{"status.workstation", "dev-7"}, {"spec.workstationRef.name", "dev-7"}},
       "",
       true},
      {"name:api", false, {}, "", true},
      {"name:api", true, {{"name", "api"}}, "", true},
      {"owner:me crash", false, {}, "crash", true},
      {"Phase:accepts",
       false,
       {{"status.phase", "accepts"}, {"status.phase", "WaitingForInput"}},
       "",
       true},
      {"note:x", false, {}, "note:x", false},
      {"namespace:team:a", false, {{"namespace", "team:a"}}, "", true},
      {":x", false, {}, ":x", false},
      // An empty value decides nothing but still is a field term.
      {"phase: agent:claude namespace:t", false, {{"namespace", "t"}}, "", true},
      {"", false, {}, "", false},
      {"aa bb cc", false, {}, "aa", false},
      {"fix\xc2\xa0login-flow", false, {}, "login-flow", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerFilter(c.search, c.scoped), c.terms) << c.search << " scoped " << c.scoped;
    EXPECT_EQ(Needle(c.search), c.needle) << c.search;
    EXPECT_EQ(HasFieldTerm(c.search), c.has_field_term) << c.search;
  }
}

TEST(ServerFilterTest, PhaseValuesThatMatchTheWaitingCell) {
  // These are parts of the cell's text in either case, or hold a digit, which includes one outside
  // ASCII.
  for (const std::string value :
       {"accepts", "ACCEPTSINPUT", "bg", "proc", "processes)", "process)", "3", "\xd9\xa3", "("}) {
    EXPECT_THAT(ServerFilter("phase:" + value, false),
                ElementsAre(Term{"status.phase", value}, Term{"status.phase", "WaitingForInput"}))
        << value;
  }
  // Near misses: "processes))" has one bracket too many, and "input(" lacks the space before the
  // bracket.
  for (const std::string value : {"running", "processes))", "input(", "Done"}) {
    EXPECT_THAT(ServerFilter("phase:" + value, false), ElementsAre(Term{"status.phase", value}))
        << value;
  }
}

TEST(ServerFilterTest, BGProcesses) {
  EXPECT_EQ(BGProcesses(1), "1 bg process");
  // Zero takes the plural form.
  EXPECT_EQ(BGProcesses(0), "0 bg processes");
  EXPECT_EQ(BGProcesses(12), "12 bg processes");
  EXPECT_THAT(Columns(), ElementsAre("NAME", "OWNER", "DISPLAY NAME", "PHASE", "WAITING",
                                     "WORKSTATION", "AGENT", "ACTIVITY", "PROMPT", "NAMESPACE"));
  // A title must match as a whole, so "display" does not stand for "DISPLAY NAME".
  EXPECT_THAT(ServerFilter("display:x", false), IsEmpty());
}

}  // namespace
}  // namespace qm::serverfilter
