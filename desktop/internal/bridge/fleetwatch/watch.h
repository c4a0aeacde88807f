// Reading one fleet watch stream, and how long to wait before the next one.
//
//   // In the watch task, without the App lock:
//   base::Error end = Consume(*stream, cursor.Revision,
//       [&] { MarkOpenedIfAttempt(attempt); },
//       [&](const api::WatchEvent& frame) { AcceptIfAttempt(attempt, frame); });
//   // Locked again, when the attempt is still current:
//   res.Stop();
//   res.WatchAfter = now + WatchRetryDelay(end);
//
// Thread-safety: Consume runs on one thread and calls its callbacks there;
// the callbacks take whatever lock they need themselves.
#ifndef DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_WATCH_H_
#define DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_WATCH_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "desktop/internal/qm/apiread/stream.h"
#include "pkg/api/watch_event.h"

namespace qm::fleetwatch {

// The watch's first frame was not the bookmark of the list's revision: the
// daemon would replay from somewhere else, and the rows could miss changes.
inline const base::Error ErrWatchCursorMismatch{"the watch opened at a different cursor"};

// An open watch.
class Stream {
 public:
  virtual ~Stream() = default;
  // The next server-sent event, or why the stream ended.
  virtual base::Expected<apiread::Event> Next() = 0;
  // Ends the stream; may be called more than once.
  virtual void Close() = 0;
};

// A daemon event stream as a Stream.
// REQUIRES: stream != nullptr.
std::unique_ptr<Stream> FromDaemon(std::unique_ptr<apiread::Stream> stream);

// Reads stream to its end and closes it. ready runs once, when the opening
// bookmark at revision has come; object runs for every frame that carries
// an object, the opening bookmark included. The result is why the stream
// ended: the stream's own error (its normal end included), a frame that
// does not decode, an ERROR frame (apiread::ErrFleetWatchScope when the
// daemon refused the owner filter), or ErrWatchCursorMismatch.
base::Error Consume(Stream& stream, int64_t revision, const std::function<void()>& ready,
                    const std::function<void(const api::WatchEvent&)>& object);

// 60 s after a refused owner filter or a client-side HTTP refusal (400 to
// 499 but 408, 410 and 429, which a later try may get past); otherwise 0:
// the next watch waits only for the next list's cursor.
std::chrono::seconds WatchRetryDelay(const base::Error& err);

}  // namespace qm::fleetwatch

#endif  // DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_WATCH_H_
