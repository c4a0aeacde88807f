// A dispatch group: a count of outstanding work that can be waited for. Work
// enters before it starts and leaves once when it ends, on any thread.
//
//   dispatch::Group threads;
//   threads.enter();
//   startThread([&] { ...; threads.leave(); });
//   threads.wait();
//
// Thread-safety: every method may be called from any thread.
#ifndef PLATFORM_DISPATCH_GROUP_H_
#define PLATFORM_DISPATCH_GROUP_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dispatch {

class Group {
 public:
  Group() = default;
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  void enter();
  // REQUIRES: more enters than leaves so far.
  void leave();
  // Blocks until every enter has been left.
  void wait();
  // As wait, at most timeout; whether the group emptied.
  bool waitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable empty_;
  long count_ = 0;
};

}  // namespace dispatch

#endif  // PLATFORM_DISPATCH_GROUP_H_
