// Small fixtures for the terminal tree's tests: daemon rows and listed
// sessions built in one line each.
//
//   TreeRows rows = {WorkstationTreeRow("team", "ws1"), SessionRow("team", "s1", 1)};
//   Sessions listed = {Listed("team", "s1", {PaneOf("1", 4)})};
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_TREE_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_TREE_TEST_UTIL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/bridge/terminaltree/actions.h"
#include "internal/termtree/label_domain.h"

namespace qm::terminaltree::testutil {

// Builds minimal tree rows, panes, listed sessions and action outcomes for tests, filling in the
// fields the callers name and leaving the others at their defaults. Rows and listed sessions meet
// through namespace, name and local flag, so a test passes the same values to both builders to
// make them describe one session. Row ids come from the package's own id functions where they are
// used, and are spelled out here for workstations, projects and the computer.
inline api::TerminalTreeRow WorkstationTreeRow(const std::string& ns, const std::string& name,
                                               int level = 0, const std::string& project = "") {
  // With a project the id gains a suffix, as in "workstation/team/ws1@web", so one workstation can
  // appear under several projects with distinct ids.
  return {.ID = "workstation/" + ns + "/" + name + (project.empty() ? "" : "@" + project),
          .Kind = "workstation",
          .Level = level,
          .Label = name,
          .Namespace = ns,
          .Name = name,
          .Project = project};
}

inline api::TerminalTreeRow SessionRow(const std::string& ns, const std::string& name, int level,
                                       std::vector<std::string> menu = {}) {
  return {.ID = SessionID(ns, name),
          .Kind = "session",
          .Level = level,
          .Label = name,
          .Namespace = ns,
          .Name = name,
          .Menu = std::move(menu)};
}

inline api::TerminalTreeRow LocalSessionRow(const std::string& name, int level) {
  api::TerminalTreeRow row = SessionRow("local", name, level);
  // The id from SessionRow was made without the local flag, so it is rebuilt from the full key;
  // otherwise lookups by RowID could miss this row.
  row.ID = RowID({"local", name, true});
  row.Local = true;
  return row;
}

inline api::TerminalTreeRow ComputerRow() {
  return {.ID = "computer/", .Kind = "computer", .Level = 0, .Label = "This computer"};
}

inline api::TerminalTreeRow ProjectRow(const std::string& project) {
  return {.ID = "project/" + project,
          .Kind = "project",
          .Level = 0,
          .Label = project,
          .Project = project};
}

// A fixed affordance row, such as "new session" under a workstation.
inline api::TerminalTreeRow FixedRow(const std::string& id, const std::string& kind, int level) {
  // The id doubles as the label, so a test can recognise the row by either.
  return {.ID = id, .Kind = kind, .Level = level, .Label = id, .Fixed = true};
}

inline api::TerminalTreeRow NewProjectRow() {
  // The id comes from newProjectID, and Fixed is left unset, unlike in FixedRow.
  return {.ID = newProjectID(), .Kind = "newProject", .Level = 0, .Label = "New project"};
}

inline TerminalPane PaneOf(const std::string& name, std::optional<std::int64_t> serverID = 1,
                           bool canOpen = true) {
  // By default the pane has server 1 and can open; pass std::nullopt as serverID for one that is
  // still starting.
  return {.Name = name, .ServerID = serverID, .CanOpen = canOpen};
}

inline TerminalSession Listed(const std::string& ns, const std::string& name,
                              std::vector<TerminalPane> panes = {PaneOf("1")}, bool local = false,
                              const std::string& workstation = "ws1") {
  TerminalSession s;
  s.Namespace = ns;
  s.Name = name;
  s.Local = local;
  // The UID follows from the name alone, so two sessions built with the same name share it. To
  // stand for a session replaced under the same key, a test must set another UID.
  s.UID = "uid-" + name;
  // A local session gets no workstation, whatever the caller passed.
  s.Workstation = local ? "" : workstation;
  s.Panes = TerminalPanes(panes.begin(), panes.end());
  return s;
}

// A session listed under a generated name, showing name as its display
// name (the multiplexer's session annotation when display is false).
inline TerminalSession ListedAs(const std::string& ns, const std::string& generated,
                                const std::string& name, const std::string& workstation,
                                const std::string& project = "", bool display = true) {
  TerminalSession s = Listed(ns, generated, {PaneOf("1")}, false, workstation);
  // Covers both sources that sessionName reads; the annotation is consulted there when DisplayName
  // is empty, as Listed leaves it.
  if (display) {
    s.tree.DisplayName = name;
  } else {
    s.tree.Annotations[termtree::MultiplexerKey("session")] = name;
  }
  // This annotation is what listed compares with the owner's project when a placeholder has no
  // session name yet.
  if (!project.empty()) s.tree.Annotations[termtree::MultiplexerKey("project")] = project;
  return s;
}

inline TreeOutcome Made(const std::string& ns = "", const std::string& session = "",
                        const std::string& pane = "", std::vector<std::string> records = {}) {
  // With all defaults this is a success that names neither session nor pane.
  return {.Result = api::TerminalTreeActionResult{
              .Namespace = ns, .Session = session, .Pane = pane, .Records = std::move(records)}};
}

inline TreeOutcome Refused(const std::string& reason, const std::string& sentence) {
  // A refusal has a reason and a sentence but sets no Result.
  return {.Reason = reason, .Sentence = sentence};
}

// Setting Lost without a reason separates an answer that did not arrive from a refusal.
inline TreeOutcome Lost() { return {.Sentence = "lost on the way", .Lost = true}; }

}  // namespace qm::terminaltree::testutil

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_TREE_TEST_UTIL_H_
