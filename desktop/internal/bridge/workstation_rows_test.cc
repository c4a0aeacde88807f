/*
 * Checks how workstation models become the rows the page shows. A model, its busy marks, the
 * signed-in users, a fixed time and a files switch go into foldRow, and the outcome is read partly
 * from the row's fields and partly from its encoded JSON, where the presence of a key matters.
 * foldFleet is checked for its order and rowAction for a value it does not know. The tests share
 * just the fixed time and two small builders, so none depends on another having run.
 */
#include "desktop/internal/bridge/workstation_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "testing/fake_clock.h"

namespace qm::bridge {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// One fixed instant for the folds, so that texts such as "Stops in 2h" depend on the offset a case
// sets and not on the wall clock.
const std::chrono::system_clock::time_point kNow = qmtest::FakeClock::DefaultStart();

// The model's time fields take nanosecond points, and system_clock may tick more coarsely, so the
// cast is spelled out.
base::NanoTime nano(std::chrono::system_clock::time_point t) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(t);
}

// Leaves the other fields at their defaults, so that each case sets just what it is about.
qm::Workstation model(std::string ns, std::string name) {
  qm::Workstation w;
  w.Namespace = std::move(ns);
  w.Name = std::move(name);
  return w;
}

// Turns a braced map into engaged marks; std::nullopt in the cases stands for no marks at all.
BusyMarks marks(std::map<std::string, bool> m) { return m; }

