/*
 * Reads a fleet watch stream frame by frame until something ends it, and turns the reason it ended
 * into a pause before the next watch. Consume checks that the first decoded frame is the expected
 * bookmark, then hands on frames that carry objects. The error it returns is what WatchRetryDelay
 * sorts, so the owner-filter sentinel must stay recognisable on the way.
 */
#include "desktop/internal/bridge/fleetwatch/watch.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json/record.h"
#include "desktop/internal/bridge/fleetwatch/kind.h"
#include "desktop/internal/qm/apiread/fleet_watch.h"

namespace qm::fleetwatch {
namespace {

class daemonStream : public Stream {
 public:
  explicit daemonStream(std::unique_ptr<apiread::Stream> s) : s_(std::move(s)) {}
  base::Expected<apiread::Event> Next() override { return s_->Next(); }
  void Close() override { s_->Close(); }

 private:
  std::unique_ptr<apiread::Stream> s_;
};

// Closes the stream on every way out of Consume.
class closer {
 public:
  explicit closer(Stream& s) : s_(s) {}
  closer(const closer&) = delete;
  closer& operator=(const closer&) = delete;
  ~closer() { s_.Close(); }

 private:
  Stream& s_;
};

base::Error frameError(const api::WatchEvent& frame) {
  // Returned as the sentinel, not as the frame's text, because WatchRetryDelay recognises it with
  // base::Is and then waits.
  if (frame.ErrorReason == api::kWatchErrorOwnerSelfUnsupported) return apiread::ErrFleetWatchScope;
  if (frame.Error.empty()) return base::Error("the watch reported an error");
  return base::Error(frame.Error);
}

}  // namespace

std::unique_ptr<Stream> FromDaemon(std::unique_ptr<apiread::Stream> stream) {
  return std::make_unique<daemonStream>(std::move(stream));
}

base::Error Consume(Stream& stream, int64_t revision, const std::function<void()>& ready,
                    const std::function<void(const api::WatchEvent&)>& object) {
  closer close(stream);
  bool opened = false;
  for (;;) {
    base::Expected<apiread::Event> event = stream.Next();
    if (!event) return event.error();
    // Events without data, such as keep-alives, are skipped before the opening check, so they may
    // precede the bookmark.
    if (!event->Data || event->Data->empty()) continue;
    base::Expected<api::WatchEvent> frame = base::DecodeJSON<api::WatchEvent>(*event->Data);
    if (!frame) return frame.error();
    // Tested before the opening check, so an ERROR as first frame keeps its own reason instead of
    // becoming a cursor mismatch.
    if (frame->Type == api::kEventError) return frameError(*frame);
    if (!opened) {
      if (frame->Type != api::kEventBookmark || frame->Revision != revision) {
        return ErrWatchCursorMismatch;
      }
      opened = true;
      if (ready) ready();
    }
    if (frame->Object && object) object(*frame);
  }
}

std::chrono::seconds WatchRetryDelay(const base::Error& err) {
  if (base::Is(err, apiread::ErrFleetWatchScope)) return refusedWatchDelay;
  if (std::optional<apiread::FleetWatchError> refused = apiread::FleetWatchError::As(err)) {
    const int status = refused->Status;
    if (status >= 400 && status <= 499 && status != 408 && status != 410 && status != 429) {
      return refusedWatchDelay;
    }
  }
  return std::chrono::seconds(0);
}

}  // namespace qm::fleetwatch
