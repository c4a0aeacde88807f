// The terminal tree's action state: what the user asked of the tree (new
// sessions, closes, renames, pane edits, project edits, moves) between the
// click and the read of the tree and the session listing that shows the
// result, and how each later listing settles what was recorded.
//
//   // App lock held: claim the row the user saw.
//   auto job = actions.Close(tree.Rows, key);
//   if (!job) return Reject(job.error());            // the sentence is the text
//   // Lock released: post, then record the answer with the lock held again.
//   qm::TreeOutcome out = qm::PostTreeAction(ctx, gate, (*job)->Req);
//   terminaltree::EndedReply reply = actions.Ended(*job, out, readGeneration);
//   ...
//   // After fleet read gen is applied:
//   actions.SettleWith(gen, listed, {.Workstations = true, .Local = true});
//
// A move ("moveTerminalSession", "moveTerminalPane") is queued instead of
// posted: the caller sets the job's Admission and Section, and starts the
// one sender when ClaimSender says so (see moves.cc).
//
// Thread-safety: none inside. Every method must be called with the App lock
// held; jobs are posted with it released.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_ACTIONS_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_ACTIONS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/bridge/callreply/callreply.h"
#include "desktop/internal/bridge/terminaltree/records.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/terminal_key.h"
#include "desktop/internal/qm/terminal_session.h"
#include "desktop/internal/qm/terminal_tree.h"
#include "pkg/api/terminal_tree.h"

namespace qm::terminaltree {

using TreeRows = std::vector<api::TerminalTreeRow>;
using Sessions = std::vector<TerminalSession>;

// The sentences of refused claims, shown unchanged by the page.
inline constexpr std::string_view kRowGone =
    "This row is no longer in the tree. Choose it again from what the tree shows now.";
inline constexpr std::string_view kRowBusy = "This row is already being changed.";
inline constexpr std::string_view kBeingMade = "This session is already being made.";
inline constexpr std::string_view kAnswerLostNote =
    "Quarrymint does not list this session, so it was not made. Its answer was lost on the way "
    "back.";

// "session/<namespace>/<name>".
std::string SessionID(std::string_view ns, std::string_view name);
// "localSession/<namespace>/<name>" for a session of this computer, else
// SessionID.
std::string RowID(const TerminalKey& k);
// The new-project affordance row: "newProject/".
const std::string& newProjectID();

// A claim refused with one fixed sentence; its text is the sentence.
base::Error refusal(std::string_view sentence);
// The daemon refused the work: its sentence, with its status reason word
// for the waiting page call.
callreply::CallError daemonRefusal(std::string sentence, std::string reason);

// The daemon's status reasons for which a waiting page call gets the
// refusal itself instead of a note on the row.
bool promptReason(std::string_view reason);

// Whether the listing of each side is whole: a session missing from a
// complete listing is really gone.
struct Complete {
  bool Workstations = false;
  bool Local = false;
  bool of(bool local) const { return local ? Local : Workstations; }
};

// Where a new session is expected to be listed.
struct owner {
  std::string ns{};
  std::string workstation{};
  std::string project{};
  bool local = false;
  bool operator==(const owner&) const = default;
};

enum class waitState { running = 0, made = 1, unsure = 2, refused = 3 };

// One session being made, drawn as a placeholder row until a listing shows
// it.
struct making {
  // "new/<n>".
  std::string id{};
  api::TerminalTreeActionRequest req{};
  // The row the placeholder is drawn under; empty at top level.
  std::string parent{};
  owner owner_{};
  waitState state = waitState::running;
  // The note shown on the placeholder.
  std::string sentence{};
  // From the daemon's answer.
  std::string ns{};
  std::string session{};
  std::string pane{};
  // The fleet-read generation current when the answer arrived.
  std::uint64_t ended = 0;
  // Actions::chose when the request was made or retried.
  std::uint64_t chose = 0;
};

// Per tree row: the action in flight on it, or the note of its failed
// action.
struct rowAction {
  bool running = false;
  // The action removes the row.
  bool closes = false;
  std::string sentence{};
  // The session the row stands for; zero for rows that are not session rows.
  TerminalKey session{};
};

// A pane made by "newPane", waiting to be listed with a server id.
struct added {
  std::string pane{};
  std::uint64_t after = 0;
};

// A made session whose first pane the page will be asked to open.
struct opening {
  TerminalKey key{};
  std::string uid{};
  std::string pane{};
};

enum class moveState { moveQueued = 0, moveSent = 1, moveAnswered = 2 };

// Where a move puts its row or pane as the user saw it: row (a row id or a
// pane name) goes before to, or after it. An empty to: nothing to pass.
struct target {
  std::string row{};
  std::string to{};
  bool after = false;
  bool operator==(const target&) const = default;
};

struct Job;

struct move {
  std::shared_ptr<Job> job{};
  TerminalKey key{};
  // A pane move; else a session move.
  bool pane = false;
  // Moves that depend on each other: "panes:<row id>" for pane moves, the
  // parent row's id (empty at top level) for session moves.
  std::string group{};
  target to{};
  moveState state = moveState::moveQueued;
  std::uint64_t ended = 0;
};

// One action to post.
struct Job {
  api::TerminalTreeActionRequest Req{};
  // Moves only: the action is dropped when this ends before it is sent.
  std::optional<base::Context> Admission{};
  // Moves only: "terminals" or "projects", the section on screen.
  std::string Section{};
  // The claimed row id.
  std::string row{};
  std::shared_ptr<making> making_{};
  // Weak: the queue owns the move, and may forget it before its answer.
  std::weak_ptr<move> move_{};
  // A refusal goes back to the waiting page call instead of onto the row.
  bool waits = false;
  bool queued = false;