TEST(FoldRowTest, RuntimeRowAndBusyMarks) {
  struct Case {
    const char* name;
    qm::Workstation w;
    BusyMarks busy;
    bool wantBusy;
    bool wantEditorBusy;
  };
  qm::Workstation runtime = model("local", "local-runtime");
  // Set on purpose: the row must still say CanDuplicate is false, which shows that the runtime
  // overrides the model's own flag.
  runtime.canDuplicate = true;
  // A row is busy by its "namespace/name" key, and the runtime also by "localRuntime". An
  // "editor:" key sets EditorBusy alone, and a key whose value is false counts as not being there.
  const std::vector<Case> cases = {
      {"idle runtime", runtime, std::nullopt, false, false},
      {"runtime busy by its own key", runtime, marks({{"local/local-runtime", true}}), true, false},
      {"runtime busy by a runtime verb", runtime, marks({{"localRuntime", true}}), true, false},
      {"a runtime verb does not mark other rows", model("team", "web"),
       marks({{"localRuntime", true}}), false, false},
      {"editor alone", model("team", "web"), marks({{"editor:team/web", true}}), false, true},
      {"another row's mark", model("team", "web"), marks({{"team/api", true}}), false, false},
      {"a cleared mark", model("team", "web"), marks({{"team/web", false}}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Workstation row = foldRow(c.w, c.busy, {}, kNow, false);
    EXPECT_EQ(row.Busy, c.wantBusy);
    EXPECT_EQ(row.EditorBusy, c.wantEditorBusy);
    EXPECT_EQ(row.IsRuntime, c.w.IsLocalRuntime());
    if (c.w.IsLocalRuntime()) {
      EXPECT_FALSE(row.CanDuplicate);
      // The extra parentheses are needed: the preprocessor would otherwise split the braced list
      // at its comma and see too many macro arguments.
      EXPECT_EQ(row.DeleteAction, (RowAction{"deleteLocalRuntime", "Delete"}));
      EXPECT_EQ(row.Where, "This device");
    } else {
      EXPECT_EQ(row.DeleteAction, (RowAction{"delete", "Delete"}));
    }
  }
}

TEST(FoldRowTest, ActionsFollowTheTableAndTheFilesRoute) {
  qm::Workstation w = model("team", "web");
  // Both permissions stay on in the two rounds, so a missing files action can come from the
  // filesOn argument alone.
  w.canFiles = true;
  w.canShell = true;
  for (const bool filesOn : {false, true}) {
    SCOPED_TRACE(filesOn ? "files on" : "files off");
    const Workstation row = foldRow(w, std::nullopt, {}, kNow, filesOn);
    EXPECT_EQ(row.StartAction, (RowAction{"start", "Start"}));
    EXPECT_EQ(row.StopAction, (RowAction{"stop", "Stop"}));
    EXPECT_EQ(row.RestartAction, (RowAction{"restart", "Restart"}));
    EXPECT_EQ(row.DuplicateAction, (RowAction{"duplicate", "Duplicate"}));
    EXPECT_EQ(row.ShellAction, (RowAction{"shell", "Open a shell"}));
    EXPECT_EQ(row.EditorAction, (RowAction{"editor", "Open in VS Code"}));
    EXPECT_EQ(row.CanFiles, filesOn);
    const std::string json = base::EncodeJSON(row);
    if (filesOn) {
      EXPECT_EQ(row.FilesAction, (RowAction{"files", "Files"}));
      EXPECT_THAT(json, HasSubstr(R"("filesAction":{"id":"files","label":"Files"})"));
    } else {
      EXPECT_FALSE(row.FilesAction.has_value());
      // With files off the key must be left out of the JSON altogether, not written as null or as
      // an empty action.
      EXPECT_THAT(json, Not(HasSubstr("filesAction")));
    }
  }
}

TEST(FoldRowTest, BuildStep) {
  struct Case {
    const char* phase;
    bool shell;
    std::int64_t want;
  };
  // Shell access outranks the phase: "Stopped" gives 5 with a shell and 0 without. Without a shell
  // the phase decides, "Running" giving 3, and an empty phase falls to 0.
  const std::vector<Case> cases = {
      {"Stopped", true, 5},      {"Running", false, 3},
      {"Starting", false, 1},    {"Provisioning", false, 1},
      {"PostInstall", false, 2}, {"Reconfiguring", false, 2},
      {"Stopped", false, 0},     {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.phase) + (c.shell ? " with shell" : ""));
    qm::Workstation w = model("team", "web");
    w.publishedPhase = c.phase;
    w.canShell = c.shell;
    EXPECT_EQ(foldRow(w, std::nullopt, {}, kNow, false).BuildStep, c.want);
  }
}

TEST(FoldRowTest, Facts) {
  // The provider's label comes from the provider table.
  const std::string kProvider = "<provider label>";
  // The wanted list may hold the kProvider placeholder, which is swapped for the real label before
  // comparing, so a reworded label does not break the test.
  struct Case {
    const char* name;
    std::string size, provider, message, placement;
    bool deadline, idle;
    std::vector<std::string> want;
  };
  // The order is size, deadline, idle time, message, placement. The provider counts only when the
  // size is empty: "large" with "gcp" yields just "large".
  const std::vector<Case> cases = {
      {"size first", "large", "gcp", "", "", false, false, {"large"}},
      {"the provider stands in for a missing size", "", "gcp", "", "", false, false, {kProvider}},
      {"neither", "", "", "hello", "", false, false, {"hello"}},
      {"all five in order",
       "large",
       "gcp",
       "hello",
       "on rack 3",
       true,
       true,
       {"large", "Stops in 2h", "Idle 1h", "hello", "on rack 3"}},
      {"none at all is an empty list", "", "", "", "", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qm::Workstation w = model("team", "web");
    w.Size = c.size;
    w.Provider = c.provider;
    w.Message = c.message;
    w.Placement = c.placement;
    if (c.deadline) {
      w.deadlineVerb = "Stops";
      // Two hours after kNow, with the verb "Stops", must read "Stops in 2h"; the idle start below
      // lies one hour before kNow and must read "Idle 1h".
      w.expiresAt = nano(kNow + std::chrono::hours(2));
    }
    if (c.idle) w.idleSince = nano(kNow - std::chrono::hours(1));
    const Workstation row = foldRow(w, std::nullopt, {}, kNow, false);
    // An assertion that ends the test, because the optional is dereferenced further down.
    ASSERT_TRUE(row.Facts.has_value());
    std::vector<std::string> want = c.want;
    for (std::string& fact : want) {
      if (fact == kProvider) fact = w.ProviderLabel();
    }
    EXPECT_THAT(*row.Facts, ElementsAreArray(want));
  }
  // Never absent in the written row.
  EXPECT_THAT(base::EncodeJSON(foldRow(model("a", "b"), std::nullopt, {}, kNow, false)),
              HasSubstr(R"("facts":[])"));
}

TEST(FoldRowTest, SharedWithMeFollowsTheSignedInUsers) {
  struct Case {
    const char* name;
    std::string owner;
    std::vector<std::string> signedIn;
    bool want;
  };
  // Owners carry a "user:" prefix while the signed-in names are bare. One match among the names
  // makes the workstation the user's own, and with no names or no owner the row is not called
  // shared.
  const std::vector<Case> cases = {
      {"someone else's", "user:ben", {"ada"}, true},
      {"the user's own", "user:ada", {"ada"}, false},
      {"own under a second control plane", "user:ada", {"ben", "ada"}, false},
      {"nobody signed in", "user:ben", {}, false},
      {"no owner", "", {"ada"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qm::Workstation w = model("team", "web");
    w.owner = c.owner;
    const Workstation row = foldRow(w, std::nullopt, c.signedIn, kNow, false);
    EXPECT_EQ(row.SharedWithMe, c.want);
    // Always written: the page tells "not shared" from "not known" by it.
    EXPECT_THAT(base::EncodeJSON(row),
                HasSubstr(c.want ? R"("sharedWithMe":true)" : R"("sharedWithMe":false)"));
  }
}

TEST(FoldFleetTest, SortsByNamespaceThenName) {
  // Given out of order, with two names under "a" so that the second sort key is tested as well.
  const std::vector<qm::Workstation> models = {model("b", "a"), model("a", "z"), model("a", "b"),
                                               model("B", "q")};
  std::vector<std::string> got;
  for (const Workstation& row : foldFleet(models, std::nullopt, {}, kNow, false)) {
    got.push_back(row.Namespace + "/" + row.Name);
  }
  // Byte order: upper case before lower case.
  EXPECT_THAT(got, ElementsAre("B/q", "a/b", "a/z", "b/a"));
}

TEST(RowActionTest, UnknownActionIsEmpty) {
  // 99 stands for an action without a table entry; the lookup must yield an empty RowAction.
  EXPECT_EQ(rowAction(static_cast<wsstatus::WorkstationAction>(99)), RowAction{});
}

}  // namespace
}  // namespace qm::bridge
