// Dispatch queues: where work runs, and in what order.
//
// A queue takes work items (functions) and runs them on threads of its own:
//
//   - the main queue (main_queue.h) runs its items one at a time, in order, on
//     the program's main thread once that thread calls dispatch::Main();
//   - a serial queue runs its items one at a time, in order, on one thread
//     named after the queue's label;
//   - a concurrent queue runs up to `width` items at once, on at most `width`
//     threads named after its label, started as the work needs them.
//
//   auto changes = dispatch::Queue::Serial("quarrymint-vz.changes");
//   changes->async([] { Flush(); });
//   changes->asyncAfter(std::chrono::milliseconds(500), [] { Flush(); });
//   int n = 0;
//   changes->sync([&] { n = pending.size(); });  // waits for the item to run
//
// Timers, signals and process exits reach a queue through the sources of
// timer_source.h, signal_source.h and process_source.h.
//
// Threads of serial and concurrent queues block every asynchronous signal, so
// that a process-directed signal is taken only by a thread that asks for it
// (a signal source).
//
// Destroying a serial or concurrent queue runs the items already queued, drops
// delayed items and source events that have not fired, and waits for its
// threads. REQUIRES: a queue is not destroyed from one of its own items.
//
// Thread-safety: async, asyncAfter and sync may be called from any thread.
// sync must not be called from an item of the same queue (it would wait for
// itself).
#ifndef PLATFORM_DISPATCH_QUEUE_H_
#define PLATFORM_DISPATCH_QUEUE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace dispatch {

using Work = std::function<void()>;
using Clock = std::chrono::steady_clock;

class Queue {
 public:
  static std::unique_ptr<Queue> Serial(std::string label);
  // REQUIRES: width >= 1.
  static std::unique_ptr<Queue> Concurrent(std::string label, int width);

  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue();

  const std::string& label() const;

  // Queues work to run as soon as the queue gets to it.
  void async(Work work);
  // Queues work to run once delay has passed (measured on the steady clock).
  void asyncAfter(Clock::duration delay, Work work);
  // Queues work and waits until it has run.
  void sync(Work work);

  // What happens when an item (or a source handler) of this queue throws:
  // handler gets a text naming the queue and the exception, on the thread
  // that ran the item, right after it; the queue goes on with its next item.
  // A queue without a handler passes the failure to the main queue's; with
  // neither, the exception ends the process.
  using FailureHandler = std::function<void(const std::string& cause)>;
  void setFailureHandler(FailureHandler handler);

  // True while the calling thread runs an item (or a source handler) of this
  // queue: for checks that code meant for one queue runs there.
  bool isCurrent() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend Queue& MainQueue();
  explicit Queue(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs work on the calling thread when that thread is no queue's (a device's
// own thread, say): what work throws is handled as for an item of a queue
// without a handler, passed to the main queue's failure handler with a text
// naming the thread (label) and the exception, or ending the process when
// there is none. False when work threw.
bool RunReportingFailure(const std::string& label, const Work& work);

}  // namespace dispatch

#endif  // PLATFORM_DISPATCH_QUEUE_H_