  // The job carries a move: the sender posts it, not the caller.
  bool Queued() const { return queued; }
};

// What Ended gives back: an informational notice (the daemon's records
// joined with single blanks), and the refusal for a waiting page call.
struct EndedReply {
  std::string notice{};
  std::optional<callreply::CallError> err{};
};

using JobOr = base::Expected<std::shared_ptr<Job>>;

class Actions {
 public:
  // Claims. Each takes the rows of the tree section on screen.

  // A new session from row id at place "top", "child" or "sibling", or a new
  // project ("project": id is the workstation to hold it).
  JobOr NewSession(const TreeRows& rows, const std::string& id, const std::string& place,
                   const std::string& name, int cols, int size, const std::string& path,
                   const std::string& branch, const std::vector<std::string>& sources,
                   const std::string& directory);
  JobOr Close(const TreeRows& rows, const TerminalKey& k);
  JobOr Rename(const TreeRows& rows, const TerminalKey& k, const std::string& name);
  JobOr Title(const TreeRows& rows, const TerminalKey& k, const std::string& pane,
              const std::string& title);
  // Pane and order edits by page call name. shown is the pane the page last
  // showed in k.
  JobOr Edit(const TreeRows& rows, const Sessions& listed, std::string_view fn,
             const TerminalKey& k, const std::string& pane, const std::string& shown, bool forward);
  // Project edits on row id; choice is the workstation to add.
  JobOr Project(const TreeRows& rows, std::string_view fn, const std::string& id,
                const std::string& choice);
  // Posts a refused placeholder's request again.
  JobOr Retry(const std::string& id);

  // Records the outcome of posting j; gen is the fleet-read generation
  // current now.
  EndedReply Ended(const std::shared_ptr<Job>& j, const TreeOutcome& out, std::uint64_t gen);
  // Forgets a finished placeholder or a row's failure note.
  base::Expected<> Dismiss(const std::string& id);
  // Settles placeholders, notes, added panes and awaited opens against the
  // listing applied by fleet read gen.
  void SettleWith(std::uint64_t gen, const Sessions& listed, Complete complete);
  // Forgets everything that concerns sessions on this computer.
  void ForgetLocal();

  // Something waits for a listing to settle it.
  bool Pending() const;
  // The listing would settle something.
  bool Settles(const Sessions& listed) const;
  // Some action or move is in flight.
  bool Running() const;
  // k's row is being removed or is otherwise busy.
  bool Deleting(const TreeRows& rows, const TerminalKey& k) const;

