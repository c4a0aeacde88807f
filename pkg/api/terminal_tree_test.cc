/*
 * Pins the JSON text of the terminal tree documents and checks that it reads back as an equal
 * value. The written forms go through ExpectWrittenAndReadBack, first with default values, where
 * just the unflagged keys remain, then with filled ones, where order and nesting count. The last
 * test decodes without encoding, to cover input the encoder would not produce: unknown keys, a
 * wrong type and text that is not JSON.
 */
#include "pkg/api/terminal_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/record.h"

namespace qm::api {
namespace {

// T is deduced from value and needs ==. A failed ASSERT returns from this helper, not from the
// test that called it, so the test's later documents are still checked.
template <class T>
void ExpectWrittenAndReadBack(const T& value, const std::string& want) {
  EXPECT_EQ(base::EncodeJSON(value), want);
  // Decodes want, not the encoder's output, so a fault in one direction does not show up as a
  // failure in the other.
  auto back = base::DecodeJSON<T>(want);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  // The text is added to the message because this line is the same for each caller and does not
  // tell which document failed.
  EXPECT_TRUE(*back == value) << want;
}

// Covers each of the 14 document types at its default value, so a kOmitEmpty added to an unflagged
// key, or taken from a flagged one, changes a text here.
TEST(TerminalTreeTest, EmptyDocumentsKeepOnlyTheirAlwaysWrittenKeys) {
  // The null must read back as an empty list, or the comparison with the default value would fail.
  ExpectWrittenAndReadBack(TerminalTree{}, R"({"rows":null})");
  ExpectWrittenAndReadBack(TerminalTreeRow{}, R"({"id":"","kind":"","level":0,"label":""})");
  ExpectWrittenAndReadBack(TerminalTreeStrip{},
                           R"({"namespace":"","session":"","phaseLabel":"","phaseClass":"",)"
                           R"("panes":null})");
  ExpectWrittenAndReadBack(TerminalTreePane{}, R"({"name":"","detail":"","canOpen":false})");
  ExpectWrittenAndReadBack(TerminalTreeSteps{}, "{}");
  ExpectWrittenAndReadBack(TerminalTreeStep{}, R"({"id":"","namespace":"","name":""})");
  ExpectWrittenAndReadBack(TerminalTreeActionRequest{}, R"({"action":""})");
  ExpectWrittenAndReadBack(TerminalTreeActionResult{}, "{}");
  ExpectWrittenAndReadBack(TerminalTreeSources{}, R"({"sources":null})");
  ExpectWrittenAndReadBack(TerminalTreeWorktreeSet{},
                           R"({"path":"","branch":"","sources":null})");
  ExpectWrittenAndReadBack(TerminalTreeUnread{}, R"({"origin":""})");
  ExpectWrittenAndReadBack(TerminalTreeChoice{}, R"({"id":"","label":"","detail":""})");
  ExpectWrittenAndReadBack(TerminalTreeTakeOff{}, R"({"id":"","label":"","ask":""})");
  ExpectWrittenAndReadBack(TerminalTreePerson{}, R"({"subject":"","name":""})");
}

TEST(TerminalTreeTest, FullTreeWritesEveryKeyInOrder) {
  // The row's own members are all set to something other than zero, so each of its keys must
  // appear. ServerID is 0 and yet written, as it is set. The second unread entry has an empty
  // message and shrinks to {"origin":"lab"}. Steps sets just Next, so prev, nextRoot and prevRoot
  // must be missing.
  TerminalTree tree{
      .Rows = {{
          .ID = "session/team/s1",
          .Kind = "session",
          .Level = 2,
          .Label = "s1",
          .Marker = "!",
          .MarkerLabel = "needs you",
          .MarkerTone = "danger",
          .Pulse = true,
          .Why = "w",
          .AddNote = "a",
          .OwnerNote = "o",
          .Shared = true,
          .HereCount = 3,
          .HereLabel = "3 here",
          .Origin = "hub",
          .Flag = "f",
          .Namespace = "team",
          .Name = "s1",
          .Project = "p",
          .Add = true,
          .Menu = {"close", "rename"},
          .Choices = {{"c1", "One", "first"}},
          .NoChoice = "none",
          .TakeOff = {{"t1", "Take", "sure?"}},
          .RemoveAsk = "remove?",
          .CloseAsk = "close?",
          .Strip = TerminalTreeStrip{.Namespace = "team",
                                     .Session = "s1",
                                     .PhaseLabel = "Running",
                                     .PhaseClass = "ok",
                                     .Message = "m",
                                     .Panes = {{.Name = "0",
                                                .Title = "sh",
                                                .ServerID = 0,
                                                .Exited = true,
                                                .Detail = "d",
                                                .CanOpen = true,
                                                .OpenWhy = "y",
                                                .Starting = true,
                                                .Back = true,
                                                .Forward = true}},
                                     .Edit = true,
                                     .CloseAsk = "c",
                                     .Local = true,
                                     .Others = {{"user:ana", "Ana"}},
                                     .OthersTitle = "ot",
                                     .OthersDetail = "od",
                                     .Server = "srv"},
          .Steps = TerminalTreeSteps{.Next = TerminalTreeStep{"session/team/s2", "team", "s2", true}},
          .RelayNotServed = true,
          .RelayServed = true,
          .Local = true,
          .Fixed = true,
      }},
      .Truncated = true,
      .Unread = {{"hub", "offline"}, {"lab", ""}},
      .LocalSessions = true,
      .Unreached = true,
  };
  // Some keys occur at several levels, such as local in the row, the strip and the step, so the
  // text also shows that each lands in its own object.
  ExpectWrittenAndReadBack(
      tree,
      R"({"rows":[{"id":"session/team/s1","kind":"session","level":2,"label":"s1","marker":"!",)"
      R"("markerLabel":"needs you","markerTone":"danger","pulse":true,"why":"w","addNote":"a",)"
      R"("ownerNote":"o","shared":true,"hereCount":3,"hereLabel":"3 here","origin":"hub",)"
      R"("flag":"f","namespace":"team","name":"s1","project":"p","add":true,)"
      R"("menu":["close","rename"],"choices":[{"id":"c1","label":"One","detail":"first"}],)"
      R"("noChoice":"none","takeOff":[{"id":"t1","label":"Take","ask":"sure?"}],)"
      R"("removeAsk":"remove?","closeAsk":"close?","strip":{"namespace":"team","session":"s1",)"
      R"("phaseLabel":"Running","phaseClass":"ok","message":"m","panes":[{"name":"0",)"
      R"("title":"sh","serverId":0,"exited":true,"detail":"d","canOpen":true,"openWhy":"y",)"
      R"("starting":true,"back":true,"forward":true}],"edit":true,"closeAsk":"c","local":true,)"
      R"("others":[{"subject":"user:ana","name":"Ana"}],"othersTitle":"ot","othersDetail":"od",)"
      R"("server":"srv"},"steps":{"next":{"id":"session/team/s2","namespace":"team","name":"s2",)"
      R"("local":true}},"relayNotServed":true,"relayServed":true,"local":true,"fixed":true}],)"
      R"("truncated":true,"unread":[{"origin":"hub","message":"offline"},{"origin":"lab"}],)"
      R"("localSessions":true,"unreached":true})");
}

TEST(TerminalTreeTest, ActionRequestLeavesOutZeroSizesAndAbsentWorktreeSet) {
  // Action is the one key without a flag. Cols and Rows stay 0 and WorktreeSet stays unset, so all
  // three must be missing.
  ExpectWrittenAndReadBack(
      TerminalTreeActionRequest{.Action = "newSession", .Namespace = "team", .Name = "w1"},
      R"({"action":"newSession","namespace":"team","name":"w1"})");
  // The worktree set has no sources, yet it is written because it is set, with "sources":null
  // inside. Cols 80 and Rows 24 now appear as plain numbers.
  ExpectWrittenAndReadBack(
      TerminalTreeActionRequest{.Action = "newSession",
                                .Local = true,
                                .Namespace = "team",
                                .Name = "w1",
                                .Project = "p",
                                .NewName = "s",
                                .Workstation = "w2",
                                .Pane = "1",
                                .ShownPane = "0",
                                .Title = "t",
                                .Cols = 80,
                                .Rows = 24,
                                .WorktreeSet = TerminalTreeWorktreeSet{"/src", "main", {}},
                                .Directory = "/home"},
      R"({"action":"newSession","local":true,"namespace":"team","name":"w1","project":"p",)"
      R"("newName":"s","workstation":"w2","pane":"1","shownPane":"0","title":"t","cols":80,)"
      R"("rows":24,"worktreeSet":{"path":"/src","branch":"main","sources":null},)"
      R"("directory":"/home"})");
  // The unset namespace and pane leave no trace: session comes first and records follows it
  // directly.
  ExpectWrittenAndReadBack(
      TerminalTreeActionResult{.Session = "s9", .Records = {"Made s9.", "Pane 0 opened."}},
      R"({"session":"s9","records":["Made s9.","Pane 0 opened."]})");
}

TEST(TerminalTreeTest, ReadsLenientlyAndRefusesWrongTypes) {
  // Unknown keys sit at two depths, future inside a row and extra beside rows, and future holds an
  // array, which has to be skipped whole.
  auto tree = base::DecodeJSON<TerminalTree>(
      R"({"rows":[{"id":"x","kind":"project","level":0,"label":"P","future":[1,2]}],"extra":1})");
  ASSERT_TRUE(tree.has_value()) << tree.error().Text();
  ASSERT_EQ(tree->Rows.size(), 1u);
  EXPECT_EQ(tree->Rows[0].Kind, "project");

  // Without the key the member stays unset rather than 0, so a pane with server ID 0 and one with
  // no ID remain distinct.
  auto pane = base::DecodeJSON<TerminalTreePane>(R"({"name":"0","detail":"","canOpen":true})");
  ASSERT_TRUE(pane.has_value());
  EXPECT_FALSE(pane->ServerID.has_value());

  // An object where a list is due fails the whole decode instead of giving a tree with no rows,
  // unlike null, which reads as an empty list.
  EXPECT_FALSE(base::DecodeJSON<TerminalTree>(R"({"rows":{}})").has_value());
  EXPECT_FALSE(base::DecodeJSON<TerminalTree>("not json").has_value());
}

}  // namespace
}  // namespace qm::api
