// Settling what was recorded against later listings: placeholders, awaited
// opens, notes and added panes; and the questions the page bridge asks.
#include <algorithm>
#include <string>

#include "desktop/internal/bridge/terminaltree/actions.h"
#include "internal/termtree/label_domain.h"

namespace qm::terminaltree {
namespace {

// Compares recorded actions with a fresh listing and decides which to drop, keep waiting or turn
// into a request to the page. SettleWith drives it: a placeholder whose session is listed becomes
// an awaited open, an awaited open becomes the current Open once its pane has a server, and an
// added pane becomes a Show. A missing session counts as gone only when the listing is complete
// for its side, local or not. The remaining methods answer questions about the same records or
// change them when the user chooses a row.
const TerminalSession* find(const Sessions& sessions, const TerminalKey& k) {
  for (const TerminalSession& s : sessions) {
    if (s.Key() == k) return &s;
  }
  return nullptr;
}

const TerminalPane* paneNamed(const TerminalSession& s, const std::string& name) {
  for (const TerminalPane& p : s.Panes) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

// An empty session key means there is no session whose disappearance could end the note.
bool noteAwaitsListing(const rowAction& a) { return !a.running && a.session != TerminalKey{}; }

}  // namespace

// The display name wins; the multiplexer's session annotation stands in when it is empty.
std::string sessionName(const TerminalSession& s) {
  if (!s.tree.DisplayName.empty()) return s.tree.DisplayName;
  return s.Annotation(termtree::MultiplexerKey("session")).first;
}

// A placeholder that knows its session is matched by exact key, with the request's namespace
// filling in an empty one. Otherwise the first session with the same owner, project and requested
// name is taken, since a listed name may be a generated one.
const TerminalSession* listed(const making& m, const Sessions& sessions) {
  if (!m.session.empty()) {
    return find(sessions, {m.ns.empty() ? m.req.Namespace : m.ns, m.session, m.req.Local});
  }
  const std::string projectKey = termtree::MultiplexerKey("project");
  for (const TerminalSession& s : sessions) {
    if (s.Local == m.owner_.local && s.Namespace == m.owner_.ns &&
        s.Workstation == m.owner_.workstation &&
        s.Annotation(projectKey).first == m.owner_.project && sessionName(s) == m.req.NewName) {
      return &s;
    }
  }
  return nullptr;
}

// Queues the made session for opening, on its first pane if none was recorded. Nothing is queued
// if the user has chosen another row since the request, if the session shows under a different
// name, or if it has no pane.
void Actions::awaitOpen(const making& m, const TerminalSession& s) {
  std::string pane = m.pane;
  if (pane.empty() && !s.Panes.empty()) pane = s.Panes.front().Name;
  if (m.chose != chose_ || sessionName(s) != m.req.NewName || pane.empty()) return;
  opens_.push_back({s.Key(), s.UID, pane});
}

void Actions::settleOpens(const Sessions& listed, Complete complete) {
  std::erase_if(opens_, [&](const opening& o) {
    const TerminalSession* s = find(listed, o.key);
    if (s == nullptr) return complete.of(o.key.Local);
    const TerminalPane* p = paneNamed(*s, o.pane);
    // A different UID means another session now holds the same key, so the open must not land on
    // it.
    if (s->UID != o.uid || p == nullptr || !p->CanOpen) return true;
    // The pane can be opened but has no server yet, so the entry waits for a later listing.
    if (!p->ServerID) return false;
    // A rising Seq marks this as a new request. If two entries become ready in one pass, the later
    // one replaces the earlier, and Seq has grown by two.
    open_ = {.Seq = open_.Seq + 1,
             .ID = RowID(o.key),
             .Namespace = o.key.Namespace,
             .Session = o.key.Name,
             .Local = o.key.Local,
             .chose = chose_,
             .followed = false};
    return true;
  });
}

// Applies one listing, where gen orders the read against the recorded answers. Placeholders are
// settled before opens, so a session listed with its server running can go from placeholder to
// Open in a single call.
void Actions::SettleWith(std::uint64_t gen, const Sessions& sessions, Complete complete) {
  std::erase_if(making_, [&](const std::shared_ptr<making>& held) {
    making& m = *held;
    // Only a read that began after the answer arrived can show its effect.
    if (m.state == waitState::running || m.state == waitState::refused || m.ended >= gen) {
      return false;
    }
    if (const TerminalSession* s = listed(m, sessions)) {
      awaitOpen(m, *s);
      return true;
    }
    if (!complete.of(m.req.Local)) return false;
    // A session known to be made but absent from a complete listing is gone again, so its
    // placeholder goes too. For an unsure one the absence means the request had no visible effect,
    // and it stays as refused with a sentence.
    if (m.state == waitState::made) return true;
    m.state = waitState::refused;
    m.sentence = std::string(kAnswerLostNote);
    return false;
  });

  settleOpens(sessions, complete);

  // A finished action's note lasts as long as its session; an incomplete listing cannot end it.
  std::erase_if(rows_, [&](const auto& entry) {
    const rowAction& a = entry.second;
    return noteAwaitsListing(a) && complete.of(a.session.Local) &&
           find(sessions, a.session) == nullptr;
  });

  std::erase_if(added_, [&](const auto& entry) {
    const auto& [key, a] = entry;
    // As with placeholders, a read no newer than the answer could lack the pane and would drop the
    // entry too early.
    if (a.after >= gen) return false;
    const TerminalSession* s = find(sessions, key);
    if (s == nullptr) return complete.of(key.Local);
    const TerminalPane* p = paneNamed(*s, a.pane);
    if (p == nullptr) return true;
    if (!p->ServerID) return false;
    ShowPane(key, a.pane);
    return true;
  });
}

// Following the current Open by choosing its row is not counted as a new choice, so other awaited
// opens survive it. Choosing another row, or the same one a second time, raises chose_ and clears
// the queue; with chose_ going from 2 to 3, placeholders recorded at 2 fail the check in
// awaitOpen.
void Actions::Chose(const std::string& id) {
  if (open_.Seq == 0 || open_.followed || id != open_.ID || chose_ != open_.chose) {
    // Nothing made earlier may take the focus from what the user chose.
    ++chose_;
    opens_.clear();
    return;
  }
  open_.followed = true;
}

std::optional<Open> Actions::Opened() const {
  // Seq 0 means no open has been raised yet.
  if (open_.Seq == 0) return std::nullopt;
  return open_;
}

void Actions::ShowPane(const TerminalKey& key, const std::string& pane) {
  // Raising Seq even for the same pane lets a repeated request be told apart from the earlier one.
  show_ = {.Seq = show_.Seq + 1,
           .Namespace = key.Namespace,
           .Session = key.Name,
           .Local = key.Local,
           .Pane = pane};
}

void Actions::ForgetLocal() {
  std::erase_if(making_, [](const std::shared_ptr<making>& m) { return m->req.Local; });
  std::erase_if(opens_, [](const opening& o) { return o.key.Local; });
  std::erase_if(rows_, [](const auto& entry) { return entry.second.session.Local; });
  std::erase_if(added_, [](const auto& entry) { return entry.first.Local; });
  std::erase_if(moves_, [](const std::shared_ptr<move>& m) { return m->key.Local; });
  // Seq is kept while the target is cleared: starting again from 0 would make the next request
  // look old to a page that has acted on a higher number.
  if (show_.Local) show_ = {.Seq = show_.Seq};
}

// Tells whether a record still depends on a listing, without looking at one. Running and refused
// placeholders do not count.
bool Actions::Pending() const {
  return std::any_of(rows_.begin(), rows_.end(),
                     [](const auto& entry) { return noteAwaitsListing(entry.second); }) ||
         std::any_of(making_.begin(), making_.end(), [](const std::shared_ptr<making>& m) {
           return m->state == waitState::made || m->state == waitState::unsure;
         });
}

// Narrower than Pending: it counts just the waiting records whose session these sessions do not
// show.
bool Actions::Settles(const Sessions& sessions) const {
  return std::any_of(making_.begin(), making_.end(),
                     [&](const std::shared_ptr<making>& m) {
                       return (m->state == waitState::made || m->state == waitState::unsure) &&
                              listed(*m, sessions) == nullptr;
                     }) ||
         std::any_of(rows_.begin(), rows_.end(), [&](const auto& entry) {
           return noteAwaitsListing(entry.second) &&
                  find(sessions, entry.second.session) == nullptr;
         });
}

bool Actions::Running() const {
  return std::any_of(rows_.begin(), rows_.end(),
                     [](const auto& entry) { return entry.second.running; }) ||
         std::any_of(
             making_.begin(), making_.end(),
             [](const std::shared_ptr<making>& m) { return m->state == waitState::running; }) ||
         std::any_of(moves_.begin(), moves_.end(), [](const std::shared_ptr<move>& m) {
           // A move counts as running in every state before its answer.
           return m->state != moveState::moveAnswered;
         });
}

// A close in flight on the session's own row is enough. Otherwise the first tree row with that id
// decides through busy, and a session without a row is not being deleted.
bool Actions::Deleting(const TreeRows& rows, const TerminalKey& k) const {
  const std::string id = RowID(k);
  if (auto it = rows_.find(id); it != rows_.end() && it->second.running && it->second.closes) {
    return true;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ID == id) return busy(rows, i);
  }
  return false;
}

}  // namespace qm::terminaltree
