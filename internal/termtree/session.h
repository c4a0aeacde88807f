// The terminal tree's input record of one terminal session, and the status
// of a pane the multiplexer reports.
//
// The terminal subsystem fills SessionIn from a terminal-session object and
// builds the tree from it; this package only declares the record, so that
// every program that draws the tree reads sessions the same way:
//
//   qm::termtree::PaneStatus pane = qm::termtree::PaneStatusOf("main", has_id, exited);
//   if (pane.Live) ...  // the pane has an id and has not exited
//
// Thread-safety: value types and pure functions.
#ifndef INTERNAL_TERMTREE_SESSION_H_
#define INTERNAL_TERMTREE_SESSION_H_

#include <map>
#include <string>
#include <vector>

#include "base/gotext/rfc3339.h"

namespace qm::termtree {

struct PaneStatus {
  std::string Name{};
  bool Live = false;
  bool Exited = false;

  bool operator==(const PaneStatus&) const = default;
};

// The status of a terminal session as the tree reads it.
struct Status {
  std::string Phase{};
  std::string Reason{};
  std::string Message{};
  bool StartingPanes = false;
  std::vector<PaneStatus> Panes{};

  bool operator==(const Status&) const = default;
};

struct SessionIn {
  std::string Namespace{};
  std::string Name{};
  std::string Workstation{};
  std::string DisplayName{};
  bool Mine = false;
  std::map<std::string, std::string> Labels{};
  std::map<std::string, std::string> Annotations{};
  bool Closing = false;
  base::NanoTime Created{};
  termtree::Status Status{};
  // The names of the panes the session declares.
  std::vector<std::string> Panes{};
  bool Unknown = false;

  bool operator==(const SessionIn&) const = default;
};

// A reported pane: live when the multiplexer gave it a pane id (hasID) and
// it has not exited.
PaneStatus PaneStatusOf(std::string name, bool hasID, bool exited);

}  // namespace qm::termtree

#endif  // INTERNAL_TERMTREE_SESSION_H_
