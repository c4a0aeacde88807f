// Readiness of one descriptor delivered on a queue: the shared core of the
// signal and process sources. Not for use outside platform/dispatch.
//
// The watch owns the descriptor and closes it when cancelled. onReadable runs
// on the queue each time the descriptor becomes readable, until it returns
// false or the watch is cancelled.
#ifndef PLATFORM_DISPATCH_FD_WATCH_H_
#define PLATFORM_DISPATCH_FD_WATCH_H_

#include <functional>
#include <memory>

#include "base/unique_fd.h"
#include "platform/dispatch/queue.h"

namespace dispatch {

class FdWatch {
 public:
  // Thread-safety: as the sources built on it.
  FdWatch(Queue& queue, base::UniqueFd fd, std::function<bool(int fd)> onReadable);
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;
  ~FdWatch();

  void resume();
  void cancel();
  int fd() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dispatch

#endif  // PLATFORM_DISPATCH_FD_WATCH_H_
