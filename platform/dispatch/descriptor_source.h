// A source fed by a descriptor: the shared half of the signal and process
// sources, which say what a readable descriptor means.
//
// The source owns the descriptor and closes it when cancelled. Each time the
// descriptor becomes readable, drain reads what it holds (on the queue) and
// says whether that makes an event and whether to keep watching; the handler
// then runs on the queue.
//
// Thread-safety: every method may be called from any thread. A handler that
// is running when cancel() is called on another thread may finish after it
// returns; called on the source's queue, cancel() is immediate.
// REQUIRES: the source goes before its queue.
#ifndef PLATFORM_DISPATCH_DESCRIPTOR_SOURCE_H_
#define PLATFORM_DISPATCH_DESCRIPTOR_SOURCE_H_

#include <functional>
#include <memory>

#include "base/unique_fd.h"
#include "platform/dispatch/queue.h"

namespace dispatch {

class DescriptorSource {
 public:
  struct Drained {
    bool event = false;  // the handler runs
    bool again = true;   // false: this was the last event
  };

  DescriptorSource(const DescriptorSource&) = delete;
  DescriptorSource& operator=(const DescriptorSource&) = delete;
  ~DescriptorSource();

  void setEventHandler(Work handler);
  void resume();
  void cancel();

  struct State;

 protected:
  DescriptorSource(Queue& queue, base::UniqueFd fd, std::function<Drained(int fd)> drain);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dispatch

#endif  // PLATFORM_DISPATCH_DESCRIPTOR_SOURCE_H_
