/*
 * Checks the pure functions that shape a session listing, working on values built in place with no
 * bridge or daemon. The hidden-pane tests follow an entry from Hide through WithoutHidden to
 * SettleHides, where it is kept or dropped. The exit tests cover the choice of the next pane, and
 * the rest cover count texts, rows kept for origins that didn't answer, and the split and merge of
 * own, local and shared sessions. Many expectations compare whole vectors, so the order of rows is
 * part of what is checked.
 */
#include "desktop/internal/bridge/terminaltree/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/record.h"
#include "desktop/internal/bridge/terminaltree/tree_test_util.h"

namespace qm::terminaltree {
namespace {

using ::testing::ElementsAre;
using testutil::Listed;
using testutil::PaneOf;

const TerminalKey kS1{"team", "s1", false};

std::vector<std::string> PaneNames(const TerminalSession& s) {
  std::vector<std::string> out;
  for (const auto& p : s.Panes) out.push_back(p.Name);
  return out;
}

// Leaves out Local and Origin, so expectations using it check names and order only.
std::vector<std::string> Names(const std::vector<TerminalSession>& rows) {
  std::vector<std::string> out;
  for (const auto& s : rows) out.push_back(s.Namespace + "/" + s.Name);
  return out;
}

// The session has the same key as kS1, so hidden entries made with kS1 apply to it.
TerminalSession OnServer(std::vector<TerminalPane> panes, const std::string& server) {
  TerminalSession s = Listed("team", "s1", std::move(panes));
  s.Server = server;
  return s;
}

// Settled means the entry may be dropped and the pane shown again. Each row differs from the
// hidden pane, id 7 on server "100@t0", in one respect.
TEST(TreeHidden, AHiddenPaneStaysHiddenUntilItComesBackElsewhere) {
  const HiddenPane h{kS1, "2", "100@t0", 7};
  TerminalPane exited = PaneOf("2", 7);
  exited.Exited = true;
  struct Case {
    std::string name;
    TerminalSession row;
    bool settled;
  };
  const Case cases[] = {
      {"pane gone", OnServer({PaneOf("1")}, "100@t0"), true},
      {"listed exited", OnServer({PaneOf("1"), exited}, "100@t0"), false},
      {"same pane, same server", OnServer({PaneOf("2", 7)}, "100@t0"), false},
      {"no id yet, same server", OnServer({PaneOf("2", std::nullopt)}, "100@t0"), false},
      {"running on another server", OnServer({PaneOf("2", 7)}, "200@t1"), true},
      {"another id", OnServer({PaneOf("2", 8)}, "100@t0"), true},
      {"server unknown", OnServer({PaneOf("2", 7)}, ""), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HideSettled(c.row, h), c.settled) << c.name;
  }
}

TEST(TreeHidden, HideWithoutHiddenAndSettleHides) {
  std::vector<HiddenPane> hidden = Hide({}, {kS1, "2", "a", 1});
  hidden = Hide(hidden, {{"team", "s2"}, "1", "a", 1});
  // The same session and pane as the first entry, with a new server and id: the old entry is
  // replaced, so the size stays 2 and the new one comes last.
  hidden = Hide(hidden, {kS1, "2", "b", 5});
  ASSERT_EQ(hidden.size(), 2u);
  EXPECT_EQ(hidden[1], (HiddenPane{kS1, "2", "b", 5}));

  const std::vector<TerminalSession> rows = {
      OnServer({PaneOf("1"), PaneOf("2", 5), PaneOf("3")}, "b"), Listed("team", "s2")};
  std::vector<TerminalSession> shown = WithoutHidden(rows, hidden);
  EXPECT_THAT(PaneNames(shown[0]), ElementsAre("1", "3"));
  // Hiding a session's last pane leaves the session itself in the list, with no panes.
  EXPECT_THAT(PaneNames(shown[1]), ElementsAre());
  // WithoutHidden works on a copy, so the rows passed in keep their panes.
  EXPECT_THAT(PaneNames(rows[0]), ElementsAre("1", "2", "3"));
  EXPECT_EQ(WithoutHidden(rows, {}), rows);

  // s2's listing failed this time: its entry stays even though the pane is
  // listed elsewhere. s1's pane is still the same: stays.
  std::vector<TerminalSession> moved = rows;
  moved[1].Server = "c";
  // Only s1 is fresh. Its pane "2" is listed with id 5 on server "b", just as it was hidden, so
  // HideSettled is false and the entry stays.
  EXPECT_EQ(SettleHides(hidden, moved, {kS1}), hidden);
  // Confirmed for s2, whose pane runs on a server it never ran on.
  EXPECT_EQ(SettleHides(hidden, moved, {kS1, {"team", "s2"}}),
            (std::vector<HiddenPane>{hidden[1]}));
  // A session no longer listed at all drops its entries.
  EXPECT_EQ(SettleHides(hidden, {rows[0]}, {}), (std::vector<HiddenPane>{hidden[1]}));
}

// The order of preference shows in the cases: a pane that opens after the exited one, then one
// before it, then a pane that merely hasn't exited, again after before before. In the second case
// "1" wins over the nearer choice "3" because only "1" opens.
TEST(TreeExits, ThePaneShownAfterAnExit) {
  struct Case {
    std::string name;
    std::vector<ExitPane> panes;
    std::string exited, want;
  };
  const ExitPane open1{"1", true, false}, open3{"3", true, false};
  const ExitPane idle1{"1", false, false}, idle3{"3", false, false};
  const ExitPane gone1{"1", false, true}, gone3{"3", false, true}, gone2{"2", false, true};
  const Case cases[] = {
      {"next openable", {open1, gone2, open3}, "2", "3"},
      {"only the previous openable", {open1, gone2, idle3}, "2", "1"},
      {"none openable, previous not exited", {idle1, gone2, gone3}, "2", "1"},
      {"none openable, next not exited first", {idle1, gone2, idle3}, "2", "3"},
      {"every pane exited", {gone1, gone2, gone3}, "2", ""},
      {"exited pane not listed: before the first", {idle1, open3}, "9", "3"},
      {"no panes", {}, "2", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PaneAfterExit(c.panes, c.exited), c.want) << c.name;

  // This pane has an id and has exited, so both flags come out true: Opens doesn't take Exited
  // into account. A pane without an id gets Opens false.
  TerminalPane exited = PaneOf("3", 4);
  exited.Exited = true;
  EXPECT_THAT(ExitPanesOf({PaneOf("1"), PaneOf("2", std::nullopt), PaneOf("4", 2, false), exited}),
              ElementsAre(ExitPane{"1", true, false}, ExitPane{"2", false, false},
                          ExitPane{"4", false, false}, ExitPane{"3", true, true}));
  // Pins the field names and their order in the encoded form.
  EXPECT_EQ(base::EncodeJSON(ExitPane{"1", false, true}),
            R"({"name":"1","opens":false,"exited":true})");
}

TEST(TreeExits, PaneWithIDAndPaneToOpen) {
  const std::vector<TerminalSession> rows = {OnServer({PaneOf("1", 3), PaneOf("2", 4)}, "srv"),
                                             Listed("team", "empty", {})};
  EXPECT_EQ(PaneWithID(rows, kS1, "srv", 4), "2");
  EXPECT_EQ(PaneWithID(rows, kS1, "other", 4), "");
  EXPECT_EQ(PaneWithID(rows, kS1, "srv", 9), "");
  // Same namespace and name but Local is true, so the key is another session and finds nothing.
  EXPECT_EQ(PaneWithID(rows, {"team", "s1", true}, "srv", 4), "");

  EXPECT_EQ(PaneToOpen(rows, kS1, "2"), "2");
  EXPECT_EQ(PaneToOpen(rows, kS1, "7"), "1");  // remembered pane is gone
  EXPECT_EQ(PaneToOpen(rows, kS1, ""), "1");
  // A listed session without panes and a session that isn't listed both give an empty name, even
  // though a last pane is passed.
  EXPECT_EQ(PaneToOpen(rows, {"team", "empty"}, "1"), "");
  EXPECT_EQ(PaneToOpen(rows, {"team", "gone"}, "1"), "");
}

TEST(TreeCounts, SessionAndProjectCounts) {
  using api::TerminalTreeRow;
  const TerminalTreeRow session{.Kind = "session"}, project{.Kind = "project"};
  EXPECT_EQ(SessionSummary({}), "No terminal sessions");
  // Rows of other kinds aren't counted: the project row beside the session leaves the count at
  // one.
  EXPECT_EQ(SessionSummary({session, project}), "1 terminal session");
  EXPECT_EQ(SessionSummary({session, session, session}), "3 terminal sessions");
  EXPECT_EQ(ProjectSummary({project}, false), "");
  EXPECT_EQ(ProjectSummary({session}, true), "No projects");
  EXPECT_EQ(ProjectSummary({project}, true), "1 project");
  EXPECT_EQ(ProjectSummary({project, project}, true), "2 projects");
  EXPECT_EQ(Summary({Listed("a", "b"), Listed("a", "c")}), "2 terminal sessions");
}

TEST(TreeListing, AnUnreadOriginKeepsItsSessionsSortedAmongTheNewOnes) {
  auto from = [](const std::string& ns, const std::string& name, const std::string& origin) {
    TerminalSession s = Listed(ns, name);
    s.Origin = origin;
    return s;
  };
  // With only lab unread, "old" and "kept" survive. "x" goes because cloud answered without it,
  // and "moved" is already in read under cloud, so the lab copy is not added.
  const std::vector<TerminalSession> last = {from("a", "old", "lab"), from("b", "kept", "lab"),
                                             from("c", "x", "cloud"), from("z", "moved", "lab")};
  const std::vector<TerminalSession> read = {from("a", "new", "cloud"),
                                             from("z", "moved", "cloud")};
  const std::vector<UnreadOrigin> unread = {{"lab", "connection refused"}};
  EXPECT_THAT(Names(KeepUnreadRows(read, last, unread)),
              ElementsAre("a/new", "a/old", "b/kept", "z/moved"));
  EXPECT_EQ(KeepUnreadRows(read, last, {}), read);
  EXPECT_EQ(KeepUnreadRows(read, {}, unread), read);
  // Nothing appended: the order read gave stays.
  const std::vector<TerminalSession> unsorted = {from("z", "1", "c"), from("a", "1", "c")};
  // The row in last belongs to cloud, which isn't unread, so it is dropped and no sorting takes
  // place.
  EXPECT_EQ(KeepUnreadRows(unsorted, {from("q", "1", "cloud")}, unread), unsorted);

  EXPECT_EQ(UnreadReason(unread), R"(origin "lab": connection refused)");
  // An origin without a message gets no colon, and the quote and newline inside a name are
  // escaped, which keeps the reason on one line.
  EXPECT_EQ(UnreadReason({{"lab", ""}, {"a\"b\n", "down"}}),
            R"(origin "lab"; origin "a\"b\n": down)");
  EXPECT_EQ(UnreadReason({}), "");
}

TEST(TreeListing, SplitsFreshKeysAndSharedSessions) {
  TerminalSession local = Listed("local", "l1", {PaneOf("1")}, true);
  TerminalSession shared = Listed("other", "s9");
  shared.Shared = true;
  const std::vector<TerminalSession> rows = {Listed("team", "s1"), local, shared,
                                             Listed("team", "s2")};
  // The shared session counts as a workstation one here, since SplitLocal looks only at Local.
  auto [ws, here] = SplitLocal(rows);
  EXPECT_THAT(Names(ws), ElementsAre("team/s1", "other/s9", "team/s2"));
  EXPECT_THAT(Names(here), ElementsAre("local/l1"));
  auto [own, theirs] = SplitShared(rows);
  EXPECT_THAT(Names(own), ElementsAre("team/s1", "local/l1", "team/s2"));
  EXPECT_THAT(Names(theirs), ElementsAre("other/s9"));

  // The three workstation keys count as fresh; the local one doesn't, because its read wasn't
  // applied.
  EXPECT_EQ(FreshKeys(ws, true, here, false).size(), 3u);
  EXPECT_EQ(FreshKeys(ws, false, here, true), (std::set<TerminalKey>{local.Key()}));

  // A shared session the user also owns is not added twice.
  TerminalSession mine = Listed("other", "s9");
  EXPECT_THAT(Names(WithShared({mine}, {shared, Listed("x", "y")})),
              ElementsAre("other/s9", "x/y"));
  // The row kept is the user's own, with Shared still false, and not the shared copy of it.
  EXPECT_FALSE(WithShared({mine}, {shared})[0].Shared);
}

TEST(TreeListing, SharedKeysAreTheSharedSessionRowsOfTheTree) {
  // Only a/s and b/t qualify. The second a/s repeats a key, c/mine isn't shared, d/l is local, the
  // row in e has no name, and f/w is not a session.
  api::TerminalTree tree{
      .Rows = {
          {.Kind = "session", .Shared = true, .Origin = "lab", .Namespace = "a", .Name = "s"},
          {.Kind = "session", .Shared = true, .Namespace = "a", .Name = "s"},
          {.Kind = "session", .Shared = true, .Namespace = "b", .Name = "t"},
          {.Kind = "session", .Namespace = "c", .Name = "mine"},
          {.Kind = "session", .Shared = true, .Namespace = "d", .Name = "l", .Local = true},
          {.Kind = "session", .Shared = true, .Namespace = "e"},
          {.Kind = "workstation", .Shared = true, .Namespace = "f", .Name = "w"},
      }};
  SharedSessionKeys got = SharedKeys(&tree);
  EXPECT_THAT(got.keys, ElementsAre(TerminalKey{"a", "s"}, TerminalKey{"b", "t"}));
  // b/t names no origin, so it is in keys but has no entry here; a lookup must allow for that.
  EXPECT_EQ(got.origins, (std::map<TerminalKey, std::string>{{{"a", "s"}, "lab"}}));
  EXPECT_TRUE(SharedKeys(nullptr).keys.empty());
}

}  // namespace
}  // namespace qm::terminaltree
