/*
 * Checks which actions each surface offers and what they are called. Offered runs the availability
 * question over kAllActions and joins the identifiers of those that pass, so one expected string
 * covers the refused actions as well as the offered ones. Workstation builds the objects from a
 * few values that the predicates look at, and kAlice is the usual viewer. The narrower tests ask
 * about single actions to isolate subject comparison, relay conditions and bad input.
 */
#include "internal/wsstatus/actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/wsstatus/action_match.h"
#include "internal/wsstatus/table.h"
#include "internal/wsstatus/ws_test_util.h"

namespace qm::wsstatus {
namespace {

// The order here is the order of the words in each expected list. The values run from 0 to 13; an
// action added to the enum has to be added here too, or the lists will not cover it.
constexpr WorkstationAction kAllActions[] = {
    WorkstationActionView,         WorkstationActionStart,        WorkstationActionStop,
    WorkstationActionDelete,       WorkstationActionShell,        WorkstationActionEditor,
    WorkstationActionRestart,      WorkstationActionEdit,         WorkstationActionTmux,
    WorkstationActionTroubleshoot, WorkstationActionFiles,        WorkstationActionDuplicate,
    WorkstationActionTerminals,    WorkstationActionOpenTerminal,
};

// The identifiers of the actions surface offers, in action order.
std::string Offered(const api::Object& obj, WorkstationActionSurface surface,
                    const WorkstationViewer& viewer) {
  std::string ids;
  for (WorkstationAction action : kAllActions) {
    if (!WorkstationActionAvailable(&obj, surface, action, viewer)) continue;
    // The separator goes in front of each identifier but the first, so an offer of nothing is an
    // empty string.
    if (!ids.empty()) ids += ' ';
    ids += WorkstationActionID(action);
  }
  return ids;
}

// A workstation in phase, Available as given ("" for no condition), bound
// to node ("" for none) with provider, owned by owner ("" for no
// annotation).
api::Object Workstation(const std::string& phase, const std::string& available,
                        const std::string& node, const std::string& provider,
                        const std::string& owner) {
  // Started as an object rather than null, so that a workstation with neither node nor provider
  // still has "spec":{} in its JSON.
  nlohmann::json spec = nlohmann::json::object();
  if (!node.empty()) spec["node"] = node;
  if (!provider.empty()) spec["provider"] = provider;
  nlohmann::json status = {{"phase", phase}};
  if (!available.empty()) {
    // The outer braces make a list holding one condition object, the shape in which conditions are
    // stored.
    status["conditions"] = {{{"type", "Available"}, {"status", available}}};
  }
  // Passing through JSON text makes the object come from a decoder, as a real one does, instead of
  // being filled in field by field.
  api::Object obj = Ws(nlohmann::json({{"spec", spec}, {"status", status}}).dump());
  return owner.empty() ? obj : Owned(std::move(obj), owner);
}

// The subject has no "user:" prefix although the owners in the rows do. The two match because the
// subject is stamped to "user:alice" before it is compared.
const WorkstationViewer kAlice{.NodeUID = "node-a", .Subject = "alice"};

TEST(WorkstationActionAvailableTest, DesktopOffersByPhaseOwnerAndBinding) {
  struct Case {
    std::string name;
    api::Object obj;
    WorkstationViewer viewer;
    std::string want;
  };
  api::Object deleting = Workstation("Running", "True", "", "", "user:alice");
  // The phase stays "Running" and the condition "True", so the deletion time alone is what takes
  // stop, shell, restart and files away from this row.
  deleting.Metadata.DeletionTimestamp = base::NanoTime(std::chrono::seconds(1));
  // Each list follows from the desktop column of the action table. View, tmux and terminals have
  // no desktop predicate and so appear in no row, while duplicate uses "always" and appears in
  // each. A failed workstation gets restart but not stop, because "Failed" is excluded by
  // stopOwned and not by restartOwned. Open terminal asks just for dialing, so it goes away when
  // the workstation is bound to a node other than the viewer's.
  const std::vector<Case> cases = {
      {"cloud, mine, ready", Workstation("Running", "True", "", "gcp", "user:alice"), kAlice,
       "stop delete shell editor restart edit troubleshoot files duplicate openTerminal"},
      // Owner tests of the power actions apply to bound workstations only.
      {"cloud, another's, ready", Workstation("Running", "True", "", "gcp", "user:bob"), kAlice,
       "stop shell editor restart edit troubleshoot duplicate openTerminal"},
      {"cloud, another's, stopped", Workstation("Stopped", "", "", "gcp", "user:bob"), kAlice,
       "start edit duplicate openTerminal"},
      {"cloud, mine, failed", Workstation("Failed", "", "", "aws", "user:alice"), kAlice,
       "start delete restart edit duplicate openTerminal"},
      {"cloud, mine, not available", Workstation("Running", "False", "", "aws", "user:alice"),
       kAlice, "stop delete restart edit duplicate openTerminal"},
      {"cloud, mine, available unknown", Workstation("Running", "", "", "aws", "user:alice"),
       kAlice, "stop delete restart edit duplicate openTerminal"},
      {"cloud, mine, being deleted", deleting, kAlice, "delete edit duplicate openTerminal"},
      {"cloud, mine, no phase", Workstation("", "", "", "aws", "user:alice"), kAlice,
       "delete edit duplicate openTerminal"},
      {"cloud, mine, provisioning", Workstation("Provisioning", "", "", "", "user:alice"), kAlice,
       "stop delete restart edit duplicate openTerminal"},
      // Phases compare ignoring case.
      {"cloud, mine, running in lower case", Workstation("running", "True", "", "", "user:alice"),
       kAlice, "stop delete shell editor restart edit troubleshoot files duplicate openTerminal"},
      {"cloud, mine, stopped in lower case", Workstation("stopped", "", "", "", "user:alice"),
       kAlice, "start delete edit duplicate openTerminal"},
      {"bound here, mine", Workstation("Running", "True", "node-a", "lima", "user:alice"), kAlice,
       "stop delete shell editor restart edit troubleshoot files duplicate openTerminal"},
      {"bound elsewhere, mine", Workstation("Running", "True", "node-b", "vz", "user:alice"),
       kAlice, "stop delete restart edit duplicate"},
      // A device the workstation reaches anyway is edited only from there.
      {"bound elsewhere, mine, reaches its device",
       Workstation("Running", "True", "node-b", "lima", "user:alice"), kAlice,
       "stop delete restart duplicate"},
      {"bound here, another's", Workstation("Running", "True", "node-a", "vz", "user:bob"), kAlice,
       "shell editor troubleshoot duplicate openTerminal"},
      {"bound here, another's, stopped", Workstation("Stopped", "", "node-a", "vz", "user:bob"),
       kAlice, "duplicate openTerminal"},
      {"bound elsewhere, another's", Workstation("Running", "True", "node-b", "lima", "user:bob"),
       kAlice, "duplicate"},
      // Without an owner annotation only an empty subject is the owner of a
      // bound workstation, and nobody can open its files.
      {"bound here, unowned, stopped", Workstation("Stopped", "", "node-a", "vz", ""), kAlice,
       "delete duplicate openTerminal"},
      {"bound here, unowned, stopped, no subject", Workstation("Stopped", "", "node-a", "vz", ""),
       WorkstationViewer{.NodeUID = "node-a"}, "start delete edit duplicate openTerminal"},
      {"bound here, unowned, ready, no subject", Workstation("Running", "True", "node-a", "vz", ""),
       WorkstationViewer{.NodeUID = "node-a"},
       "stop delete shell editor restart edit troubleshoot duplicate openTerminal"},
      {"viewer at no node, bound", Workstation("Running", "True", "node-a", "vz", "user:alice"),
       WorkstationViewer{.Subject = "alice"}, "stop delete restart edit duplicate"},
  };
  for (const Case& c : cases) {
    // The row's name is added to the failure message, since the two lists alone would not tell
    // which row failed.
    EXPECT_EQ(Offered(c.obj, WorkstationActionSurfaceDesktop, c.viewer), c.want) << c.name;
  }
}

TEST(WorkstationActionAvailableTest, ComparesTheCanonicalViewerSubject) {
  struct Case {
    std::string owner;
    std::string subject;
    bool own;        // files: the viewer owns the row
    bool deletable;  // delete: the row is not someone else's
  };
  // Just the viewer's subject is stamped; the owner is compared as stored. "Team:x" becomes
  // "user:Team:x", so it owns the row marked that way and not the one marked "Team:x". "group:ops"
  // keeps its form, which is why "user:group:ops" is someone else's. When either side is empty
  // nobody owns the row for files, yet delete is still offered.
  const std::vector<Case> cases = {
      {"user:alice", "alice", true, true},
      {"user:alice", "user:alice", true, true},
      {"group:ops", "group:ops", true, true},
      {"user:group:ops", "group:ops", false, false},
      {"user:Team:x", "Team:x", true, true},
      {"Team:x", "Team:x", false, false},
      {"user:1a:x", "1a:x", true, true},
      {"user::x", ":x", true, true},
      {"user:bob", "alice", false, false},
      {"", "alice", false, true},
      {"", "", false, true},
      {"user:alice", "", false, true},
  };
  for (const Case& c : cases) {
    const api::Object obj = Workstation("Running", "True", "", "", c.owner);
    const WorkstationViewer viewer{.NodeUID = "node-a", .Subject = c.subject};
    SCOPED_TRACE(c.owner + " / " + c.subject);
    // The workstation is running, available and unbound, so the phase, condition and dialing tests
    // of the files predicate cannot refuse it and ownership alone decides.
    EXPECT_EQ(WorkstationActionAvailable(&obj, WorkstationActionSurfaceDesktop,
                                         WorkstationActionFiles, viewer),
              c.own);
    EXPECT_EQ(WorkstationActionAvailable(&obj, WorkstationActionSurfaceDesktop,
                                         WorkstationActionDelete, viewer),
              c.deletable);
  }
}

TEST(WorkstationActionAvailableTest, OtherScreensUseTheirOwnPredicates) {
  const api::Object cloud = Workstation("Running", "True", "", "", "user:alice");
  // Bound to a node that is not the viewer's and owned by another user, so both the dialing and
  // the owner tests can refuse it.
  const api::Object bound = Workstation("Running", "True", "node-b", "lima", "user:bob");
  const WorkstationViewer relays{
      .NodeUID = "node-a", .Subject = "alice", .FileRelay = true, .TerminalRelay = true};
  // Start and stop appear together because the console's "power" predicate has no phase test, and
  // its owner test applies to bound workstations. Files is missing although the viewer has a file
  // relay: the object reports neither pull delivery nor the agent capability.
  EXPECT_EQ(Offered(cloud, WorkstationActionSurfaceConsole, relays),
            "view start stop delete restart edit terminals");
  // Cards have no predicate for view, edit, tmux or troubleshoot. Start is left out because
  // startOwned wants a stopped or failed workstation.
  EXPECT_EQ(Offered(cloud, WorkstationActionSurfaceConsoleCard, relays),
            "stop delete shell editor restart duplicate terminals");
  EXPECT_EQ(Offered(cloud, WorkstationActionSurfaceTUI, relays),
            "stop delete shell restart edit tmux troubleshoot");
  // The terminal interface asks no owner for stop, delete and restart, so they stay on another
  // user's row. Shell, tmux and troubleshoot need dialing from node-b, and edit is held because
  // this workstation reaches its device.
  EXPECT_EQ(Offered(bound, WorkstationActionSurfaceTUI, relays), "stop delete restart");
  // Apart from view, each action in the console column fails here on ownership or on the binding
  // to a node.
  EXPECT_EQ(Offered(bound, WorkstationActionSurfaceConsole, relays), "view");
  // An unknown screen is the console.
  EXPECT_EQ(Offered(cloud, static_cast<WorkstationActionSurface>(7), relays),
            Offered(cloud, WorkstationActionSurfaceConsole, relays));
}

TEST(WorkstationActionAvailableTest, RelaysNeedPullDeliveryAndTheAgent) {
  // A piece of JSON without its own braces, to be placed inside a status object next to other
  // keys.
  const std::string ready = R"("phase":"Running","delivery":{"configDelivery":"pull"})";
  struct Case {
    std::string name;
    std::string object;
    bool fileRelay;
    bool terminalRelay;
    bool files;  // Console files (fileRelay)
    bool open;   // Console openTerminal (terminalRelayServed)
  };
  // Files needs the file relay, pull delivery, the capability and no node; opening a terminal
  // needs the terminal relay, pull delivery and no node. That is why an agent without the
  // capability loses files and keeps open. The item {"file-relay":1} is an object with that key,
  // not the string, and does not count. Binding refuses both even though the viewer sits at that
  // very node.
  const std::vector<Case> cases = {
      {"everything in place",
       R"({"status":{)" + ready + R"(,"agent":{"capabilities":["exec","file-relay"]}}})", true,
       true, true, true},
      {"viewer without relays",
       R"({"status":{)" + ready + R"(,"agent":{"capabilities":["file-relay"]}}})", false, false,
       false, false},
      {"agent without the capability",
       R"({"status":{)" + ready + R"(,"agent":{"capabilities":["exec",{"file-relay":1}]}}})", true,
       true, false, true},
      {"capabilities not a list",
       R"({"status":{)" + ready + R"(,"agent":{"capabilities":"file-relay"}}})", true, true, false,
       true},
      {"pushed configuration",
       R"({"status":{"delivery":{"configDelivery":"push"},"agent":{"capabilities":["file-relay"]}}})",
       true, true, false, false},
      {"delivery mode in another case",
       R"({"status":{"delivery":{"configDelivery":"Pull"},"agent":{"capabilities":["file-relay"]}}})",
       true, true, false, false},
      {"bound to a node",
       R"({"spec":{"node":"node-a"},"status":{)" + ready +
           R"(,"agent":{"capabilities":["file-relay"]}}})",
       true, true, false, false},
  };
  for (const Case& c : cases) {
    // Owned by the viewer in each row, so the owner test of files passes and the result depends on
    // the relay conditions.
    const api::Object obj = Owned(Ws(c.object), "user:alice");
    const WorkstationViewer viewer{.NodeUID = "node-a",
                                   .Subject = "alice",
                                   .FileRelay = c.fileRelay,
                                   .TerminalRelay = c.terminalRelay};
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WorkstationActionAvailable(&obj, WorkstationActionSurfaceConsole,
                                         WorkstationActionFiles, viewer),
              c.files);
    EXPECT_EQ(WorkstationActionAvailable(&obj, WorkstationActionSurfaceConsole,
                                         WorkstationActionOpenTerminal, viewer),
              c.open);
  }
  // The relay-served predicate alone, which no action uses yet.
  const workstationStatusTableSpec& table = workstationStatusTable();
  for (const workstationActionPredicate& p : table.ActionPredicates) {
    if (p.Name != table.RelayServedPredicate) continue;
    const api::Object pulled = Ws(R"({"status":{)" + ready + "}}");
    const api::Object pushed = Ws(R"({"status":{"phase":"Running"}})");
    // A default viewer and an object without an owner are enough here, so the delivery mode is the
    // one thing that separates the two results.
    EXPECT_TRUE(predicateMatches(table, pulled, p, WorkstationViewer{}));
    EXPECT_FALSE(predicateMatches(table, pushed, p, WorkstationViewer{}));
  }
}

TEST(WorkstationActionAvailableTest, UnknownActionsAndMissingObjects) {
  const api::Object obj = Workstation("Running", "True", "", "", "user:alice");
  // -1 and 14 lie directly outside the range 0 to 13, and 1000 lies far from it.
  for (int action : {-1, 14, 1000}) {
    const auto a = static_cast<WorkstationAction>(action);
    EXPECT_EQ(WorkstationActionID(a), "") << action;
    EXPECT_EQ(WorkstationActionLabel(a), "") << action;
    EXPECT_FALSE(WorkstationActionAvailable(&obj, WorkstationActionSurfaceConsole, a, kAlice));
  }
  for (WorkstationAction action : kAllActions) {
    // The object is tested before the table is read, so null gives false even for duplicate, whose
    // desktop predicate sets no conditions.
    EXPECT_FALSE(
        WorkstationActionAvailable(nullptr, WorkstationActionSurfaceDesktop, action, kAlice));
  }
}

TEST(WorkstationActionIDTest, IdentifiersAndLabels) {
  struct Case {
    WorkstationAction action;
    std::string id;
    std::string label;
  };
  // The texts are written out here instead of being read from the table, so a changed identifier
  // or label fails this test. Some labels are not the capitalised identifier: openTerminal is
  // shown as "Open" and editor as "Open in VS Code".
  const std::vector<Case> cases = {
      {WorkstationActionView, "view", "View"},
      {WorkstationActionStart, "start", "Start"},
      {WorkstationActionStop, "stop", "Stop"},
      {WorkstationActionDelete, "delete", "Delete"},
      {WorkstationActionShell, "shell", "Open a shell"},
      {WorkstationActionEditor, "editor", "Open in VS Code"},
      {WorkstationActionRestart, "restart", "Restart"},
      {WorkstationActionEdit, "edit", "Edit"},
      {WorkstationActionTmux, "tmux", "Open tmux"},
      {WorkstationActionTroubleshoot, "troubleshoot", "Troubleshoot"},
      {WorkstationActionFiles, "files", "Files"},
      {WorkstationActionDuplicate, "duplicate", "Duplicate"},
      {WorkstationActionTerminals, "terminals", "Terminals"},
      {WorkstationActionOpenTerminal, "openTerminal", "Open"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkstationActionID(c.action), c.id);
    EXPECT_EQ(WorkstationActionLabel(c.action), c.label);
  }
}

}  // namespace
}  // namespace qm::wsstatus
