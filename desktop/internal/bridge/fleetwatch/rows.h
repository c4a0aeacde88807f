// Rows: the merged live rows of one watched fleet kind. A full list read
// fills them; the kind's watch events (ADDED, MODIFIED, DELETED) keep them
// current, also while the next list read is in flight.
//
//   uint64_t ticket = rows.Begin();              // under the App lock
//   ... read the list without the lock; events keep arriving:
//   rows.Apply(frame);                           // visible at once, and kept
//   rows.Install(ticket, listed);                // the list, then the kept
//                                                // events again on top
//   for (const api::Object& o : rows.Snapshot()) Show(o);
//
// An object of this computer's own control plane ("self") hides an object of
// the same namespace and name that another control plane reports. The hidden
// one is kept as a shadow, current with that control plane's events, and
// comes back in the same place when the "self" object goes away.
//
// The acceptNew predicate, where given, decides whether an object that is
// not a visible row yet may become one; none admits every object.
//
// Thread-safety: none of its own. The owner (the App) calls every method
// with its lock held; a list read runs unlocked between Begin and Install,
// fenced by the ticket.
#ifndef DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_ROWS_H_
#define DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "desktop/internal/bridge/fleetwatch/identity.h"
#include "pkg/api/object.h"
#include "pkg/api/watch_event.h"

namespace qm::fleetwatch {

// Whether an object that is not yet a visible row may become one. An empty
// function admits every object.
using AcceptNew = std::function<bool(const api::Object&)>;

class Rows {
 public:
  // Starts a list load and returns its ticket. Events from now on are also
  // kept, to be applied again over the list when it is installed.
  uint64_t Begin();
  // Ends the load of ticket without installing anything; a stale ticket
  // does nothing.
  void Abandon(uint64_t ticket);
  // Installs a listed set of rows and replays the events that came during
  // the load. False, and nothing changes, when ticket is stale or no load is
  // in flight.
  bool Install(uint64_t ticket, const std::vector<api::Object>& objects,
               const AcceptNew& acceptNew = {});
  // Applies one watch frame; true when the visible rows changed. Frames
  // without an object or of another type than ADDED, MODIFIED or DELETED
  // change nothing.
  bool Apply(const api::WatchEvent& frame, const AcceptNew& acceptNew = {});
  // Forgets every row and moves the serial on, so that a list in flight can
  // no longer install.
  void Reset();
  // The visible rows in the order they first appeared.
  std::vector<api::Object> Snapshot() const;

  // The visible row of k, or nullptr. The pointer is valid until the next
  // change.
  const api::Object* Find(const Identity& k) const;
  // The hidden row of k, or nullptr.
  const api::Object* Shadow(const Identity& k) const;
  std::size_t size() const { return objects_.size(); }
  // Whether any visible row satisfies pred.
  bool Any(const std::function<bool(const api::Object&)>& pred) const;
  bool Loading() const { return loading_; }
  uint64_t Serial() const { return serial_; }
  // Events kept since Begin.
  std::size_t During() const { return during_.size(); }
  // Drops every hidden row: once a watch stops, nothing keeps them current.
  void ClearShadows() { shadows_.clear(); }

 private:
  bool apply(const api::WatchEvent& frame, const AcceptNew& acceptNew);
  void updateShadow(const Identity& k, const api::WatchEvent& frame, const AcceptNew& acceptNew);
  void rememberReplayShadow(const api::Object& next);
  void put(const Identity& k, api::Object row);
  void eraseFromOrder(const Identity& k);

  std::map<Identity, api::Object> objects_;
  std::map<Identity, api::Object> shadows_;
  std::vector<Identity> order_;
  uint64_t serial_ = 0;
  bool loading_ = false;
  std::vector<api::WatchEvent> during_;
  std::map<Identity, api::Object> replay_shadows_;
};

}  // namespace qm::fleetwatch

#endif  // DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_ROWS_H_
