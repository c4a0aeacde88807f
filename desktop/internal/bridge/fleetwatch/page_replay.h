// PageReplay: the session frames that arrive while a further page of the
// session list is being read, applied to that page when it lands so the
// page is no older than the rows around it.
//
//   std::shared_ptr<PageReplay> replay = res.BeginPageReplay();  // locked
//   // unlocked: read the page
//   if (!res.FinishPageReplay(replay)) return;                    // locked
//   page.Sessions = replay->Apply<Session>(page.Sessions, IncarnationOf,
//       [&](const Session& old, const api::Object& o) { return Project(o, old, now); });
//
// Thread-safety: none of its own; the App's lock guards it like the
// Resource that records into it.
#ifndef DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_PAGE_REPLAY_H_
#define DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_PAGE_REPLAY_H_

#include <functional>
#include <map>
#include <vector>

#include "desktop/internal/bridge/fleetwatch/identity.h"
#include "pkg/api/object.h"
#include "pkg/api/watch_event.h"

namespace qm::fleetwatch {

class PageReplay {
 public:
  // Keeps frame as the newest word on its object's incarnation.
  // REQUIRES: frame.Object.
  void Record(const api::WatchEvent& frame) { frames_[incarnation(*frame.Object)] = frame; }

  const std::map<Incarnation, api::WatchEvent>& frames() const { return frames_; }

  // The page's rows after the recorded frames: a DELETED drops its row, an
  // ADDED or MODIFIED replaces it with project(old row, object), anything
  // else keeps the row. Rows stay in page order.
  template <class Row>
  std::vector<Row> Apply(const std::vector<Row>& rows,
                         const std::function<Incarnation(const Row&)>& incarnationOf,
                         const std::function<Row(const Row&, const api::Object&)>& project) const {
    std::vector<Row> out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
      auto frame = frames_.find(incarnationOf(row));
      if (frame == frames_.end() || !frame->second.Object) {
        out.push_back(row);
      } else if (frame->second.Type == api::kEventDeleted) {
        continue;
      } else if (frame->second.Type == api::kEventAdded ||
                 frame->second.Type == api::kEventModified) {
        out.push_back(project(row, *frame->second.Object));
      } else {
        out.push_back(row);
      }
    }
    return out;
  }

 private:
  std::map<Incarnation, api::WatchEvent> frames_;
};

}  // namespace qm::fleetwatch

#endif  // DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_PAGE_REPLAY_H_
