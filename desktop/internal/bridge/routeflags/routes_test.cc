/*
 * Checks the gate from two sides, then the JSON form of the switches. The first test walks the
 * complete name lists, closing one condition at a time; the second uses hand-picked names to pin
 * which condition counts and how exactly names must match. The last one fixes the key order and
 * the round trip.
 */
#include "desktop/internal/bridge/routeflags/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/record.h"

namespace qm::routeflags {
namespace {

const Routes kAllOn{
    .Sessions = true, .Terminals = true, .Projects = true, .Files = true, .Sharing = true};

// Besides the gating, this proves that the tables share no name: one listed in two of them would
// be refused in the pass over the other lists.
TEST(AllowsTest, EachSwitchRefusesItsOwnCallsOnly) {
  struct Case {
    std::string name;
    std::span<const std::string_view> calls;
    // Written out by hand so that adding or dropping a name in a table fails here until the number
    // is changed too.
    std::size_t count;
    bool sessions_installed;
    Routes routes;
  };
  Routes no_terminals = kAllOn;
  no_terminals.Terminals = false;
  Routes no_files = kAllOn;
  no_files.Files = false;
  const std::vector<Case> cases = {
      {"sessions not installed", SessionCalls(), 36, false, kAllOn},
      {"terminals hidden", TerminalCalls(), 27, true, no_terminals},
      {"files hidden", FileCalls(), 7, true, no_files},
  };
  const std::span<const std::string_view> lists[] = {SessionCalls(), TerminalCalls(), FileCalls()};
  for (const Case& c : cases) {
    EXPECT_EQ(c.calls.size(), c.count) << c.name;
    for (std::string_view fn : c.calls) {
      EXPECT_FALSE(Allows(fn, c.sessions_installed, c.routes)) << c.name << ": " << fn;
      // The same name must pass with everything on, which ties the refusal above to the one closed
      // condition.
      EXPECT_TRUE(Allows(fn, true, kAllOn)) << fn;
    }
    // The other lists stay open.
    for (std::span<const std::string_view> other : lists) {
      // Spans have no equality operator, so the list under test is recognised by its start
      // address. That works because each accessor returns the same static array on every call.
      if (other.data() == c.calls.data()) continue;
      for (std::string_view fn : other) {
        EXPECT_TRUE(Allows(fn, c.sessions_installed, c.routes)) << c.name << ": " << fn;
      }
    }
  }
}

TEST(AllowsTest, FollowsTheHostSwitchAndTheTerminalsRoute) {
  struct Case {
    std::string fn;
    bool sessions_installed;
    Routes routes;
    bool want;
  };
  Routes sessions_only{.Sessions = true};
  // Terminals stays false while Projects is true, so a project call that followed Projects would
  // be allowed and fail its row.
  Routes projects_only{.Projects = true, .Files = true};
  Routes none;
  // The near-miss names run with their gate closed: if "openSessio" matched by prefix, it would be
  // refused instead of allowed.
  const std::vector<Case> cases = {
      // Session calls follow the host's switch, not the sessions route.
      {"openSession", false, sessions_only, false},
      {"openSession", true, none, true},
      // Project and agent sign-in calls follow the Terminals route.
      {"removeProject", true, projects_only, false},
      {"addProjectWorkstation", true, projects_only, false},
      {"removeProjectWorkstation", true, projects_only, false},
      {"openAgentSignIn", true, projects_only, false},
      {"moveTerminalSession", true, projects_only, false},
      {"terminalClient", true, projects_only, false},
      {"openFiles", true, projects_only, true},
      {"openFiles", true, none, false},
      // Names are compared whole and by case.
      {"openSessions", false, none, true},
      {"openSessio", false, none, true},
      {"OpenSession", false, none, true},
      {"terminalClien", true, none, true},
      {"terminalClientX", true, none, true},
      {"openfiles", true, none, true},
      {"", false, none, true},
      // Never gated.
      {"getState", false, none, true},
      {"postError", false, none, true},
      {"configurations", false, none, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Allows(c.fn, c.sessions_installed, c.routes), c.want) << c.fn;
  }
}

TEST(RoutesTest, WritesAllFiveSwitchesInOrder) {
  EXPECT_EQ(base::EncodeJSON(Routes{}),
            R"({"sessions":false,"terminals":false,"projects":false,"files":false,)"
            R"("sharing":false})");
  EXPECT_EQ(base::EncodeJSON(Routes{.Terminals = true, .Sharing = true}),
            R"({"sessions":false,"terminals":true,"projects":false,"files":false,)"
            R"("sharing":true})");
  // All switches are on because they default to false: a key lost on the way would leave its
  // switch off and break the comparison.
  auto back = base::DecodeJSON<Routes>(base::EncodeJSON(kAllOn));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, kAllOn);
}

}  // namespace
}  // namespace qm::routeflags
