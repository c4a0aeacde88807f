// What the sources of this layer need of a queue: its event loop, and the
// wrapping that marks a handler as running on the queue. Not for use outside
// platform/dispatch.
#ifndef PLATFORM_DISPATCH_QUEUE_IMPL_H_
#define PLATFORM_DISPATCH_QUEUE_IMPL_H_

#include <atomic>
#include <memory>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"

namespace dispatch {

struct Queue::Impl {
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  Impl(std::string label, int width);

  std::string label;
  // 0 for the main queue (run by Main()), else the most threads.
  const int width;
  boost::asio::io_context io;
  std::optional<Guard> guard;

  std::mutex mu;                     // guards threads and queued
  std::vector<std::thread> threads;  // started on demand, up to width
  int queued = 0;                    // items posted and not yet finished

  // Delayed work that could not get a timer waits on a thread of its own and
  // posts through this, which the queue's destruction closes.
  struct Late {
    std::mutex mu;
    Impl* impl = nullptr;  // guarded by mu; null once the queue is going
  };
  std::shared_ptr<Late> late = std::make_shared<Late>();

  // Runs fn on the queue as one of its items.
  void post(Work fn);
  // Runs one item on the calling thread, marked as this queue's, and hands
  // what it throws to the failure handler.
  void run(const Work& fn);
  std::mutex failureMu;
  FailureHandler onFailure;  // guarded by failureMu
  // Makes fn a handler that runs as one of the queue's items (for the
  // completion handlers of timers and descriptors bound to io).
  Work wrap(Work fn);
  // Marks the calling thread as running an item of this queue while alive.
  class Scope {
   public:
    explicit Scope(const Impl* impl);
    ~Scope();

   private:
    const Impl* previous_;
  };
  bool current() const;

 private:
  void startThreadLocked();
};

}  // namespace dispatch

#endif  // PLATFORM_DISPATCH_QUEUE_IMPL_H_
