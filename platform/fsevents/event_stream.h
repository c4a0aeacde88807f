// A file-system event stream: the changes below a set of folders, delivered
// in batches on a dispatch queue.
//
//   auto stream = fsevents::EventStream::Create(
//       [](std::span<const fsevents::Event> events) { for (auto& e : events) Note(e); },
//       {"/srv/share"}, std::chrono::milliseconds(200),
//       fsevents::kCreateFlagNoDefer | fsevents::kCreateFlagFileEvents);
//   if (!stream) return Report(stream.error());
//   (*stream)->setDispatchQueue(queue);
//   if (!(*stream)->start()) ...;
//   ...
//   (*stream)->stop();
//   (*stream)->invalidate();
//   stream->reset();  // release
//
// The stream sees changes from the moment it starts (no history). Events
// that arrive within one latency of each other are delivered together, in
// the order they happened; two events in a row for the same path (not halves
// of a rename) are folded into one with both flags. A burst of more than
// some 16,000 events is delivered without waiting out the latency, so what
// is held stays bounded. Watching is recursive on
// inotify (watch_tree.h says how masks become flags and what a queue overflow
// or the watch limit becomes).
//
// Thread-safety: Create may be called anywhere; after setDispatchQueue every
// other call is made on that queue, where the callback runs too. A stream
// that is destroyed is stopped first; once stop() has returned on the queue
// no callback starts.
#ifndef PLATFORM_FSEVENTS_EVENT_STREAM_H_
#define PLATFORM_FSEVENTS_EVENT_STREAM_H_

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/dispatch/queue.h"
#include "platform/fsevents/event.h"
#include "platform/fsevents/event_flags.h"
#include "platform/fsevents/watch_tree.h"

namespace fsevents {

using Callback = std::function<void(std::span<const Event> events)>;

class EventStream {
 public:
  // Fails when no path is given or the system has no inotify instance left
  // for this process. addWatch stands in for inotify_add_watch when given.
  static base::Expected<std::unique_ptr<EventStream>> Create(Callback callback,
                                                             std::vector<std::string> paths,
                                                             std::chrono::duration<double> latency,
                                                             CreateFlags flags,
                                                             AddWatch addWatch = {});

  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream();

  // REQUIRES: called once, before start().
  void setDispatchQueue(dispatch::Queue& queue);
  // Watches the paths and begins delivering. False when none of the paths
  // could be watched, or when the stream was started before.
  bool start();
  // No event is delivered after it; events not yet delivered are dropped.
  void stop();
  // Detaches the stream from its queue for good.
  void invalidate();

  // Folders watched now (0 before start and after stop).
  std::size_t watchCount() const;

  struct State;

 private:
  explicit EventStream(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace fsevents

#endif  // PLATFORM_FSEVENTS_EVENT_STREAM_H_
