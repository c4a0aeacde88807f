// Folding the workstation model into the rows the page draws: the
// Workstations screen's rows and the local runtime card.
//
// Everything the page shows of a row is decided here, from the model's own
// words and permitted actions, the busy marks and the files route switch:
//
//   std::vector<Workstation> rows =
//       foldFleet(models, state.Busy, signedInUsers, now, state.Routes.Files);
//   Workstation runtime = foldRow(runtimeModel, state.Busy, signedInUsers, now, filesOn);
//
// The functions keep no state; the App calls them with its lock held every
// time the fleet or something a row depends on changes.
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_WORKSTATION_ROWS_H_
#define DESKTOP_INTERNAL_BRIDGE_WORKSTATION_ROWS_H_

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/bridge/workstation_row.h"
#include "desktop/internal/qm/fleet.h"
#include "internal/wsstatus/actions.h"

namespace qm::bridge {

// The busy marks of the page state: a key per running piece of work.
using BusyMarks = std::optional<std::map<std::string, bool>>;

// The busy mark of a running local runtime verb.
inline constexpr std::string_view kLocalRuntimeBusy = "localRuntime";

// The busy key of a workstation's actions: namespace + "/" + name.
std::string workstationBusyKey(std::string_view ns, std::string_view name);
// The identity of a row across control planes: origin + "|" + namespace +
// "/" + name.
std::string workstationRowKey(const qm::Workstation& w);
// The busy key of the editor being opened for a workstation.
std::string editorBusyKey(std::string_view ns, std::string_view name);

// The button of action; id and label are empty for an action the action
// table does not know.
RowAction rowAction(wsstatus::WorkstationAction action);

// The short facts of a row, in this order, the empty ones left out: the
// size (or the provider when the size is unknown), the deadline, the idle
// time, the message and the placement.
std::vector<std::string> cardFacts(const Workstation& row);

// One row. signedIn: the users of the signed-in control planes; filesOn:
// the files route switch.
Workstation foldRow(const qm::Workstation& w, const BusyMarks& busy,
                    std::span<const std::string> signedIn,
                    std::chrono::system_clock::time_point now, bool filesOn);

// Every model folded, sorted by namespace, name and then control plane,
// byte by byte.
std::vector<Workstation> foldFleet(std::span<const qm::Workstation> models, const BusyMarks& busy,
                                   std::span<const std::string> signedIn,
                                   std::chrono::system_clock::time_point now, bool filesOn);
// The same over models held elsewhere, which the App folds every second
// without copying its fleet. REQUIRES: no pointer is null.
std::vector<Workstation> foldFleet(std::span<const qm::Workstation* const> models,
                                   const BusyMarks& busy, std::span<const std::string> signedIn,
                                   std::chrono::system_clock::time_point now, bool filesOn);
// The models in the order foldFleet gives their rows.
std::vector<const qm::Workstation*> rowOrder(std::span<const qm::Workstation* const> models);

// The inputs of a row's clock words (the deadline, the idle time and, while
// a credential is pending, the agent key) with the words as last folded,
// kept in row order apart from the large model and row records: the idle
// pass sweeps these instead of visiting every model and row, which at tens
// of thousands of rows no longer fit in the caches.
struct RowClock {
  // The row it was made for.
  std::string Namespace{};
  std::string Name{};
  std::string deadlineVerb{};
  base::NanoTime expiresAt{};
  base::NanoTime idleSince{};
  // The model, only while its credential is pending.
  const qm::Workstation* pending = nullptr;
  std::string deadline{};
  std::string idle{};
  std::string agentKey{};
};

// The clock of row, folded from w. REQUIRES: w outlives the clock.
RowClock rowClock(const qm::Workstation& w, const Workstation& row);

// Folds again only the words of row that move with the clock: the
// deadline, the idle time, the agent key and the facts made of them; true
// when one of them changed. The rest of the row stands as long as its
// inputs do. REQUIRES: row was folded from w.
bool refoldClockWords(Workstation& row, const qm::Workstation& w,
                      std::chrono::system_clock::time_point now);
// The same from the row's clock, which keeps the new words too; row is
// written only when a word changed. REQUIRES: clock was made for row.
bool refoldClockWords(Workstation& row, RowClock& clock, std::chrono::system_clock::time_point now);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_WORKSTATION_ROWS_H_
