// The watched fleet kinds, their API names, and the list cadence.
//
//   for (fleetwatch::Kind k : fleetwatch::Kinds()) {
//     OpenWatch(k.Resource());                       // "workstations" ...
//     next = listedAt + fleetwatch::Interval(opened, changing);
//   }
//
// Thread-safety: value types and constants.
#ifndef DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_KIND_H_
#define DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_KIND_H_

#include <array>
#include <chrono>
#include <string_view>

namespace qm::fleetwatch {

// Times of the fleet live state are wall-clock times the caller reads from
// its Now function; the zero value lies before every real time.
using Time = std::chrono::system_clock::time_point;

inline constexpr int KindCount = 3;

class Kind {
 public:
  // REQUIRES: 0 <= value < KindCount.
  constexpr explicit Kind(int value) : value_(value) {}

  constexpr int value() const { return value_; }
  // The API resource: "workstations", "agentsessions", "terminalsessions".
  constexpr std::string_view Resource() const {
    constexpr std::array<std::string_view, KindCount> names = {"workstations", "agentsessions",
                                                               "terminalsessions"};
    return names[value_];
  }
  // The object kind a watch frame of this resource must carry.
  constexpr std::string_view ObjectKind() const {
    constexpr std::array<std::string_view, KindCount> kinds = {"Workstation", "AgentSession",
                                                               "TerminalSession"};
    return kinds[value_];
  }

  friend constexpr bool operator==(Kind, Kind) = default;

 private:
  int value_;
};

inline constexpr Kind Workstations{0};
inline constexpr Kind AgentSessions{1};
inline constexpr Kind TerminalSessions{2};

constexpr std::array<Kind, KindCount> Kinds() {
  return {Workstations, AgentSessions, TerminalSessions};
}

// The list interval while a watch is open: the watch keeps the rows current,
// the list only catches what it might have missed.
inline constexpr std::chrono::seconds Backstop{60};
inline constexpr std::chrono::seconds changingInterval{2};
inline constexpr std::chrono::seconds unwatchedInterval{8};
// How long a refused watch waits before it is asked for again.
inline constexpr std::chrono::seconds refusedWatchDelay{60};

// Backstop while watching, else 2 s while a row is changing, else 8 s.
constexpr std::chrono::seconds Interval(bool watching, bool changing) {
  if (watching) return Backstop;
  return changing ? changingInterval : unwatchedInterval;
}

}  // namespace qm::fleetwatch

#endif  // DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_KIND_H_
