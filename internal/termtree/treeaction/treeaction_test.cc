/*
 * Checks the terminal-tree rules against small hand-built rows and objects. The row lists are
 * flat, and a row's level alone says what it sits under; the objects share a fixed identity, so
 * that spec, status and metadata edits are what a test varies. The tests for changed objects copy
 * one starting object, apply an edit and expect a yes or no. The row rules run over plain vectors
 * and over pointer views, which must agree. No state passes from one test to the next.
 */
#include "internal/termtree/treeaction/treeaction.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/termtree/label_domain.h"
#include "pkg/api/domain.h"

namespace qm::treeaction {
namespace {

using api::TerminalTreeRow;
using Rows = std::vector<TerminalTreeRow>;

// Builds one row of a flat tree. A named session gets its ID from the same functions the tree's
// callers use, so a session drawn twice has one ID for both rows whatever their levels; other rows
// get kind/level/name, such as "workstation/0/a". Tests pass these IDs as the collapsed set.
TerminalTreeRow row(std::string kind, int level, std::string name = "", std::string ns = "team",
                    bool local = false) {
  TerminalTreeRow r;
  r.Kind = kind;
  r.Level = level;
  r.Name = name;
  // A row without a name gets no namespace either, so the default "team" does not end up on a
  // computer row.
  r.Namespace = name.empty() ? "" : ns;
  r.Local = local;
  r.ID = kind == "session" && !name.empty()
             ? (local ? LocalSessionID(ns, name) : SessionID(ns, name))
             : kind + "/" + std::to_string(level) + "/" + name;
  return r;
}

TEST(TreeActionTest, Words) {
  EXPECT_EQ(MarkerWords("session", "!"), (Words{"Failed", "danger"}));
  EXPECT_EQ(MarkerWords("workstation", "?"),
            (Words{"One of its sessions has not been heard from", "warning"}));
  EXPECT_EQ(MarkerWords("project", "…"), (Words{"Being removed", "neutral"}));
  // A project has no words for "!", so both texts are empty; there is no fallback to the words
  // another kind has for the same mark.
  EXPECT_EQ(MarkerWords("project", "!"), Words{});
  EXPECT_EQ(MarkerWords("computer", "?"), Words{});

  EXPECT_EQ(PhaseWords("", ""), (Phase{"Waiting for its workstation", "transitive"}));
  // The reason "x" has no effect here, because only the phase Stopped looks at it.
  EXPECT_EQ(PhaseWords("Pending", "x"), (Phase{"Waiting for its workstation", "transitive"}));
  EXPECT_EQ(PhaseWords("Running", ""), (Phase{"Running", "running"}));
  EXPECT_EQ(PhaseWords("Failed", ""), (Phase{"Failed", "error"}));
  EXPECT_EQ(PhaseWords("Stopped", "LeaseEnded"), (Phase{"Lease ended", "stopped"}));
  EXPECT_EQ(PhaseWords("Stopped", "WorkstationRemoved"), (Phase{"Workstation deleted", "stopped"}));
  EXPECT_EQ(PhaseWords("Stopped", "Other"), (Phase{"Stopped", "stopped"}));
  // A phase without a case of its own keeps its text as the label and takes the class of a stopped
  // session.
  EXPECT_EQ(PhaseWords("Hibernating", ""), (Phase{"Hibernating", "stopped"}));

  EXPECT_EQ(SessionID("team", "s1"), "session/team/s1");
  EXPECT_EQ(LocalSessionID("default", "s1"), "localSession/default/s1");
}

// Every object made here is team/s1 with UID u1, so two of them differ only in the spec and status
// passed in, and an identity change cannot be what makes a comparison fail.
api::Object session(nlohmann::json spec, nlohmann::json status) {
  api::Object o;
  o.Metadata.Namespace = "team";
  o.Metadata.Name = "s1";
  o.Metadata.UID = "u1";
  o.Spec = std::move(spec);
  o.Status = std::move(status);
  return o;
}

TEST(TreeActionTest, SameDeviceInputsForWorkstations) {
  api::Object before;
  before.Metadata.Name = "ws";
  before.Metadata.UID = "u";
  before.Metadata.Labels = {{termtree::ProjectLabelPrefix() + "web", "true"}};
  before.Status = {{"phase", "Running"}, {"config", {{"effectiveHash", "h1"}}}};

  api::Object phase_only = before;
  // The tree does not depend on a workstation's phase, so this change alone must not cause a
  // refresh.
  phase_only.Status["phase"] = "Stopped";
  EXPECT_TRUE(SameDeviceInputs("workstations", before, phase_only));

  api::Object hash = before;
  // The edit sits one level down, inside config, so comparing only the top-level keys known to
  // matter would have to include config's hash.
  hash.Status["config"]["effectiveHash"] = "h2";
  EXPECT_FALSE(SameDeviceInputs("workstations", before, hash));

  api::Object project = before;
  // Projects are read from label keys with this prefix. Adding a second one puts the workstation
  // under another project, which moves rows.
  project.Metadata.Labels[termtree::ProjectLabelPrefix() + "api"] = "true";
  EXPECT_FALSE(SameDeviceInputs("workstations", before, project));

  api::Object owner = before;
  owner.Metadata.Annotations[api::DomainKey("subject")] = "user:b";
  EXPECT_FALSE(SameDeviceInputs("workstations", before, owner));

  api::Object replaced = before;
  // The name stays "ws" but the UID differs, which means another object has taken the name, so the
  // two never count as the same.
  replaced.Metadata.UID = "other";
  EXPECT_FALSE(SameDeviceInputs("workstations", before, replaced));
}

TEST(TreeActionTest, SameDeviceInputsForSessions) {
  const nlohmann::json spec = {{"displayName", "Build"},
                               {"workstationRef", {{"name", "ws"}}},
                               {"panes", {{{"name", "main"}, {"title", "Main"}}}}};
  const nlohmann::json status = {{"phase", "Running"},
                                 {"observedGeneration", 3},
                                 {"panes", {{{"name", "main"}, {"exited", false}}}}};
  const api::Object before = session(spec, status);

  // One edit to a copy of the session, with the answer expected for it: same is true when the tree
  // may ignore the edit.
  struct Case {
    std::string name;
    std::function<void(api::Object&)> change;
    bool same;
  };
  // Edits outside the tree's inputs, such as observedGeneration going from 3 to 4 or an unrelated
  // label, expect true. Presence matters as well as value: an annotation that appears with an
  // empty text, or a timestamp set to its default value, still expects false.
  const std::vector<Case> cases = {
      {"a status key outside the subset", [](api::Object& o) { o.Status["observedGeneration"] = 4; },
       true},
      {"exited written out as false", [](api::Object& o) { o.Status["panes"][0]["exited"] = false; }, true},
      {"a pane gains an id", [](api::Object& o) { o.Status["panes"][0]["id"] = 3.0; }, false},
      {"pane list absent to empty",
       [](api::Object& o) { o.Spec.erase("panes"); }, false},
      {"the phase", [](api::Object& o) { o.Status["phase"] = "Failed"; }, false},
      {"a pane title", [](api::Object& o) { o.Spec["panes"][0]["title"] = "Other"; }, false},
      {"deleted", [](api::Object& o) { o.Metadata.DeletionTimestamp = base::NanoTime{}; }, false},
      {"created", [](api::Object& o) { o.Metadata.CreationTimestamp = base::NanoTime{}; }, false},
      {"shared label",
       [](api::Object& o) { o.Metadata.Labels[termtree::MultiplexerKey("shared")] = "true"; },
       false},
      {"an unrelated label", [](api::Object& o) { o.Metadata.Labels["x"] = "y"; }, true},
      {"place present but empty",
       [](api::Object& o) { o.Metadata.Annotations[termtree::MultiplexerKey("place")] = ""; },
       false},
      {"terminal place",
       [](api::Object& o) { o.Metadata.Annotations[api::DomainKey("terminal-place")] = "a"; },
       false},
  };
  for (const Case& c : cases) {
    // Each case starts from a new copy, so edits do not add up and a failure points at one case.
    api::Object after = before;
    c.change(after);
    EXPECT_EQ(SameDeviceInputs("terminalsessions", before, after), c.same) << c.name;
  }

  // Absent and empty pane lists differ in both directions.
  api::Object empty = session(nlohmann::json{{"panes", nlohmann::json::array()}}, status);
  // Both objects share one status, so the pane list in the spec is all that tells them apart: no
  // key in this one, an empty array in the other.
  api::Object absent = session(nlohmann::json::object(), status);
  EXPECT_FALSE(SameDeviceInputs("terminalsessions", absent, empty));
  EXPECT_FALSE(SameDeviceInputs("terminalsessions", empty, absent));
}

TEST(TreeActionTest, SessionIn) {
  api::Object o = session({{"displayName", "Build"},
                           {"workstationRef", {{"name", "ws"}}},
                           {"panes", {{{"name", "main"}}, {{"name", "logs"}}}}},
                          {{"phase", "Running"},
                           {"reason", "Ready"},
                           {"message", "up"},
                           {"startingPanes", true},
                           {"panes",
                            {{{"name", "main"}, {"id", 1.0}},
                             {{"name", "logs"}, {"id", 2}, {"exited", true}},
                             {{"name", "new"}}}}});
  o.Metadata.Labels = {{"l", "1"}};
  // A deletion time marks the session as closing by being set at all; its value, here the default
  // time, does not matter.
  o.Metadata.DeletionTimestamp = base::NanoTime{};
  termtree::SessionIn in = SessionIn(o, true, false);
  EXPECT_EQ(in.Namespace, "team");
  EXPECT_EQ(in.Name, "s1");
  EXPECT_EQ(in.Workstation, "ws");
  EXPECT_EQ(in.DisplayName, "Build");
  EXPECT_TRUE(in.Mine);
  EXPECT_FALSE(in.Unknown);
  EXPECT_TRUE(in.Closing);
  // No creation time was set on the object, and the record is expected to hold the default time
  // for it.
  EXPECT_EQ(in.Created, base::NanoTime{});
  EXPECT_EQ(in.Labels, o.Metadata.Labels);
  EXPECT_EQ(in.Status.Phase, "Running");
  EXPECT_EQ(in.Status.Reason, "Ready");
  EXPECT_EQ(in.Status.Message, "up");
  EXPECT_TRUE(in.Status.StartingPanes);
  // The first flag needs an id and no exit: main has id 1 and gets true, logs has id 2 but has
  // exited, and new has no id yet. The ids come as 1.0 and 2, so both number forms of JSON are
  // covered.
  EXPECT_EQ(in.Status.Panes, (std::vector<termtree::PaneStatus>{
                                 {"main", true, false}, {"logs", false, true}, {"new", false, false}}));
  // These names come from the spec, so "new", which only the status lists, is absent.
  EXPECT_EQ(in.Panes, (std::vector<std::string>{"main", "logs"}));

  // A null spec and a status that is a string must read as empty rather than throw, since indexing
  // such JSON values by key would.
  termtree::SessionIn bare = SessionIn(session(nullptr, "not a map"), false, true);
  EXPECT_TRUE(bare.Unknown);
  EXPECT_TRUE(bare.Status.Panes.empty());
  EXPECT_EQ(bare.Status.Phase, "");
}

TEST(TreeActionTest, Hidden) {
  Rows rows = {row("workstation", 0, "a"), row("session", 1, "s1"), row("session", 2, "s2"),
               row("session", 1, "s3"), row("workstation", 0, "b")};
  EXPECT_EQ(Hidden(rows, {}), std::vector<bool>(5, false));
  // Collapsing the row at level 0 hides the deeper rows after it, down to level 2, until the next
  // row at level 0.
  EXPECT_EQ(Hidden(rows, {rows[0].ID}), (std::vector<bool>{false, true, true, true, false}));
  // The collapsed row is at level 1, so s2 at level 2 is hidden, while s3, back at level 1, ends
  // the hidden stretch. The collapsed row itself stays visible.
  EXPECT_EQ(Hidden(rows, {rows[1].ID}), (std::vector<bool>{false, false, true, false, false}));
}

TEST(TreeActionTest, StepsAt) {
  //  0 computer          (root)
  //  1   local l1
  //  2 workstation a     (root)
  //  3   session s1      <- shown
  //  4     session s1    (the same session drawn again)
  //  5     session s2
  //  6   session s3
  //  7 project p         (root)
  //  8   session s4
  //  9   session s5
  // 10 workstation b     (root, no sessions)
  Rows rows = {row("computer", 0),          row("session", 1, "l1", "default", true),
               row("workstation", 0, "a"),  row("session", 1, "s1"),
               row("session", 2, "s1"),     row("session", 2, "s2"),
               row("session", 1, "s3"),     row("project", 0, "p"),
               row("session", 1, "s4"),     row("session", 1, "s5"),
               row("workstation", 0, "b")};
  std::map<std::string, std::int64_t> visits = {{"s4", 5}, {"s5", 9}, {"l1", 2}};
  // Visits are captured by reference, so assigning a new map later in the test changes what this
  // function returns. A name without an entry counts as 0.
  VisitFunc seq = [&](const TerminalTreeRow& r) {
    auto it = visits.find(r.Name);
    return it == visits.end() ? 0 : it->second;
  };

  api::TerminalTreeSteps steps = StepsAt(rows, seq, 3, {});
  ASSERT_TRUE(steps.Next.has_value());
  EXPECT_EQ(steps.Next->Name, "s2");  // never its own second row
  // Going back from row 3, row 2 is a workstation and no target, so the step crosses into the
  // computer's rows and ends at l1.
  ASSERT_TRUE(steps.Prev.has_value());
  EXPECT_EQ(steps.Prev->ID, "localSession/default/l1");
  EXPECT_TRUE(steps.Prev->Local);
  ASSERT_TRUE(steps.NextRoot.has_value());
  // The next root row is the project at 7. Its sessions have visits 5 and 9, so s5 wins over s4
  // although s4 is drawn first.
  EXPECT_EQ(steps.NextRoot->Name, "s5");  // the most recently visited
  ASSERT_TRUE(steps.PrevRoot.has_value());
  EXPECT_EQ(steps.PrevRoot->Name, "l1");

  // Collapsing s1's own row hides its children: the next step is s3.
  steps = StepsAt(rows, seq, 3, {rows[3].ID});
  // Rows 4 and 5 are at level 2 under the collapsed row 3, so the first visible session after it
  // is row 6.
  ASSERT_TRUE(steps.Next.has_value());
  EXPECT_EQ(steps.Next->Name, "s3");

  // A tie goes to the first; a collapsed project offers nothing, so the
  // next root is none (b has no sessions).
  visits = {{"s4", 5}, {"s5", 5}};
  // The shown session and the empty collapsed set are as before; only the visit numbers changed,
  // with s4 and s5 now equal at 5.
  steps = StepsAt(rows, seq, 3, {});
  EXPECT_EQ(steps.NextRoot->Name, "s4");
  steps = StepsAt(rows, seq, 3, {rows[7].ID});
  EXPECT_FALSE(steps.NextRoot.has_value());

  // None of these names a shown session: -1 stands for none, 0 and 2 are a computer and a
  // workstation, and 11 is one past the last of the 11 rows. All give empty steps.
  for (int at : {-1, 0, 2, 11, 100}) {
    EXPECT_EQ(StepsAt(rows, seq, at, {}), api::TerminalTreeSteps{}) << at;
  }

  // A view of the same rows gives the same answers.
  RowView view;
  // The view holds pointers into rows, so rows must not grow or be destroyed while the view is in
  // use.
  for (const TerminalTreeRow& r : rows) view.push_back(&r);
  // Runs one index past each end, so the out-of-range answers are compared as well as those for
  // every real row.
  for (int at = -1; at <= 11; ++at) {
    for (const std::set<std::string>& collapsed :
         {std::set<std::string>{}, std::set<std::string>{rows[3].ID, rows[7].ID}}) {
      EXPECT_EQ(StepsAt(view, seq, at, collapsed), StepsAt(rows, seq, at, collapsed)) << at;
      EXPECT_EQ(Hidden(view, collapsed), Hidden(rows, collapsed));
    }
  }
}

TEST(TreeActionTest, MarkUnknown) {
  // The name "child" appears twice, once as team/child and once as a local session of default, and
  // "parent" sits between team/child and its workstation.
  Rows rows = {row("workstation", 0, "a"), row("session", 1, "parent"),
               row("session", 2, "child"), row("session", 1, "child", "default", true),
               row("workstation", 0, "b"), row("session", 1, "s9")};
  // Set beforehand to show that marking s9 below leaves an existing mark and its label alone.
  rows[4].Marker = "!";
  rows[4].MarkerLabel = "Takes no new session";

  MarkUnknown(rows, "team", "child");
  EXPECT_EQ(rows[2].Marker, "?");
  EXPECT_EQ(rows[2].MarkerLabel,
            "Not heard from: its control plane did not answer, or its connection is trying again");
  EXPECT_EQ(rows[2].MarkerTone, "warning");
  EXPECT_EQ(rows[1].Marker, "");  // the parent session is passed over
  EXPECT_EQ(rows[0].Marker, "?");
  EXPECT_EQ(rows[0].MarkerLabel, "One of its sessions has not been heard from");
  EXPECT_EQ(rows[3].Marker, "");  // a local row is never marked

  // This session is directly under the second workstation, whose mark is already taken; the
  // session itself still gets its "?".
  MarkUnknown(rows, "team", "s9");
  EXPECT_EQ(rows[5].Marker, "?");
  EXPECT_EQ(rows[4].Marker, "!");  // a workstation keeps its own mark
  EXPECT_EQ(rows[4].MarkerLabel, "Takes no new session");

  // Through a view, the rows themselves are marked.
  Rows again = {row("workstation", 0, "a"), row("session", 1, "parent"),
                row("session", 2, "child")};
  MutableRowView view;
  // The pointers must be to the elements of again, not to copies, because marking writes through
  // them.
  for (TerminalTreeRow& r : again) view.push_back(&r);
  MarkUnknown(view, "team", "child");
  EXPECT_EQ(again[2].Marker, "?");
  EXPECT_EQ(again[0].Marker, "?");
  EXPECT_EQ(again[1].Marker, "");

  // Namespace and name match the call exactly here, so only the row being local keeps it unmarked.
  Rows local_only = {row("computer", 0), row("session", 1, "x", "default", true)};
  MarkUnknown(local_only, "default", "x");
  EXPECT_EQ(local_only[1].Marker, "");
}

}  // namespace
}  // namespace qm::treeaction