  // The user chose row id (empty: the tree's section was switched).
  void Chose(const std::string& id);
  // The latest open request, when there is one.
  std::optional<Open> Opened() const;
  // Asks the page to show pane of key.
  void ShowPane(const TerminalKey& key, const std::string& pane);

  // Moves: the one sender.
  bool ClaimSender();
  std::shared_ptr<Job> NextMove();
  void DropMove(const std::shared_ptr<Job>& j);
  // Retires answered moves that read gen shows. tree is the section the
  // read fetched when it succeeded and is the newest applied, else empty.
  void SettleMoves(std::uint64_t gen, const std::string& tree, const Sessions& listed,
                   const Sessions& kept);
  bool HoldsMoves() const { return !moves_.empty(); }
  std::string MoveSection() const;

  // Drawing (draw.cc).
  std::vector<Row> Draw(const TreeRows& rows, const Sessions& listed,
                        const TerminalKey* unknown) const;
  std::optional<qm::terminaltree::Strip> Strip(const std::vector<Row>& drawn,
                                               const Sessions& listed,
                                               const TerminalKey& key) const;

  // For the drawing and the tests.
  const std::vector<std::shared_ptr<making>>& makings() const { return making_; }
  const std::map<std::string, rowAction>& rowActions() const { return rows_; }
  const std::map<TerminalKey, added>& addedPanes() const { return added_; }
  const std::vector<opening>& opens() const { return opens_; }
  const std::vector<std::shared_ptr<move>>& moves() const { return moves_; }
  const qm::terminaltree::Show& shown() const { return show_; }
  bool sending() const { return sending_; }

  // Reached through Edit.
  JobOr queueMove(const TreeRows& rows, const Sessions& listed, const TerminalKey& k,
                  const api::TerminalTreeActionRequest& req, const std::string& pane, bool forward);
  // Reached through Ended.
  void endMove(const std::shared_ptr<move>& m, const TreeOutcome& out, std::uint64_t gen);
  // The pane names of k as the user sees them.
  std::vector<std::string> paneOrder(const Sessions& listed, const TerminalKey& k) const;
  // The targets of the session moves, or of k's pane moves, in queue order.
  std::vector<target> sessionTargets() const;
  std::vector<target> paneTargets(const TerminalKey& k) const;

  // Whether rows[i] takes no claim now.
  bool busy(const TreeRows& rows, std::size_t i) const;
  // A move of row id is not answered yet.
  bool moveUnanswered(const std::string& id) const;

 private:
  JobOr start(const TreeRows& rows, const std::string& id, bool closes,
              api::TerminalTreeActionRequest req, bool waits);
  void awaitOpen(const making& m, const TerminalSession& s);
  void settleOpens(const Sessions& listed, Complete complete);
  bool holds(const making* m) const;

  int ids_ = 0;
  std::vector<std::shared_ptr<making>> making_;
  std::map<std::string, rowAction> rows_;
  std::map<TerminalKey, added> added_;
  qm::terminaltree::Show show_;
  std::uint64_t chose_ = 0;
  std::vector<opening> opens_;
  Open open_;
  std::vector<std::shared_ptr<move>> moves_;
  bool sending_ = false;
};

// The listed session a making stands for, or null.
const TerminalSession* listed(const making& m, const Sessions& sessions);
// A session's name as the tree names it: its display name, else the
// multiplexer's session annotation.
std::string sessionName(const TerminalSession& s);

// The workstation behind row id, for the new-session form's worktree
// sources.
struct WorkstationName {
  std::string Namespace;
  std::string Name;
};
base::Expected<WorkstationName> WorkstationRow(const TreeRows& rows, const std::string& id);
// That workstation's worktree sources; read without the App lock.
base::Expected<std::vector<std::string>> ReadSources(const base::Context& ctx,
                                                     const std::string& ns,
                                                     const std::string& name);

}  // namespace qm::terminaltree

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_ACTIONS_H_
