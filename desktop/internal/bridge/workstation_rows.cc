/*
 * Turns fleet models into finished page rows and keeps their time-dependent words current at low
 * cost. foldFleet sorts pointers to the models, then fills each row in place from the model, the
 * busy marks and a shared set of buttons, and derives the facts last. Between full folds,
 * refoldClockWords renews only the deadline, idle time, pending agent key and facts, working
 * either from the model or from a RowClock. A clock is made from a row already folded, so folding
 * comes first.
 */
#include "desktop/internal/bridge/workstation_rows.h"

#include <algorithm>
#include <utility>

#include "desktop/internal/qm/fleet_clock_words.h"

namespace qm::bridge {

namespace {

// No marks at all, a missing key and a key stored as false all mean not busy.
bool marked(const BusyMarks& busy, const std::string& key) {
  if (!busy) return false;
  const auto it = busy->find(key);
  return it != busy->end() && it->second;
}

}  // namespace

// "dev" and "box" give "dev/box". The code that sets a mark has to build its key the same way, or
// the row won't show as busy.
std::string workstationBusyKey(std::string_view ns, std::string_view name) {
  std::string key(ns);
  key += '/';
  key += name;
  return key;
}

std::string workstationRowKey(const qm::Workstation& w) {
  return w.Origin + "|" + workstationBusyKey(w.Namespace, w.Name);
}

// The prefix keeps the two marks apart: "editor:dev/box" sets EditorBusy and leaves Busy alone.
std::string editorBusyKey(std::string_view ns, std::string_view name) {
  return "editor:" + workstationBusyKey(ns, name);
}

RowAction rowAction(wsstatus::WorkstationAction action) {
  return RowAction{.ID = wsstatus::WorkstationActionID(action),
                   .Label = wsstatus::WorkstationActionLabel(action)};
}

namespace {

// The buttons every row carries, looked up once: the action table never
// changes while the program runs.
struct rowButtons {
  RowAction start = rowAction(wsstatus::WorkstationActionStart);
  RowAction stop = rowAction(wsstatus::WorkstationActionStop);
  RowAction restart = rowAction(wsstatus::WorkstationActionRestart);
  RowAction del = rowAction(wsstatus::WorkstationActionDelete);
  RowAction duplicate = rowAction(wsstatus::WorkstationActionDuplicate);
  RowAction shell = rowAction(wsstatus::WorkstationActionShell);
  RowAction editor = rowAction(wsstatus::WorkstationActionEditor);
  RowAction files = rowAction(wsstatus::WorkstationActionFiles);
};

const rowButtons& buttons() {
  static const rowButtons b;
  return b;
}

}  // namespace

std::vector<std::string> cardFacts(const Workstation& row) {
  std::vector<std::string> facts;
  // Pointers avoid copying a string before it is known to be kept. With no size, provider "local",
  // no deadline, idle "5m" and the rest empty, the facts are "local" and "5m".
  for (const std::string* fact : {row.Size.empty() ? &row.ProviderLabel : &row.Size, &row.Deadline,
                                  &row.Idle, &row.Message, &row.Placement}) {
    if (!fact->empty()) facts.push_back(*fact);
  }
  return facts;
}

namespace {

// Fills row, a fresh row, from w: the fleet's rows are made in place.
void foldRowInto(Workstation& row, const qm::Workstation& w, const BusyMarks& busy,
                 std::span<const std::string> signedIn, std::chrono::system_clock::time_point now,
                 bool filesOn) {
  // One instant serves the whole row, so the deadline, idle time and agent key agree with each
  // other.
  const base::NanoTime t = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  const bool runtime = w.IsLocalRuntime();
  const std::string key = workstationBusyKey(w.Namespace, w.Name);

  row.Origin = w.Origin;
  row.Namespace = w.Namespace;
  row.Name = w.Name;
  row.Key = workstationRowKey(w);
  row.UID = w.uid;
  row.IsRuntime = runtime;
  row.ProviderLabel = w.ProviderLabel();
  row.Address = w.Address;
  row.Message = w.Message;
  row.Placement = w.Placement;
  row.Where = w.Where();
  row.SharedWithMe = w.SharedWithMe(signedIn);
  row.Size = w.Size;
  row.Disk = w.Disk;
  row.Deadline = w.DeadlineLabel(t);
  row.Idle = w.IdleLabel(t);
  row.DeleteConfirm = w.DeleteConfirm(signedIn);
  row.StatusLabel = w.StatusLabel();
  row.StatusClass = w.StatusClass();
  row.BuildStep = w.BuildStep();
  row.AgentKey = w.AgentKey(t);
  row.CanStart = w.CanStart();
  row.CanStop = w.CanStop();
  row.CanRestart = w.CanRestart();
  row.CanDuplicate = w.CanDuplicate();
  row.CanDelete = w.CanDelete();
  row.CanShell = w.CanShell();
  row.CanEditor = w.CanEditor();
  // The runtime row is also busy while a local runtime verb runs, which is marked under a fixed
  // key and not under the row's own.
  row.Busy = marked(busy, key) || (runtime && marked(busy, std::string(kLocalRuntimeBusy)));
  row.EditorBusy = marked(busy, editorBusyKey(w.Namespace, w.Name));
  // The row gets copies, so changing the runtime's delete ID below leaves the shared buttons as
  // they are.
  const rowButtons& b = buttons();
  row.StartAction = b.start;
  row.StopAction = b.stop;
  row.RestartAction = b.restart;
  row.DeleteAction = b.del;
  row.DuplicateAction = b.duplicate;
  row.ShellAction = b.shell;
  row.EditorAction = b.editor;
  // With the route off, both members keep their defaults, unset and false. This relies on the row
  // being fresh: a reused row would keep its old button.
  if (filesOn) {
    row.FilesAction = b.files;
    row.CanFiles = w.CanFiles();
  }
  // The runtime is removed by its own verb, not by a workstation delete.
  if (runtime) row.DeleteAction.ID = "deleteLocalRuntime";
  // Has to come after the size, provider, deadline, idle time, message and placement are set,
  // because cardFacts reads them from the row.
  row.Facts = cardFacts(row);
}

}  // namespace

Workstation foldRow(const qm::Workstation& w, const BusyMarks& busy,
                    std::span<const std::string> signedIn,
                    std::chrono::system_clock::time_point now, bool filesOn) {
  Workstation row;
  foldRowInto(row, w, busy, signedIn, now, filesOn);
  return row;
}

std::vector<Workstation> foldFleet(std::span<const qm::Workstation> models, const BusyMarks& busy,
                                   std::span<const std::string> signedIn,
                                   std::chrono::system_clock::time_point now, bool filesOn) {
  // The pointers refer into the caller's models, which are neither copied nor moved.
  std::vector<const qm::Workstation*> refs;
  refs.reserve(models.size());
  for (const qm::Workstation& w : models) refs.push_back(&w);
  return foldFleet(refs, busy, signedIn, now, filesOn);
}

std::vector<const qm::Workstation*> rowOrder(std::span<const qm::Workstation* const> models) {
  std::vector<const qm::Workstation*> order(models.begin(), models.end());
  // Origin breaks ties between control planes that hold the same namespace and name; without it
  // their rows could swap places from one fold to the next, as std::sort is not stable.
  std::sort(order.begin(), order.end(), [](const qm::Workstation* a, const qm::Workstation* b) {
    if (a->Namespace != b->Namespace) return a->Namespace < b->Namespace;
    if (a->Name != b->Name) return a->Name < b->Name;
    return a->Origin < b->Origin;
  });
  return order;
}

std::vector<Workstation> foldFleet(std::span<const qm::Workstation* const> models,
                                   const BusyMarks& busy, std::span<const std::string> signedIn,
                                   std::chrono::system_clock::time_point now, bool filesOn) {
  // The models are ordered before folding: a row is large, a pointer is
  // not.
  const std::vector<const qm::Workstation*> order = rowOrder(models);
  // Creates all rows up front, fresh as foldRowInto needs and without moving them later. Row i
  // belongs to element i of rowOrder for the same models.
  std::vector<Workstation> rows(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    foldRowInto(rows[i], *order[i], busy, signedIn, now, filesOn);
  }
  return rows;
}

bool refoldClockWords(Workstation& row, const qm::Workstation& w,
                      std::chrono::system_clock::time_point now) {
  const base::NanoTime t = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  bool changed = false;
  // Writes a word only when it differs, so the result tells the caller whether the row really
  // changed.
  auto set = [&changed](std::string& word, std::string fresh) {
    if (word == fresh) return;
    word = std::move(fresh);
    changed = true;
  };
  set(row.Deadline, w.DeadlineLabel(t));
  set(row.Idle, w.IdleLabel(t));
  // The key moves with the clock only while a credential is pending; else
  // it is still what the fold of this same model gave.
  if (w.CredentialPending()) set(row.AgentKey, w.AgentKey(t));
  // The facts hold copies of the deadline and idle words, so they would go stale if not rebuilt
  // here.
  if (changed) row.Facts = cardFacts(row);
  return changed;
}

// Takes the words from the row instead of computing them, so the first refold compares with what
// is shown. Whether a credential is pending is settled here once; if that changes in the model, a
// new clock is needed.
RowClock rowClock(const qm::Workstation& w, const Workstation& row) {
  return RowClock{.Namespace = row.Namespace,
                  .Name = row.Name,
                  .deadlineVerb = w.deadlineVerb,
                  .expiresAt = w.expiresAt,
                  .idleSince = w.idleSince,
                  .pending = w.CredentialPending() ? &w : nullptr,
                  .deadline = row.Deadline,
                  .idle = row.Idle,
                  .agentKey = row.AgentKey};
}

bool refoldClockWords(Workstation& row, RowClock& clock,
                      std::chrono::system_clock::time_point now) {
  const base::NanoTime t = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  bool changed = false;
  // Compares with the clock's own word, so an unchanged row is not even read. The two copies must
  // therefore start equal: a word altered only in the row goes unnoticed while the clock's copy
  // still matches the fresh one.
  auto set = [&changed](std::string& kept, std::string& shown, std::string fresh) {
    if (kept == fresh) return;
    kept = fresh;
    shown = std::move(fresh);
    changed = true;
  };
  set(clock.deadline, row.Deadline, qm::DeadlineLabel(clock.deadlineVerb, clock.expiresAt, t));
  set(clock.idle, row.Idle, qm::IdleLabel(clock.idleSince, t));
  // The agent key is the one word that needs the model, so the pointer must still be valid here
  // while a credential is pending.
  if (clock.pending != nullptr) set(clock.agentKey, row.AgentKey, clock.pending->AgentKey(t));
  if (changed) row.Facts = cardFacts(row);
  return changed;
}

}  // namespace qm::bridge
