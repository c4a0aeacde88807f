/*
 * Collects file-system changes from inotify and passes them to a callback in batches. The source's
 * drain function reads events into the pending list through the watch tree, arrived() delivers
 * them or schedules a delivery, and deliver() folds the batch and calls back. The state has no
 * lock and relies on this work running on the stream's queue, which must be set before start().
 */
#include "platform/fsevents/event_stream.h"

#include <sys/inotify.h>

#include <cerrno>
#include <utility>

#include "base/unique_fd.h"
#include "platform/dispatch/descriptor_source.h"

namespace fsevents {
namespace {

// The inotify descriptor as a source on the stream's queue.
class InotifySource : public dispatch::DescriptorSource {
 public:
  InotifySource(dispatch::Queue& queue, base::UniqueFd fd, std::function<Drained(int)> drain)
      : DescriptorSource(queue, std::move(fd), std::move(drain)) {}
};

// Keeps the stream flags 0x01 to 0x80 and drops the item flags, which begin at 0x100.
constexpr EventFlags kStreamFlags = 0xFF;

// Events held for one delivery at most: a burst past it is delivered at
// once rather than held for the rest of the latency.
constexpr std::size_t kMaxHeldEvents = 16384;

// "/a/b" gives "/a"; "/a" and a path without a slash both give "/".
std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// Runs of events for one path become one event with all their flags; the
// two halves of a rename are kept apart.
std::vector<Event> fold(std::vector<Event> events, CreateFlags createFlags) {
  std::vector<Event> folded;
  folded.reserve(events.size());
  for (Event& e : events) {
    // In folder mode changes to /a/x and /a/y both become /a, so as neighbours they merge below.
    if (!(createFlags & kCreateFlagFileEvents)) {
      e.path = parentOf(e.path);
      e.flags &= kStreamFlags;
      e.cookie = 0;
    }
    // Only neighbours merge, which keeps the order: paths A, B, A stay three events. Created
    // (0x100, id 5) then modified (0x1000, id 6) on one path become 0x1100 with id 6.
    if (!folded.empty() && folded.back().path == e.path && folded.back().cookie == 0 &&
        e.cookie == 0) {
      folded.back().flags |= e.flags;
      folded.back().id = e.id;
      continue;
    }
    folded.push_back(std::move(e));
  }
  return folded;
}

}  // namespace

struct EventStream::State : std::enable_shared_from_this<EventStream::State> {
  Callback callback;
  std::vector<std::string> paths;
  dispatch::Clock::duration latency;
  CreateFlags flags;
  AddWatch addWatch;
  base::UniqueFd fd;  // until start() hands it to the source
  // Keeps the descriptor's number for the watch tree; ownership stays with fd and later the
  // source.
  int rawFd;

  // On the queue.
  dispatch::Queue* queue = nullptr;
  std::unique_ptr<WatchTree> tree;
  std::unique_ptr<InotifySource> source;
  bool started = false;
  bool running = false;
  std::vector<Event> pending;
  bool deliveryScheduled = false;
  std::uint64_t generation = 0;  // a delivery scheduled before stop() finds it changed
  dispatch::Clock::time_point lastDelivery{};

  void arrived() {
    if (!running || pending.empty()) return;
    if (pending.size() >= kMaxHeldEvents) {
      // The delayed item compares generations, so it will do nothing when it comes due and cannot
      // cut the next batch's wait short.
      ++generation;  // the delivery scheduled is this one
      deliveryScheduled = false;
      return deliver();
    }
    // The delivery already scheduled takes whatever is pending when it runs.
    if (deliveryScheduled) return;
    const auto now = dispatch::Clock::now();
    const bool noDefer = (flags & kCreateFlagNoDefer) != 0;
    if (noDefer && now - lastDelivery >= latency) return deliver();
    // With a latency of 500 ms and the last delivery 200 ms ago, no-defer waits 300 ms; after 600
    // ms it would have delivered above. Without the flag the wait is the full 500 ms.
    const auto delay = noDefer ? lastDelivery + latency - now : latency;
    deliveryScheduled = true;
    queue->asyncAfter(delay, [weak = weak_from_this(), gen = generation] {
      auto self = weak.lock();
      if (!self || self->generation != gen) return;
      self->deliveryScheduled = false;
      self->deliver();
    });
  }

