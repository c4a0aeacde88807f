// Placements: the one-line texts that say where each of this computer's
// workstations runs, shown on the workstation rows and the workstations
// host card.
//
// The texts come from the daemon's status document when status reads go
// through the daemon's route (the status read applies them), otherwise from
// the tool's list of all workstations, read by the placement loop every
// 300 s. Rows of a fleet list read through the daemon's API take their
// placement from the notes kept here; rows read through the tool keep the
// placement the tool gave them:
//
//   placementNotes notes = notesOf(status.Placements);
//   app.applyPlacementsLocked(gen, notes);           // from the status read
//   std::vector<qm::Workstation> shown = withPlacements(listed, notes);
//
// Thread-safety: plain records and pure functions; the App's lock guards
// the App's copy.
#ifndef DESKTOP_INTERNAL_BRIDGE_PLACEMENTS_H_
#define DESKTOP_INTERNAL_BRIDGE_PLACEMENTS_H_

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "desktop/internal/qm/fleet.h"
#include "internal/cli/localapi/devicestatus/status.h"

namespace qm::bridge {

// How often the placement loop reads the placements through the tool.
inline constexpr std::chrono::seconds placementPoll{300};

// The key of a note: a workstation as its row names it.
struct placementKey {
  std::string origin{};
  std::string ns{};
  std::string name{};

  friend auto operator<=>(const placementKey&, const placementKey&) = default;
  friend bool operator==(const placementKey&, const placementKey&) = default;
};

// Only non-empty texts are notes.
using placementNotes = std::map<placementKey, std::string>;

// The App's placement state.
struct placements {
  placementNotes notes{};
  // The newest placement read begun (a status read or a tool read).
  std::uint64_t readGen = 0;
  // The newest notes applied.
  std::uint64_t appliedGen = 0;
  // The last fleet list came through the daemon's API.
  bool viaAPI = false;
  // The last applied status read came through the daemon's route.
  bool viaRoute = false;
  // The newest outcome reported to the error log.
  std::uint64_t reportedGen = 0;
};

// The key of w exactly as the row carries it (an empty origin stays empty).
placementKey placementKeyOf(const qm::Workstation& w);

// The notes of a status document's placements.
placementNotes notesOf(std::span<const devicestatus::Placement> list);

// The notes of a tool read's rows: each row's own placement.
placementNotes notesOfRows(std::span<const qm::Workstation> rows);

// A copy of rows whose placements are the notes, empty where there is none.
std::vector<qm::Workstation> withPlacements(std::span<const qm::Workstation> rows,
                                            const placementNotes& notes);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_PLACEMENTS_H_
