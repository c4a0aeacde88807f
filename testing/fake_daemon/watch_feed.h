// Event streams of one watch route, scripted up front and fed from the test.
//
// Every request to the route opens a stream: the fake answers 200 with
// Content-Type text/event-stream, plays the script's steps, then waits for
// steps the test pushes, until it plays an End step, the client goes away or
// the fake stops:
//
//   auto feed = daemon.ServeWatch(
//       Route::Exact("GET", "/apis/workstations.example.test/v1/watch/workstations"),
//       WatchScript{.headers = {{std::string(kWatchScopesHeader), "owner-self"}},
//                   .steps = {SseStep::Event(WatchEventDocument("BOOKMARK", 7))}});
//   ... client opens the watch ...
//   ASSERT_TRUE(feed->WaitForOpenStreams(1, std::chrono::seconds(2)));
//   feed->Push(SseStep::Event(WatchEventDocument("ADDED", 8, object)));
//   feed->EndStreams();
//
// A pushed step goes to every stream open at that moment, after whatever of
// its script is still to play; a stream counts as open from just before its
// answer head is written, so a push after WaitForOpenStreams is never lost.
//
// Thread-safety: every public method may be called from any thread.
#ifndef TESTING_FAKE_DAEMON_WATCH_FEED_H_
#define TESTING_FAKE_DAEMON_WATCH_FEED_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "testing/fake_daemon/recorded_request.h"
#include "testing/fake_daemon/response.h"
#include "testing/fake_daemon/sse.h"

namespace qmtest {

struct WatchScript {
  // Header fields of the answer (X-Quarrymint-Watch-Scopes, -Session-UID ...).
  std::vector<HeaderField> headers{};
  // Played to every stream as it opens, first the steps opening makes from
  // the stream's request (the opening bookmark at the revision it asks
  // for), when it is set.
  std::function<std::vector<SseStep>(const RecordedRequest&)> opening{};
  std::vector<SseStep> steps{};
  // kChunked or kCloseDelimited; a stream has no length, so kContentLength
  // is taken as kChunked.
  BodyFraming framing = BodyFraming::kChunked;
  // When not zero, a keep-alive comment whenever the stream has waited this
  // long for a pushed step.
  std::chrono::milliseconds keep_alive_every{0};
};

class FakeDaemon;

class WatchFeed {
 public:
  explicit WatchFeed(WatchScript script);
  WatchFeed(const WatchFeed&) = delete;
  WatchFeed& operator=(const WatchFeed&) = delete;
  ~WatchFeed();

  // Queues steps on every open stream, as one block; returns how many streams
  // got them.
  std::size_t Push(SseStep step);
  std::size_t Push(std::vector<SseStep> steps);
  // Ends every open stream once it has played what is queued.
  std::size_t EndStreams();

  // Streams open now, and opened since the route was made.
  std::size_t OpenStreams() const;
  std::size_t StreamsOpened() const;
  // Waits until exactly n streams are open (0: until the clients have gone
  // and the fake has noticed). Fails with ctx's error when ctx ends first.
  base::Expected<> WaitForOpenStreams(std::size_t n, const base::Context& ctx) const;
  base::Expected<> WaitForOpenStreams(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  friend class FakeDaemon;

  // The queue of one open stream. Its wake descriptor is readable while
  // steps are queued, so the serving thread can poll it with the socket.
  class Stream {
   public:
    Stream();
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int WakeFd() const { return wake_fd_; }
    void Add(const std::vector<SseStep>& steps);
    // The next queued step, or nothing (and the wake descriptor drained).
    std::optional<SseStep> Pop();

   private:
    const int wake_fd_;
    std::mutex mu_;
    std::deque<SseStep> queue_;  // guarded by mu_
  };

  // Registers a stream with the steps first makes, then the script's steps,
  // queued. first runs while the stream is registered, so a step pushed
  // after it made its steps reaches the stream: a stream that replays what
  // happened since a revision loses nothing that happens while it opens.
  // REQUIRES: first calls nothing of this feed.
  std::shared_ptr<Stream> Open(const std::function<std::vector<SseStep>()>& first = {});
  void Close(const std::shared_ptr<Stream>& stream);
  const WatchScript& Script() const { return script_; }

  const WatchScript script_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::shared_ptr<Stream>> open_;  // guarded by mu_
  std::size_t opened_ = 0;                     // guarded by mu_
};

}  // namespace qmtest

#endif  // TESTING_FAKE_DAEMON_WATCH_FEED_H_
