// Resource: the live state of one watched fleet kind. It embeds the kind's
// merged Rows and adds what the fleet loop needs to drive a list read and a
// watch: the last good list and its resume cursor, when a list is due, the
// watch attempt that fences stale watch callbacks, and the frames the
// session rows still have to see.
//
//   // Under the App lock, once a second:
//   if (res.Due(now)) {
//     uint64_t ticket = res.Begin();
//     // unlocked: Result r = ReadList(res.ReadContext(appCtx), kind);
//     auto [merged, current] = res.Finish(kind, ticket, r, now);  // locked again
//     if (current && !merged.OK()) Report(merged.Reason());
//   }
//   // A watch frame, under the lock, when its attempt is still res.Attempt:
//   if (res.Accept(kind, frame)) QueueTreeRead();
//
// Thread-safety: none of its own; the App calls every method with its lock
// held, and nothing here blocks or reads a clock.
#ifndef DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_RESOURCE_H_
#define DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_RESOURCE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/bridge/fleetwatch/identity.h"
#include "desktop/internal/bridge/fleetwatch/kind.h"
#include "desktop/internal/bridge/fleetwatch/page_replay.h"
#include "desktop/internal/bridge/fleetwatch/rows.h"
#include "desktop/internal/bridge/fleetwatch/session_page.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/result.h"
#include "pkg/api/object.h"
#include "pkg/api/watch_event.h"

namespace qm::fleetwatch {

// A list answer whose body is not the document its kind lists. It is
// treated as a failed read: installing it would blank the rows and let the
// next watch resume from a cursor that no rows stand behind.
inline const base::Error& ErrListUndecodable = qm::ErrListUndecodable;

// The phases in which a session still changes on its own; a watch frame of
// such a session is always worth a row.
bool LivePhase(std::string_view phase);

// Whether the terminal tree drawn from before would be drawn the same from
// after; resource names the kind. Given by the terminal code.
using SameTreeInputs = std::function<bool(std::string_view resource, const api::Object& before,
                                          const api::Object& after)>;

// What Finish hands back: the list answer to apply, and whether the read is
// still the current load of this kind.
struct Finished {
  qm::Result result{};
  bool current = false;
};

// The generation a direct-read record was settled at.
inline uint64_t generationOf(uint64_t gen) { return gen; }
template <class T>
uint64_t generationOf(const T& record) {
  return record.Gen;
}

class Resource : public Rows {
 public:
  Resource() = default;
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  ~Resource();

  // The last successful list read, with the cursor a watch resumes from.
  qm::Result Result{};
  // The current watch attempt; a watch task keeps the number it opened with
  // and its callbacks count only while it is still this one.
  uint64_t Attempt = 0;
  // Cancels the open watch; empty while none runs.
  base::CancelFunc Cancel{};
  // When the last list read ended, good or not; zero lists at once.
  Time ListedAt{};
  // The earliest time the next watch may open.
  Time WatchAfter{};
  // The open watch delivered its opening bookmark.
  bool Opened = false;
  // A row is changing, so lists come every 2 s.
  bool Changing = false;
  // Watch events changed the rows since they were last projected.
  bool Dirty = false;
  // The session-read generation of the last session list that finished.
  uint64_t SessionGeneration = 0;
  // The search text of the last session list.
  std::string Search{};

