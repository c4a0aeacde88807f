// The documents of the terminal tree: the daemon composes the tree of
// computers, workstations, projects and terminal sessions and answers one
// section of it at a time; the desktop posts every change the user makes
// to the tree back as one action.
//
//   auto tree = base::DecodeJSON<qm::api::TerminalTree>(body);
//   for (const qm::api::TerminalTreeRow& row : tree->Rows) Draw(row);
//   std::string body = base::EncodeJSON(qm::api::TerminalTreeActionRequest{
//       .Action = "close", .Namespace = "team", .Name = "s1"});
//
// Fields are written in the order declared. Keys with an "omitted when
// empty" note are left out when their value is the zero value (empty text,
// false, 0, an absent list or object); the others are always written, an
// empty list as null. Keys a document does not know are ignored on reading.
//
// Thread-safety: value types.
#ifndef PKG_API_TERMINAL_TREE_H_
#define PKG_API_TERMINAL_TREE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/fwd.h"

namespace qm::api {

// A control plane whose part of the tree could not be read this time.
// Omitted when empty: Message.
struct TerminalTreeUnread {
  std::string Origin{};
  std::string Message{};
  bool operator==(const TerminalTreeUnread&) const = default;
  static const base::FieldSet<TerminalTreeUnread>& JSONFields();
};

struct TerminalTreeChoice {
  std::string ID{};
  std::string Label{};
  std::string Detail{};
  bool operator==(const TerminalTreeChoice&) const = default;
  static const base::FieldSet<TerminalTreeChoice>& JSONFields();
};

struct TerminalTreeTakeOff {
  std::string ID{};
  std::string Label{};
  std::string Ask{};
  bool operator==(const TerminalTreeTakeOff&) const = default;
  static const base::FieldSet<TerminalTreeTakeOff>& JSONFields();
};

struct TerminalTreePerson {
  std::string Subject{};
  std::string Name{};
  bool operator==(const TerminalTreePerson&) const = default;
  static const base::FieldSet<TerminalTreePerson>& JSONFields();
};

// One pane of a session's strip. Always written: Name, Detail, CanOpen.
// ServerID is left out when absent.
struct TerminalTreePane {
  std::string Name{};
  std::string Title{};
  std::optional<std::int64_t> ServerID{};
  bool Exited = false;
  std::string Detail{};
  bool CanOpen = false;
  std::string OpenWhy{};
  bool Starting = false;
  bool Back = false;
  bool Forward = false;
  bool operator==(const TerminalTreePane&) const = default;
  static const base::FieldSet<TerminalTreePane>& JSONFields();
};

// The pane strip of one session. Always written: Namespace, Session,
// PhaseLabel, PhaseClass, Panes.
struct TerminalTreeStrip {
  std::string Namespace{};
  std::string Session{};
  std::string PhaseLabel{};
  std::string PhaseClass{};
  std::string Message{};
  std::vector<TerminalTreePane> Panes{};
  bool Edit = false;
  std::string CloseAsk{};
  bool Local = false;
  std::vector<TerminalTreePerson> Others{};
  std::string OthersTitle{};
  std::string OthersDetail{};
  std::string Server{};
  bool operator==(const TerminalTreeStrip&) const = default;
  static const base::FieldSet<TerminalTreeStrip>& JSONFields();
};

// A session one step from the shown one. Omitted when empty: Local.
struct TerminalTreeStep {
  std::string ID{};
  std::string Namespace{};
  std::string Name{};
  bool Local = false;
  bool operator==(const TerminalTreeStep&) const = default;
  static const base::FieldSet<TerminalTreeStep>& JSONFields();
};

// Each step is left out when absent.
struct TerminalTreeSteps {
  std::optional<TerminalTreeStep> Next{};
  std::optional<TerminalTreeStep> Prev{};
  std::optional<TerminalTreeStep> NextRoot{};
  std::optional<TerminalTreeStep> PrevRoot{};
  bool operator==(const TerminalTreeSteps&) const = default;
  static const base::FieldSet<TerminalTreeSteps>& JSONFields();
};

// One row of the tree. Always written: ID, Kind, Level, Label.
struct TerminalTreeRow {
  // "session/<ns>/<name>" for a session, "localSession/<ns>/<name>" for a
  // session of this computer.
  std::string ID{};
  // "computer", "workstation", "project", "session", ...
  std::string Kind{};
  // 0 for a root row; a child is one deeper than its parent.
  int Level = 0;
  std::string Label{};
  std::string Marker{};
  std::string MarkerLabel{};
  // "neutral", "danger" or "warning".
  std::string MarkerTone{};
  bool Pulse = false;
  std::string Why{};
  std::string AddNote{};
  std::string OwnerNote{};
  bool Shared = false;
  int HereCount = 0;
  std::string HereLabel{};
  std::string Origin{};
  std::string Flag{};
  std::string Namespace{};
  std::string Name{};
  std::string Project{};
  bool Add = false;
  std::vector<std::string> Menu{};
  std::vector<TerminalTreeChoice> Choices{};
  std::string NoChoice{};
  std::vector<TerminalTreeTakeOff> TakeOff{};
  std::string RemoveAsk{};
  std::string CloseAsk{};
  std::optional<TerminalTreeStrip> Strip{};
  std::optional<TerminalTreeSteps> Steps{};
  bool RelayNotServed = false;
  bool RelayServed = false;
  bool Local = false;
  bool Fixed = false;
  bool operator==(const TerminalTreeRow&) const = default;
  static const base::FieldSet<TerminalTreeRow>& JSONFields();
};

// One section of the tree. Always written: Rows.
struct TerminalTree {
  std::vector<TerminalTreeRow> Rows{};
  bool Truncated = false;
  std::vector<TerminalTreeUnread> Unread{};
  bool LocalSessions = false;
  bool Unreached = false;
  bool operator==(const TerminalTree&) const = default;
  static const base::FieldSet<TerminalTree>& JSONFields();
};

// The source folders a workstation offers for a worktree set. Always
// written: Sources.
struct TerminalTreeSources {
  std::vector<std::string> Sources{};
  bool operator==(const TerminalTreeSources&) const = default;
  static const base::FieldSet<TerminalTreeSources>& JSONFields();
};

// A worktree set to make a new session in; every key always written.
struct TerminalTreeWorktreeSet {
  std::string Path{};
  std::string Branch{};
  std::vector<std::string> Sources{};
  bool operator==(const TerminalTreeWorktreeSet&) const = default;
  static const base::FieldSet<TerminalTreeWorktreeSet>& JSONFields();
};

// The body of one tree action. Always written: Action; the rest is omitted
// when empty (Cols and Rows when 0, WorktreeSet when absent).
struct TerminalTreeActionRequest {
  // "newSession", "newChild", "newSibling", "newProject", "close",
  // "rename", "newPane", "closePane", "movePaneBack", "movePaneForward",
  // "moveUp", "moveDown", "setPaneTitle", "addWorkstation",
  // "removeFromProject", "removeProject".
  std::string Action{};
  bool Local = false;
  std::string Namespace{};
  std::string Name{};
  std::string Project{};
  std::string NewName{};
  std::string Workstation{};
  std::string Pane{};
  std::string ShownPane{};
  std::string Title{};
  int Cols = 0;
  int Rows = 0;
  std::optional<TerminalTreeWorktreeSet> WorktreeSet{};
  std::string Directory{};
  bool operator==(const TerminalTreeActionRequest&) const = default;
  static const base::FieldSet<TerminalTreeActionRequest>& JSONFields();
};

// What an accepted action did; every key omitted when empty.
struct TerminalTreeActionResult {
  std::string Namespace{};
  std::string Session{};
  std::string Pane{};
  // Sentences joined with single spaces into one notice.
  std::vector<std::string> Records{};
  bool operator==(const TerminalTreeActionResult&) const = default;
  static const base::FieldSet<TerminalTreeActionResult>& JSONFields();
};

}  // namespace qm::api

#endif  // PKG_API_TERMINAL_TREE_H_
