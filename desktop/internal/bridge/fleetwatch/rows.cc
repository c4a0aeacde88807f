/*
 * Merges a full list of objects with the watch events that arrive while it is being read. Events
 * change the visible rows at once; during a load they are also kept, and Install replays them over
 * the list, so a list older than an event can't undo it. Each identity has at most one visible row
 * and one shadow behind it, and order_ holds the key of each visible row once. The serial tells
 * the current load from an overtaken one.
 */
#include "desktop/internal/bridge/fleetwatch/rows.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace qm::fleetwatch {
namespace {

bool isSelf(const api::Object& o) { return origin(o) == kSelf; }

bool changeType(std::string_view type) {
  return type == api::kEventAdded || type == api::kEventModified || type == api::kEventDeleted;
}

}  // namespace

uint64_t Rows::Begin() {
  // Makes the ticket of a load still in flight stale, so the events kept for it can go.
  ++serial_;
  loading_ = true;
  during_.clear();
  // Events of the load go on changing shadows_, while the replay has to start from the state
  // before them.
  replay_shadows_ = shadows_;
  return serial_;
}

void Rows::Abandon(uint64_t ticket) {
  if (ticket != serial_) return;
  loading_ = false;
  during_.clear();
  replay_shadows_.clear();
}

bool Rows::Install(uint64_t ticket, const std::vector<api::Object>& objects,
                   const AcceptNew& acceptNew) {
  if (ticket != serial_ || !loading_) return false;
  objects_.clear();
  order_.clear();
  // Listed objects go in without asking acceptNew.
  for (const api::Object& o : objects) put(key(o), o);

  // A shadow survives the list only behind a listed "self" row; anything
  // else it would hide is gone or shown from its own control plane now.
  shadows_ = std::move(replay_shadows_);
  replay_shadows_.clear();
  std::erase_if(shadows_, [this](const auto& entry) {
    auto listed = objects_.find(entry.first);
    return listed == objects_.end() || !isSelf(listed->second);
  });

  // The events are replayed in arrival order over the list, which may be
  // older than some of them.
  std::vector<api::WatchEvent> replay = std::move(during_);
  during_.clear();
  // Versions may step back for a moment: events 3 and 4 over a listed 4 pass through 3 and end at
  // 4.
  for (const api::WatchEvent& frame : replay) apply(frame, acceptNew);

  // The serial differs if a Begin or Reset ran during the replay, say from acceptNew; the newer
  // state is then left alone.
  if (ticket == serial_) {
    loading_ = false;
    during_.clear();
    replay_shadows_.clear();
  }
  return true;
}

bool Rows::Apply(const api::WatchEvent& frame, const AcceptNew& acceptNew) {
  if (!frame.Object || !changeType(frame.Type)) return false;
  if (loading_) {
    during_.push_back(frame);
    // Has to come before apply, which may overwrite the row to be remembered.
    rememberReplayShadow(*frame.Object);
  }
  return apply(frame, acceptNew);
}

// Keeps the row a self object is about to hide. The list may show only the self object, and a
// replayed DELETED could then not bring the other one back.
void Rows::rememberReplayShadow(const api::Object& next) {
  const Identity k = key(next);
  auto cur = objects_.find(k);
  if (cur == objects_.end() || isSelf(cur->second) || !isSelf(next)) return;
  replay_shadows_.try_emplace(k, cur->second);
}

bool Rows::apply(const api::WatchEvent& frame, const AcceptNew& acceptNew) {
  const api::Object& next = *frame.Object;
  const Identity k = key(next);
  auto cur = objects_.find(k);

  if (cur != objects_.end() && origin(cur->second) != origin(next)) {
    if (!isSelf(next) || frame.Type == api::kEventDeleted) {
      updateShadow(k, frame, acceptNew);
      return false;
    }
    // This computer's own object takes the row over; the other control
    // plane's one waits behind it.
    if (acceptNew && !acceptNew(next)) return false;
    // Saved before the next line overwrites it.
    shadows_.insert_or_assign(k, cur->second);
    cur->second = next;
    return true;
  }

  if (frame.Type == api::kEventDeleted) {
    if (cur == objects_.end() || !sameIncarnation(cur->second, next)) return false;
    if (auto shadow = shadows_.find(k); shadow != shadows_.end()) {
      // The shadow moves into the same map entry, so order_ needs no change.
      cur->second = std::move(shadow->second);
      shadows_.erase(shadow);
    } else {
      objects_.erase(cur);
      eraseFromOrder(k);
    }
    return true;
  }

  if (cur == objects_.end()) {
    if (acceptNew && !acceptNew(next)) return false;
  } else if (!next.Metadata.ResourceVersion.empty() && sameIncarnation(cur->second, next) &&
             cur->second.Metadata.ResourceVersion == next.Metadata.ResourceVersion) {
    return false;
  }
  // Also adds a row for a MODIFIED of an unknown object.
  put(k, next);
  return true;
}

void Rows::updateShadow(const Identity& k, const api::WatchEvent& frame,
                        const AcceptNew& acceptNew) {
  auto visible = objects_.find(k);
  // A third control plane's event for a row shown from another one has
  // nowhere to go.
  if (visible == objects_.end() || !isSelf(visible->second)) return;
  const api::Object& row = *frame.Object;
  auto shadow = shadows_.find(k);
  const bool matches = shadow != shadows_.end() && sameIncarnation(shadow->second, row);

  if (frame.Type == api::kEventDeleted) {
    if (matches) shadows_.erase(shadow);
    return;
  }
  // A refused new incarnation also ends the old shadow from the same control plane; one from a
  // different control plane stays.
  if (!matches && acceptNew && !acceptNew(row)) {
    if (shadow != shadows_.end() && origin(shadow->second) == origin(row)) shadows_.erase(shadow);
    return;
  }
  shadows_.insert_or_assign(k, row);
}

// Only a new key is appended to order_, so a replaced row keeps its place.
void Rows::put(const Identity& k, api::Object row) {
  auto [it, added] = objects_.try_emplace(k);
  if (added) order_.push_back(k);
  it->second = std::move(row);
}

void Rows::eraseFromOrder(const Identity& k) {
  auto it = std::find(order_.begin(), order_.end(), k);
  if (it != order_.end()) order_.erase(it);
}

void Rows::Reset() {
  objects_.clear();
  shadows_.clear();
  order_.clear();
  loading_ = false;
  during_.clear();
  replay_shadows_.clear();
  ++serial_;
}

std::vector<api::Object> Rows::Snapshot() const {
  std::vector<api::Object> out;
  out.reserve(order_.size());
  for (const Identity& k : order_) out.push_back(objects_.at(k));
  return out;
}

bool Rows::Any(const std::function<bool(const api::Object&)>& pred) const {
  for (const auto& [k, o] : objects_) {
    if (pred(o)) return true;
  }
  return false;
}

const api::Object* Rows::Find(const Identity& k) const {
  auto it = objects_.find(k);
  return it == objects_.end() ? nullptr : &it->second;
}

const api::Object* Rows::Shadow(const Identity& k) const {
  auto it = shadows_.find(k);
  return it == shadows_.end() ? nullptr : &it->second;
}

}  // namespace qm::fleetwatch
