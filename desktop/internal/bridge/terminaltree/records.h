// The records the Terminals route is drawn from: the tree rows as drawn,
// the pane strip of the shown session, the steps to its neighbours, the
// requests to show a pane or open a newly made session, and the record of
// which pane the user last looked at in each session.
//
//   std::vector<terminaltree::Row> rows = actions.Draw(tree.Rows, listed, nullptr);
//   std::string json = base::EncodeJSON(rows);   // include records_json.h
//   visits.Note(key, "1");
//   std::string pane = visits.Pane(key);         // "1"
//
// Row and StripPane carry every field of the daemon's row and of the listed
// pane under the same JSON keys, followed by their own; their codecs live
// in records_json.h.
//
// Thread-safety: plain values; Visits is guarded by the App lock.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_RECORDS_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/fwd.h"
#include "desktop/internal/qm/terminal_key.h"
#include "desktop/internal/qm/terminal_session.h"
#include "pkg/api/terminal_tree.h"

namespace qm::terminaltree {

// One drawn tree row. Busy, Moving, Note, Retry and Dismiss are left out
// when false or empty.
struct Row : api::TerminalTreeRow {
  // The row takes no action now.
  bool Busy = false;
  // A move of this row waits for its answer.
  bool Moving = false;
  // A sentence about the row's last action.
  std::string Note{};
  // The page offers to post a refused new session again.
  bool Retry = false;
  // The page offers to dismiss the note.
  bool Dismiss = false;

  bool operator==(const Row&) const = default;
  static const base::FieldSet<Row>& ExtraJSONFields();
};

// One pane of the shown session's strip. Starting, Back and Forward are left
// out when false.
struct StripPane : TerminalPane {
  // Offered, but its server has not started.
  bool Starting = false;
  // A pane stands before it.
  bool Back = false;
  // A pane stands after it.
  bool Forward = false;

  bool operator==(const StripPane&) const = default;
  static const base::FieldSet<StripPane>& ExtraJSONFields();
};

// The panes of a strip; written as [] when there are none, never null.
struct StripPanes : std::vector<StripPane> {
  using std::vector<StripPane>::vector;
};

// A pending request that the page show pane Pane of the shown session: the
// page acts whenever it sees a Seq higher than the last one it acted on.
struct Show {
  std::uint64_t Seq = 0;
  std::string Namespace{};
  std::string Session{};
  // Not sent.
  bool Local = false;
  std::string Pane{};

  bool operator==(const Show&) const = default;
  static const base::FieldSet<Show>& JSONFields();
};

// The pane strip of the shown session. Always written: Namespace, Session,
// PhaseLabel, PhaseClass, Panes.
struct Strip {
  std::string Namespace{};
  std::string Session{};
  std::string PhaseLabel{};
  std::string PhaseClass{};
  std::string Message{};
  StripPanes Panes{};
  // The session's row offers "close".
  bool Edit = false;
  bool Busy = false;
  bool Moving = false;
  // The row's close question, only when the strip has exactly one pane.
  std::string CloseAsk{};
  std::optional<qm::terminaltree::Show> Show{};
  bool Local = false;
  std::vector<api::TerminalTreePerson> Others{};
  std::string OthersTitle{};
  std::string OthersDetail{};

  bool operator==(const Strip&) const = default;
  static const base::FieldSet<Strip>& JSONFields();
};

// A request that the page open a made session, whenever it sees a higher
// Seq.
struct Open {
  std::uint64_t Seq = 0;
  // The session's row id.
  std::string ID{};
  std::string Namespace{};
  std::string Session{};
  bool Local = false;
  // Not sent: the user's choice count when it was raised, and whether the
  // user followed it by choosing its row.
  std::uint64_t chose = 0;
  bool followed = false;

  bool operator==(const Open&) const = default;
  static const base::FieldSet<Open>& JSONFields();
};

// The steps from the shown session to its neighbours; each left out when
// none.
struct Steps {
  std::optional<api::TerminalTreeStep> Next{};
  std::optional<api::TerminalTreeStep> Prev{};
  std::optional<api::TerminalTreeStep> NextRoot{};
  std::optional<api::TerminalTreeStep> PrevRoot{};
  // Not sent: whether the next or previous session may be attached ahead.
  bool nextStart = false;
  bool prevStart = false;

  bool operator==(const Steps&) const = default;
  static const base::FieldSet<Steps>& JSONFields();
};

// For each session, the pane the user last looked at and when. The zero
// value is ready to use.
//
// Thread-safety: guarded by the App lock.
class Visits {
 public:
  // The user is looking at pane of k now.
  void Note(const TerminalKey& k, const std::string& pane);
  // The pane last noted for k; empty when none.
  std::string Pane(const TerminalKey& k) const;
  // The visit number of k; 0 for a session never visited.
  std::uint64_t Seq(const TerminalKey& k) const;
  // Forgets the visits of sessions not listed.
  void Keep(const std::vector<TerminalSession>& listed);

 private:
  struct visit {
    std::string pane;
    std::uint64_t seq = 0;
  };
  std::uint64_t seq_ = 0;
  std::map<TerminalKey, visit> last_;
};

}  // namespace qm::terminaltree

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_RECORDS_H_
