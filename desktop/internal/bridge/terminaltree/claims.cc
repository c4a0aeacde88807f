// Claiming rows for tree actions: the busy rule, the claim itself, new
// sessions with their placeholders, and the edits named by page calls.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "desktop/internal/bridge/terminaltree/actions.h"
#include "desktop/internal/bridge/terminaltree/tree_rows.h"

namespace qm::terminaltree {
namespace {

// Fills in just the fields that identify the session; callers add what their action needs before
// the request is claimed or queued.
api::TerminalTreeActionRequest sessionRequest(std::string action, const TerminalKey& k) {
  return {.Action = std::move(action), .Local = k.Local, .Namespace = k.Namespace, .Name = k.Name};
}

// Where a new session is expected to be listed: for a session row, the
// nearest non-session row above it stands for it.
owner ownerOf(const TreeRows& rows, std::size_t i, bool local) {
  if (local) return {.ns = "local", .local = true};
  std::optional<std::size_t> at = i;
  if (rows[i].Kind == "session") {
    at.reset();
    // The test reads j and then lowers it, so the body sees i-1 down to 0 and the unsigned index
    // does not wrap. For row 0 the body does not run and no owner row is found.
    for (std::size_t j = i; j-- > 0;) {
      // With a workstation at level 0, s1 at 1 and s2 at 2, the search from s2 passes over s1
      // because it is a session and stops at the workstation.
      if (rows[j].Level < rows[i].Level && rows[j].Kind != "session") {
        at = j;
        break;
      }
    }
  }
  if (!at || rows[*at].Kind != "workstation") return {};
  const api::TerminalTreeRow& w = rows[*at];
  return {.ns = w.Namespace, .workstation = w.Name, .project = w.Project};
}

}  // namespace

// The index must be valid for rows. A failure note stays in rows_ with running off, so it does not
// make its row busy.
bool Actions::busy(const TreeRows& rows, std::size_t i) const {
  if (auto it = rows_.find(rows[i].ID); it != rows_.end() && it->second.running) return true;
  // Any earlier row of lower level that is being removed takes everything
  // under it along, not only the chain of parents.
  for (std::size_t j = 0; j < i; ++j) {
    if (rows[j].Level >= rows[i].Level) continue;
    auto it = rows_.find(rows[j].ID);
    // Only a claim that closes its row reaches downwards: renaming a session leaves its children
    // free, closing it does not.
    if (it != rows_.end() && it->second.running && it->second.closes) return true;
  }
  return false;
}

// busy() does not look at queued moves, so start() asks this as well. A move that has been
// answered no longer holds its row, even while it is still in the list.
bool Actions::moveUnanswered(const std::string& id) const {
  return std::any_of(moves_.begin(), moves_.end(), [&](const std::shared_ptr<move>& m) {
    return m->state != moveState::moveAnswered && m->job->row == id;
  });
}

// Both checks come before the write to rows_, so a refused call leaves earlier claims and notes as
// they were. An accepted one replaces the row's old note and stays running until its answer
// arrives.
JobOr Actions::start(const TreeRows& rows, const std::string& id, bool closes,
                     api::TerminalTreeActionRequest req, bool waits) {
  std::optional<std::size_t> i = indexOf(rows, id);
  if (!i) return base::Fail(refusal(kRowGone));
  if (busy(rows, *i) || moveUnanswered(id)) return base::Fail(refusal(kRowBusy));
  const api::TerminalTreeRow& row = rows[*i];
  rowAction a{.running = true, .closes = closes};
  // The key lets a later listing decide whether the note's session still exists; rows of other
  // kinds keep an empty one.
  if (row.Kind == "session") a.session = {row.Namespace, row.Name, row.Local};
  rows_[id] = a;
  auto job = std::make_shared<Job>();
  job->Req = std::move(req);
  job->row = id;
  job->waits = waits;
  return job;
}

// Unlike the other actions this does not claim the row, so several sessions can be started from
// one row at the same time, each with its own placeholder.
JobOr Actions::NewSession(const TreeRows& rows, const std::string& id, const std::string& place,
                          const std::string& name, int cols, int size, const std::string& path,
                          const std::string& branch, const std::vector<std::string>& sources,
                          const std::string& directory) {
  // This has to come before the row lookup: id is a workstation's name here, and the row that gets
  // claimed is the new project row.
  if (place == "project") {
    return start(rows, newProjectID(), false,
                 {.Action = "newProject", .NewName = name, .Workstation = id}, true);
  }
  std::optional<std::size_t> i = indexOf(rows, id);
  if (!i) return base::Fail(refusal(kRowGone));
  const api::TerminalTreeRow& row = rows[*i];
  // Namespace and Name are those of the row acted on, which is a workstation, this computer or an
  // existing session. The new session's own name goes into NewName.
  api::TerminalTreeActionRequest req{
      .Local = row.Local,
      .Namespace = row.Namespace,
      .Name = row.Name,
      .NewName = name,
      .Cols = cols,
      .Rows = size,
      .Directory = directory,
  };
  if (!path.empty() || !branch.empty()) {
    req.WorktreeSet =
        api::TerminalTreeWorktreeSet{.Path = path, .Branch = branch, .Sources = sources};
  }
  std::string parent;
  if (place == "top" && row.Kind == "workstation") {
    req.Action = "newSession";
    req.Project = row.Project;
    parent = row.ID;
  } else if (place == "top" && row.Kind == "computer") {
    req.Action = "newSession";
    req.Local = true;
    parent = row.ID;
  } else if (place == "child" && row.Kind == "session") {
    req.Action = "newChild";
    parent = row.ID;
  } else if (place == "sibling" && row.Kind == "session") {
    req.Action = "newSibling";
    // At the top of the tree there is no parent row, and the placeholder's parent stays empty.
    if (std::optional<std::size_t> p = parentOf(rows, *i)) parent = rows[*p].ID;
  } else {
    return base::Fail(refusal(kRowGone));
  }
  auto m = std::make_shared<making>();
  // The number is taken after the last refusal above, so a call that is turned down uses none up.
  m->id = fmt::format("new/{}", ++ids_);
  // Must run before req is moved from on the next line, and after the "computer" case has set
  // Local.
  m->owner_ = ownerOf(rows, *i, req.Local);
  m->req = std::move(req);
  m->parent = std::move(parent);
  // Compared later with the current count, to tell whether the user has chosen another row since
  // the start.
  m->chose = chose_;
  making_.push_back(m);
  auto job = std::make_shared<Job>();
  job->Req = m->req;
  // The job and making_ share one placeholder, so the answer to the job changes the entry the tree
  // shows. The request was copied first because this line empties m.
  job->making_ = std::move(m);
  job->waits = true;
  return job;
}

// The claim closes the row, which makes the sessions under it busy too. The job does not wait, so
// a refusal ends up as a note on the row.
JobOr Actions::Close(const TreeRows& rows, const TerminalKey& k) {
  return start(rows, RowID(k), true, sessionRequest("close", k), false);
}

JobOr Actions::Rename(const TreeRows& rows, const TerminalKey& k, const std::string& name) {
  api::TerminalTreeActionRequest req = sessionRequest("rename", k);
  req.NewName = name;
  return start(rows, RowID(k), false, std::move(req), true);
}

JobOr Actions::Title(const TreeRows& rows, const TerminalKey& k, const std::string& pane,
                     const std::string& title) {
  api::TerminalTreeActionRequest req = sessionRequest("setPaneTitle", k);
  req.Pane = pane;
  req.Title = title;
  return start(rows, RowID(k), false, std::move(req), true);
}

// Adding and removing panes claim the row at once, while the two moves go to the queue, the one
// place that uses the listing. Removing a pane does not count as closing, since the claim is about
// the session's row.
JobOr Actions::Edit(const TreeRows& rows, const Sessions& listed, std::string_view fn,
                    const TerminalKey& k, const std::string& pane, const std::string& shown,
                    bool forward) {
  if (fn == "addTerminalPane") {
    api::TerminalTreeActionRequest req = sessionRequest("newPane", k);
    req.ShownPane = shown;
    return start(rows, RowID(k), false, std::move(req), false);
  }
  if (fn == "removeTerminalPane") {
    api::TerminalTreeActionRequest req = sessionRequest("closePane", k);
    req.Pane = pane;
    req.ShownPane = shown;
    return start(rows, RowID(k), false, std::move(req), false);
  }
  if (fn == "moveTerminalPane") {
    api::TerminalTreeActionRequest req =
        sessionRequest(forward ? "movePaneForward" : "movePaneBack", k);
    req.Pane = pane;
    return queueMove(rows, listed, k, req, pane, forward);
  }
  if (fn == "moveTerminalSession") {
    return queueMove(rows, listed, k, sessionRequest(forward ? "moveDown" : "moveUp", k), "",
                     forward);
  }
  return base::Fail(refusal(kRowGone));
}

// The call must fit the kind of row; a mismatch gets the same refusal as a missing row. The two
// removals claim with closes set, so nothing under the row can be started meanwhile.
JobOr Actions::Project(const TreeRows& rows, std::string_view fn, const std::string& id,
                       const std::string& choice) {
  std::optional<std::size_t> i = indexOf(rows, id);
  if (!i) return base::Fail(refusal(kRowGone));
  const api::TerminalTreeRow& row = rows[*i];
  if (fn == "addProjectWorkstation" && row.Kind == "project") {
    return start(rows, id, false,
                 {.Action = "addWorkstation", .Project = row.Project, .Workstation = choice},
                 false);
  }
  if (fn == "removeProjectWorkstation" && row.Kind == "workstation" && !row.Project.empty()) {
    return start(rows, id, true,
                 {.Action = "removeFromProject",
                  .Namespace = row.Namespace,
                  .Name = row.Name,
                  .Project = row.Project},
                 false);
  }
  if (fn == "removeProject" && row.Kind == "project") {
    return start(rows, id, true, {.Action = "removeProject", .Project = row.Project}, false);
  }
  return base::Fail(refusal(kRowGone));
}

JobOr Actions::Retry(const std::string& id) {
  auto it = std::find_if(making_.begin(), making_.end(),
                         [&](const std::shared_ptr<making>& m) { return m->id == id; });
  if (it == making_.end()) return base::Fail(refusal(kRowGone));
  making& m = **it;
  // A retry is for refused placeholders. One that is running, made or unsure may already have a
  // session behind it, and sending the request again could create a second.
  if (m.state != waitState::refused) return base::Fail(refusal(kBeingMade));
  m.state = waitState::running;
  m.sentence.clear();
  m.ns.clear();
  m.session.clear();
  m.pane.clear();
  // Choices made before the retry no longer count, so the new session can open unless the user
  // picks another row from now on.
  m.chose = chose_;
  auto job = std::make_shared<Job>();
  job->Req = m.req;
  job->making_ = *it;
  return job;
}

// Placeholders are looked up first, then row notes. A running placeholder is refused as being
// made; a running claim is treated as if there were no note, because it still guards its row.
base::Expected<> Actions::Dismiss(const std::string& id) {
  auto it = std::find_if(making_.begin(), making_.end(),
                         [&](const std::shared_ptr<making>& m) { return m->id == id; });
  if (it != making_.end()) {
    if ((*it)->state == waitState::running) return base::Fail(refusal(kBeingMade));
    making_.erase(it);
    return {};
  }
  auto row = rows_.find(id);
  if (row == rows_.end() || row->second.running) return base::Fail(refusal(kRowGone));
  rows_.erase(row);
  return {};
}

// A workstation inside a project is turned away like a row of another kind, and so is a local one.
base::Expected<WorkstationName> WorkstationRow(const TreeRows& rows, const std::string& id) {
  std::optional<std::size_t> i = indexOf(rows, id);
  if (!i || rows[*i].Kind != "workstation" || rows[*i].Local || !rows[*i].Project.empty()) {
    return base::Fail(refusal(kRowGone));
  }
  return WorkstationName{rows[*i].Namespace, rows[*i].Name};
}

base::Expected<std::vector<std::string>> ReadSources(const base::Context& ctx,
                                                     const std::string& ns,
                                                     const std::string& name) {
  WorktreeSources read = ReadWorktreeSources(ctx, ns, name);
  // A read reports failure through a non-empty sentence, which becomes the refusal's text; an
  // empty list of sources is still a success.
  if (!read.Sentence.empty()) return base::Fail(refusal(read.Sentence));
  return std::move(read.Sources);
}

}  // namespace qm::terminaltree
