// The placement loop and the application of placement notes.
#include "desktop/internal/bridge/placements.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/bounded_line.h"
#include "desktop/internal/bridge/errorlog/sources.h"

namespace qm::bridge {

placementKey placementKeyOf(const qm::Workstation& w) {
  return placementKey{.origin = w.Origin, .ns = w.Namespace, .name = w.Name};
}

placementNotes notesOf(std::span<const devicestatus::Placement> list) {
  placementNotes notes;
  for (const devicestatus::Placement& p : list) {
    if (p.Text.empty()) continue;
    notes[placementKey{.origin = p.Origin, .ns = p.Namespace, .name = p.Name}] = p.Text;
  }
  return notes;
}

placementNotes notesOfRows(std::span<const qm::Workstation> rows) {
  placementNotes notes;
  for (const qm::Workstation& w : rows) {
    if (!w.Placement.empty()) notes[placementKeyOf(w)] = w.Placement;
  }
  return notes;
}

std::vector<qm::Workstation> withPlacements(std::span<const qm::Workstation> rows,
                                            const placementNotes& notes) {
  std::vector<qm::Workstation> out(rows.begin(), rows.end());
  for (qm::Workstation& w : out) {
    const auto it = notes.find(placementKeyOf(w));
    w.Placement = it == notes.end() ? std::string() : it->second;
  }
  return out;
}

void App::placementLoop() {
  // Until the first status read has ended, nobody knows whether status
  // reads bring the placements themselves.
  const base::Context first = statusReadSignal();
  {
    std::mutex m;
    std::condition_variable cv;
    // The status read ends its signal with the App lock held, so the wake
    // takes a lock of its own.
    const auto wake = [&] {
      std::lock_guard lock(m);
      cv.notify_all();
    };
    const base::DoneRegistration onFirst = first.OnDone(wake);
    const base::DoneRegistration onStop = stop_.OnDone(wake);
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return first.Done() || stop_.Done(); });
  }
  if (stop_.Done()) return;
  loop([this] { placementTick(); }, [] { return std::chrono::nanoseconds(placementPoll); });
}

void App::placementTick() {
  {
    std::lock_guard lock(mu_);
    if (placement_.viaRoute) return;
  }
  refreshPlacements();
}

void App::refreshPlacements() {
  if (managedSignInHeld()) return;
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    gen = ++placement_.readGen;
  }
  auto [rows, r] = fleetReaders_.readPlacements(ctx_);
  // A read cut off by Close is nobody's failure.
  if (ctx_.Done()) return;

  bool pushIt = false;
  {
    std::lock_guard lock(mu_);
    const std::uint64_t before = errorLog_.Revision();
    reportPlacementsLocked(gen, r);
    if (!r.OK()) {
      pushIt = errorLog_.Revision() != before;
    } else {
      pushIt = applyPlacementsLocked(gen, notesOfRows(rows));
    }
  }
  if (pushIt) push();
}

void App::reportPlacementsLocked(std::uint64_t gen, const qm::Result& r) {
  if (placement_.reportedGen >= gen) return;
  placement_.reportedGen = gen;
  if (r.OK()) {
    errorLog_.Recovered(errorlog::sourcePlacementsRead);
  } else {
    errorLog_.Failed(errorlog::sourcePlacementsRead, boundedLine(r.Reason()));
  }
}

bool App::applyPlacementsLocked(std::uint64_t gen, placementNotes notes) {
  if (gen < placement_.appliedGen) return false;
  placement_.appliedGen = gen;
  if (notes == placement_.notes) return false;
  placement_.notes = std::move(notes);
  // Rows read through the tool keep their own placements; new notes wait
  // for the next list read through the API.
  if (!placement_.viaAPI || fleetWS_.empty()) return false;
  fleetWS_ = withPlacements(fleetWS_, placement_.notes);
  regroupLocked();
  return true;
}

bool App::applyPlacements(std::uint64_t gen, placementNotes notes) {
  std::lock_guard lock(mu_);
  return applyPlacementsLocked(gen, std::move(notes));
}

}  // namespace qm::bridge