  void deliver() {
    if (!running) return;
    // Emptying pending first gives the callback a list of its own, which a stop() from within the
    // callback does not clear.
    std::vector<Event> events = fold(std::exchange(pending, {}), flags);
    lastDelivery = dispatch::Clock::now();
    if (!events.empty()) callback(events);
  }

  void stop() {
    running = false;
    ++generation;
    deliveryScheduled = false;
    // The source goes before the tree, since its drain function reads through the tree.
    source.reset();  // on the queue: no handler runs after this
    tree.reset();
    pending.clear();
  }
};

base::Expected<std::unique_ptr<EventStream>> EventStream::Create(
    Callback callback, std::vector<std::string> paths, std::chrono::duration<double> latency,
    CreateFlags flags, AddWatch addWatch) {
  if (paths.empty()) return base::Fail("an event stream needs at least one path");
  base::UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno("inotify_init1", errno));
  auto state = std::make_shared<State>();
  state->callback = std::move(callback);
  state->paths = std::move(paths);
  // The latency comes in seconds as a double: 0.5 becomes 500 ms in clock ticks.
  state->latency = std::chrono::duration_cast<dispatch::Clock::duration>(latency);
  state->flags = flags;
  state->addWatch = std::move(addWatch);
  state->rawFd = fd.get();
  state->fd = std::move(fd);
  return std::unique_ptr<EventStream>(new EventStream(std::move(state)));
}

EventStream::EventStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

EventStream::~EventStream() {
  dispatch::Queue* queue = state_->queue;
  // No queue was set, or invalidate() has already stopped the stream.
  if (queue == nullptr) return;
  // A sync from the queue's own item would wait for itself, so there the stop is called directly.
  if (queue->isCurrent()) {
    state_->stop();
  } else {
    queue->sync([state = state_] { state->stop(); });
  }
}

void EventStream::setDispatchQueue(dispatch::Queue& queue) { state_->queue = &queue; }

bool EventStream::start() {
  State& s = *state_;
  // A stream starts at most once: started stays set after stop() and after a failed start, so a
  // new attempt needs a new stream.
  if (s.started || s.queue == nullptr || !s.fd.valid()) return false;
  s.started = true;
  s.tree = std::make_unique<WatchTree>(s.rawFd, s.paths, s.addWatch);
  if (s.tree->watchRoots(s.pending) == 0) {
    s.tree.reset();
    s.pending.clear();
    return false;
  }
  // The state owns the source, which holds these functions; a shared pointer in them would form a
  // cycle and keep the state alive.
  std::weak_ptr<State> weak = state_;
  s.source = std::make_unique<InotifySource>(
      *s.queue, std::move(s.fd), [weak](int) -> dispatch::DescriptorSource::Drained {
        auto self = weak.lock();
        if (!self || !self->running) return {.event = false, .again = false};
        self->tree->readEvents(self->pending);
        return {.event = !self->pending.empty(), .again = true};
      });
  s.source->setEventHandler([weak] {
    if (auto self = weak.lock()) self->arrived();
  });
  // Must be set before resume(), because the drain function and arrived() do nothing while it is
  // false.
  s.running = true;
  s.source->resume();
  // Folders that could not be watched are reported at once.
  s.arrived();
  return true;
}

void EventStream::stop() { state_->stop(); }

void EventStream::invalidate() {
  state_->stop();
  // Without a queue, start() refuses and the destructor has nothing to wait for.
  state_->queue = nullptr;
}

std::size_t EventStream::watchCount() const {
  // The tree exists only between a successful start and stop(), so outside that the count is 0.
  return state_->tree ? state_->tree->watchCount() : 0;
}

}  // namespace fsevents
