/*
 * Checks both decision steps against tables of cases. Doc builds flag documents as JSON text and
 * sends them through the real parser, so evaluate sees what a parsed answer would give;
 * mergeDecisions gets hand-made Routes instead. Comparisons cover whole Routes values, except in
 * the clock test, which looks at Terminals alone.
 */
#include "desktop/internal/bridge/routeflags/decide.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/featureflag/declarations.h"
#include "internal/featureflag/parse_time.h"

namespace qm::routeflags {
namespace {

using namespace std::chrono_literals;

const featureflag::Facts kDesktop{
    .Client = "desktop", .Version = "1.2.0", .OS = "darwin", .InOrg = "", .InNamespace = ""};
// 08:00 lies one hour before the change that the clock test schedules, so its offsets can be read
// as distances from that change.
const base::NanoTime kNow = *featureflag::ParseTime("2026-03-01T08:00:00.000Z");

// A document that sets each named flag's default to the given boolean.
Document Doc(std::initializer_list<std::pair<std::string_view, bool>> flags,
             std::string_view changes_for_terminals = "") {
  // Doc({{kTerminalsFlag, true}}) yields {"schema": 1, "flags": {"desktop.terminals-route":
  // {"now": {"rules": [], "default": true}}}}.
  std::string text = R"({"schema": 1, "flags": {)";
  bool first = true;
  for (const auto& [key, on] : flags) {
    if (!first) text += ",";
    first = false;
    text += "\"" + std::string(key) + R"(": {"now": {"rules": [], "default": )" +
            (on ? "true" : "false") + "}";
    // Changes go to the Terminals entry only; when flags does not name that key, the argument has
    // no effect.
    if (key == kTerminalsFlag && !changes_for_terminals.empty()) {
      text += R"(, "changes": )" + std::string(changes_for_terminals);
    }
    text += "}";
  }
  text += "}}";
  auto doc = featureflag::ParseDocument(text, featureflag::Declarations());
  // A text that does not parse fails the test but does not stop it: the caller then gets a
  // document with the zero value.
  EXPECT_TRUE(doc.has_value()) << text;
  return Document{.Value = doc.value_or(featureflag::Document{}), .Offset = 0ns};
}

// Flags that a document leaves out fall back to their declared defaults, which is why some cases
// expect Files on though nothing sets it. In the case with two documents, the first switches
// Terminals and Files off, but the second names neither, so its defaults switch both on again.
TEST(EvaluateRoutesTest, FromDocuments) {
  struct Case {
    std::string name;
    std::vector<Document> docs;
    Routes want;
  };
  const Routes defaults{.Terminals = true, .Files = true};
  const std::vector<Case> cases = {
      {"empty list", {}, defaults},
      {"zero document", {Document{}}, defaults},
      {"every flag on",
       {Doc({{kSessionsFlag, true},
             {kTerminalsFlag, true},
             {kProjectsFlag, true},
             {kFilesFlag, true},
             {kSharingFlag, true}})},
       Routes{
           .Sessions = true, .Terminals = true, .Projects = true, .Files = true, .Sharing = true}},
      {"every flag off",
       {Doc({{kSessionsFlag, false},
             {kTerminalsFlag, false},
             {kProjectsFlag, false},
             {kFilesFlag, false},
             {kSharingFlag, false}})},
       Routes{}},
      {"projects without terminals is left to the merge",
       {Doc({{kTerminalsFlag, false}, {kProjectsFlag, true}})},
       Routes{.Projects = true, .Files = true}},
      {"any document switches a route on",
       {Doc({{kTerminalsFlag, false}, {kFilesFlag, false}}), Doc({{kSharingFlag, true}})},
       Routes{.Terminals = true, .Files = true, .Sharing = true}},
      {"other flags do not count",
       {Doc({{"desktop.local-terminals-route", false},
             {kTerminalsFlag, false},
             {kFilesFlag, false}})},
       Routes{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate(c.docs, kDesktop, kNow), c.want) << c.name;
  }
}

TEST(EvaluateRoutesTest, EvaluatesAtTheControlPlanesTime) {
  // Terminals switch off at 09:00 by the control plane's clock.
  Document doc = Doc({{kTerminalsFlag, true}},
                     R"([{"at": "2026-03-01T09:00:00.000Z", "rules": [], "default": false}])");
  struct Case {
    std::chrono::nanoseconds offset;
    bool terminals;
  };
  // Evaluation time is 08:00 plus the offset: 1 h - 1 ms gives 08:59:59.999 and Terminals stay on,
  // while 1 h gives exactly 09:00, when the change already holds. A negative offset of 1 h moves
  // to 07:00.
  const std::vector<Case> cases = {
      {0ns, true}, {1h - 1ms, true}, {1h, false}, {2h, false}, {-1h, true},
  };
  for (const Case& c : cases) {
    doc.Offset = c.offset;
    EXPECT_EQ(evaluate(std::vector<Document>{doc}, kDesktop, kNow).Terminals, c.terminals)
        << c.offset.count();
  }
}

// Pins the order of the merge: OR over origins, then overrides, then the Projects rule. Some
// Projects cases would come out differently if Projects were checked against each origin's own
// Terminals or before the overrides.
TEST(MergeDecisionsTest, OrsControlPlanesThenAppliesOverrides) {
  struct Case {
    std::string name;
    std::unordered_map<std::string, Routes> decisions;
    Settings settings;
    Routes want;
  };
  const Override on{.Set = true, .Value = true};
  const Override off{.Set = true, .Value = false};
  const Override unset{.Set = false, .Value = true};  // Value alone means nothing
  const std::vector<Case> cases = {
      {"nothing", {}, {}, Routes{}},
      {"nothing, files forced on", {}, {.Terminals = unset, .Files = on}, Routes{.Files = true}},
      {"one terminals on, one off",
       {{"a", Routes{.Terminals = true}}, {"b", Routes{}}},
       {},
       Routes{.Terminals = true}},
      {"terminals forced off",
       {{"a", Routes{.Terminals = true}}, {"b", Routes{}}},
       {.Terminals = off, .Files = unset},
       Routes{}},
      {"projects with terminals from another plane",
       {{"a", Routes{.Projects = true}}, {"b", Routes{.Terminals = true}}},
       {},
       Routes{.Terminals = true, .Projects = true}},
      {"projects without terminals", {{"a", Routes{.Projects = true}}}, {}, Routes{}},
      {"projects when terminals are forced on",
       {{"a", Routes{.Projects = true}}},
       {.Terminals = on, .Files = unset},
       Routes{.Terminals = true, .Projects = true}},
      {"projects hidden when terminals are forced off",
       {{"a", Routes{.Terminals = true, .Projects = true}}},
       {.Terminals = off, .Files = unset},
       Routes{}},
      {"files forced on over every plane",
       {{"a", Routes{}}, {"b", Routes{}}},
       {.Terminals = unset, .Files = on},
       Routes{.Files = true}},
      {"sessions and sharing are never overridden",
       {{"a", Routes{.Sessions = true}}, {"b", Routes{.Sharing = true}}},
       {.Terminals = off, .Files = off},
       Routes{.Sessions = true, .Sharing = true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mergeDecisions(c.decisions, c.settings), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qm::routeflags
