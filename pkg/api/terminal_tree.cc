/*
 * Maps the terminal tree documents to JSON: each JSONFields pairs the keys of one struct with its
 * members, and the codec writes and reads by that table. Nested documents have their own tables,
 * so a tree draws on rows, a row on its strip and steps, and a strip on its panes. kOmitEmpty
 * marks a key that is dropped at its zero value; on reading, a missing key leaves the member at
 * its default, so the value survives the trip. A member without an entry would still count in the
 * defaulted operator== but be lost in JSON.
 */
#include "pkg/api/terminal_tree.h"

#include "base/json/record.h"

namespace qm::api {

using base::kOmitEmpty;

// The table is built on the first call, which C++ makes thread-safe for a static local, and lives
// until the program ends, so the returned reference stays valid. The functions below follow the
// same pattern.
const base::FieldSet<TerminalTreeUnread>& TerminalTreeUnread::JSONFields() {
  using T = TerminalTreeUnread;
  // An entry with an origin but no message shrinks to {"origin":"lab"}.
  static const base::FieldSet<T> fields{
      {"origin", &T::Origin},
      {"message", &T::Message, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<TerminalTreeChoice>& TerminalTreeChoice::JSONFields() {
  using T = TerminalTreeChoice;
  // No entry has kOmitEmpty, so a choice without detail still writes "detail":"".
  static const base::FieldSet<T> fields{
      {"id", &T::ID},
      {"label", &T::Label},
      {"detail", &T::Detail},
  };
  return fields;
}

const base::FieldSet<TerminalTreeTakeOff>& TerminalTreeTakeOff::JSONFields() {
  using T = TerminalTreeTakeOff;
  static const base::FieldSet<T> fields{
      {"id", &T::ID},
      {"label", &T::Label},
      {"ask", &T::Ask},
  };
  return fields;
}

const base::FieldSet<TerminalTreePerson>& TerminalTreePerson::JSONFields() {
  using T = TerminalTreePerson;
  static const base::FieldSet<T> fields{
      {"subject", &T::Subject},
      {"name", &T::Name},
  };
  return fields;
}

const base::FieldSet<TerminalTreePane>& TerminalTreePane::JSONFields() {
  using T = TerminalTreePane;
  // serverId is optional and goes by presence: a set 0 is written as "serverId":0, an unset one is
  // dropped. canOpen has no flag, so false is written out.
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"title", &T::Title, kOmitEmpty},
      {"serverId", &T::ServerID, kOmitEmpty},
      {"exited", &T::Exited, kOmitEmpty},
      {"detail", &T::Detail},
      {"canOpen", &T::CanOpen},
      {"openWhy", &T::OpenWhy, kOmitEmpty},
      {"starting", &T::Starting, kOmitEmpty},
      {"back", &T::Back, kOmitEmpty},
      {"forward", &T::Forward, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<TerminalTreeStrip>& TerminalTreeStrip::JSONFields() {
  using T = TerminalTreeStrip;
  // The two lists follow different rules: with no entries, panes is written as null, while others
  // is dropped.
  static const base::FieldSet<T> fields{
      {"namespace", &T::Namespace},
      {"session", &T::Session},
      {"phaseLabel", &T::PhaseLabel},
      {"phaseClass", &T::PhaseClass},
      {"message", &T::Message, kOmitEmpty},
      {"panes", &T::Panes},
      {"edit", &T::Edit, kOmitEmpty},
      {"closeAsk", &T::CloseAsk, kOmitEmpty},
      {"local", &T::Local, kOmitEmpty},
      {"others", &T::Others, kOmitEmpty},
      {"othersTitle", &T::OthersTitle, kOmitEmpty},
      {"othersDetail", &T::OthersDetail, kOmitEmpty},
      {"server", &T::Server, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<TerminalTreeStep>& TerminalTreeStep::JSONFields() {
  using T = TerminalTreeStep;
  static const base::FieldSet<T> fields{
      {"id", &T::ID},
      {"namespace", &T::Namespace},
      {"name", &T::Name},
      {"local", &T::Local, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<TerminalTreeSteps>& TerminalTreeSteps::JSONFields() {
  using T = TerminalTreeSteps;
  // With no step set, the document is just {}.
  static const base::FieldSet<T> fields{
      {"next", &T::Next, kOmitEmpty},
      {"prev", &T::Prev, kOmitEmpty},
      {"nextRoot", &T::NextRoot, kOmitEmpty},
      {"prevRoot", &T::PrevRoot, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<TerminalTreeRow>& TerminalTreeRow::JSONFields() {
  using T = TerminalTreeRow;
  // level has no flag, so the 0 of a root row is written, while hereCount is dropped at 0. strip
  // and steps are optional members and are dropped when unset.
  static const base::FieldSet<T> fields{
      {"id", &T::ID},
      {"kind", &T::Kind},
      {"level", &T::Level},
      {"label", &T::Label},
      {"marker", &T::Marker, kOmitEmpty},
      {"markerLabel", &T::MarkerLabel, kOmitEmpty},
      {"markerTone", &T::MarkerTone, kOmitEmpty},
      {"pulse", &T::Pulse, kOmitEmpty},
      {"why", &T::Why, kOmitEmpty},
      {"addNote", &T::AddNote, kOmitEmpty},
      {"ownerNote", &T::OwnerNote, kOmitEmpty},
      {"shared", &T::Shared, kOmitEmpty},
      {"hereCount", &T::HereCount, kOmitEmpty},
      {"hereLabel", &T::HereLabel, kOmitEmpty},
      {"origin", &T::Origin, kOmitEmpty},
      {"flag", &T::Flag, kOmitEmpty},
      {"namespace", &T::Namespace, kOmitEmpty},
      {"name", &T::Name, kOmitEmpty},
      {"project", &T::Project, kOmitEmpty},
      {"add", &T::Add, kOmitEmpty},
      {"menu", &T::Menu, kOmitEmpty},
      {"choices", &T::Choices, kOmitEmpty},
      {"noChoice", &T::NoChoice, kOmitEmpty},
      {"takeOff", &T::TakeOff, kOmitEmpty},
      {"removeAsk", &T::RemoveAsk, kOmitEmpty},
      {"closeAsk", &T::CloseAsk, kOmitEmpty},
      {"strip", &T::Strip, kOmitEmpty},
      {"steps", &T::Steps, kOmitEmpty},
      {"relayNotServed", &T::RelayNotServed, kOmitEmpty},
      {"relayServed", &T::RelayServed, kOmitEmpty},
      {"local", &T::Local, kOmitEmpty},
      {"fixed", &T::Fixed, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<TerminalTree>& TerminalTree::JSONFields() {
  using T = TerminalTree;
  // An empty section still writes rows, as null, so the key is there even when the tree has
  // nothing to show.
  static const base::FieldSet<T> fields{
      {"rows", &T::Rows},
      {"truncated", &T::Truncated, kOmitEmpty},
      {"unread", &T::Unread, kOmitEmpty},
      {"localSessions", &T::LocalSessions, kOmitEmpty},
      {"unreached", &T::Unreached, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<TerminalTreeSources>& TerminalTreeSources::JSONFields() {
  using T = TerminalTreeSources;
  // The outer braces are the list of entries, the inner ones its single entry.
  static const base::FieldSet<T> fields{{"sources", &T::Sources}};
  return fields;
}

const base::FieldSet<TerminalTreeWorktreeSet>& TerminalTreeWorktreeSet::JSONFields() {
  using T = TerminalTreeWorktreeSet;
  static const base::FieldSet<T> fields{
      {"path", &T::Path},
      {"branch", &T::Branch},
      {"sources", &T::Sources},
  };
  return fields;
}

const base::FieldSet<TerminalTreeActionRequest>& TerminalTreeActionRequest::JSONFields() {
  using T = TerminalTreeActionRequest;
  // A reader can't tell cols sent as 0 from cols left out: both read as 0. worktreeSet goes by
  // presence, and once set it writes its own three keys, even with no sources.
  static const base::FieldSet<T> fields{
      {"action", &T::Action},
      {"local", &T::Local, kOmitEmpty},
      {"namespace", &T::Namespace, kOmitEmpty},
      {"name", &T::Name, kOmitEmpty},
      {"project", &T::Project, kOmitEmpty},
      {"newName", &T::NewName, kOmitEmpty},
      {"workstation", &T::Workstation, kOmitEmpty},
      {"pane", &T::Pane, kOmitEmpty},
      {"shownPane", &T::ShownPane, kOmitEmpty},
      {"title", &T::Title, kOmitEmpty},
      {"cols", &T::Cols, kOmitEmpty},
      {"rows", &T::Rows, kOmitEmpty},
      {"worktreeSet", &T::WorktreeSet, kOmitEmpty},
      {"directory", &T::Directory, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<TerminalTreeActionResult>& TerminalTreeActionResult::JSONFields() {
  using T = TerminalTreeActionResult;
  // Every key has the flag, so an action with nothing to report gives {}.
  static const base::FieldSet<T> fields{
      {"namespace", &T::Namespace, kOmitEmpty},
      {"session", &T::Session, kOmitEmpty},
      {"pane", &T::Pane, kOmitEmpty},
      {"records", &T::Records, kOmitEmpty},
  };
  return fields;
}

}  // namespace qm::api