  // Clears the mark of a watch that ended during the last load, then
  // starts a load of the rows.
  uint64_t Begin();
  // Whether a list read should start: never while one is in flight, else
  // once Interval(Opened, Changing) has passed since ListedAt.
  bool Due(Time now) const;
  // Ends the list read of ticket with its answer. A stale ticket changes
  // nothing (current false). A failed read, or an answer that does not
  // decode, keeps the previous rows, Result and cursor; the answer comes
  // back failed, an undecodable one with ErrListUndecodable as its Err.
  // Otherwise the list is installed with the events that came during the
  // read, and the answer is the merged rows when there were such events.
  Finished Finish(Kind kind, uint64_t ticket, const qm::Result& result, Time now);
  // Applies one watch frame of kind; true when the terminal tree must be
  // read again. Frames of a foreign API version or object kind, or without
  // namespace, name or uid, are ignored.
  bool Accept(Kind kind, const api::WatchEvent& frame, const SameTreeInputs& sameTree = {});
  // The rows as a list answer of kind, on top of the stored Result.
  qm::Result Project(Kind kind) const;
  // Ends the current watch attempt. No watch opens again before a new list
  // supplies a cursor.
  void Stop();
  // Forgets everything of the kind: the watch, the read context, the rows
  // and the stored list.
  void ResetScope();
  // This kind's read context, made under parent on first use; ResetScope
  // cancels it.
  base::Context ReadContext(const base::Context& parent);

  // Hands over the session frames held for the session rows.
  std::map<Incarnation, api::WatchEvent> TakeSessionFrames();
  // Whether a held frame may touch the session row id: no settle read
  // fences it, and no direct read newer than the last finished session
  // list settled it. directGenerations holds the generation of each
  // directly read row.
  // directGenerations maps to a generation, or to a record with a Gen;
  // fences is a set or map keyed by identity.
  template <class DirectMap, class Fences>
  bool SessionFrameApplies(const Identity& id, const DirectMap& directGenerations,
                           const Fences& fences) const {
    if (fences.contains(id)) return false;
    auto direct = directGenerations.find(id);
    if (direct == directGenerations.end()) return true;
    return SessionGeneration >= generationOf(direct->second);
  }
  // Recomputes the time-dependent verb gates of ended sessions from their
  // visible objects at now: each row whose visible object has the same uid
  // and a status.endedBy, and that SessionFrameApplies allows, becomes
  // refresh(row, object, now). Runs every tick under the App lock, so rows
  // are copied only at the first one that changes; nothing when none did.
  template <class Row, class DirectMap = std::map<Identity, uint64_t>,
            class Fences = std::set<Identity>>
  std::optional<std::vector<Row>> RefreshSessionClocks(
      const std::vector<Row>& rows, Time now, const DirectMap& directGenerations,
      const Fences& fences, const std::function<Incarnation(const Row&)>& incarnationOf,
      const std::function<Row(const Row&, const api::Object&, Time)>& refresh) const {
    std::optional<std::vector<Row>> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Incarnation inc = incarnationOf(rows[i]);
      const api::Object* o = Find(inc.Key);
      if (o == nullptr || o->Metadata.UID != inc.UID || !endedBy(*o)) continue;
      if (!SessionFrameApplies(inc.Key, directGenerations, fences)) continue;
      Row next = refresh(rows[i], *o, now);
      if (next == rows[i]) continue;
      if (!out) out = rows;
      (*out)[i] = std::move(next);
    }
    return out;
  }

  // Starts recording session frames for the read of a further page.
  std::shared_ptr<PageReplay> BeginPageReplay();
  // Stops recording; false when a newer replay or a reset replaced replay.
  bool FinishPageReplay(const std::shared_ptr<PageReplay>& replay);

  const std::optional<SessionPage>& page() const { return page_; }

 private:
  static bool endedBy(const api::Object& o);
  // For the agent-session kind: whether a session may become a new row.
  bool admits(const api::Object& o) const;
  AcceptNew acceptNewFor(Kind kind) const;
  void updateChanging();
  // The listed objects of kind, or the reason the answer is unusable.
  base::Expected<std::vector<api::Object>> decode(Kind kind, const std::string& output,
                                                  std::optional<SessionPage>* page) const;

  bool ended_during_list_ = false;
  std::optional<SessionPage> page_;
  std::map<Incarnation, api::WatchEvent> held_frames_;
  std::shared_ptr<PageReplay> page_replay_;
  std::optional<base::Context> read_ctx_;
  base::CancelFunc cancel_reads_;
};

}  // namespace qm::fleetwatch

#endif  // DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_RESOURCE_H_
