#include "platform/dispatch/main_queue.h"

#include <unistd.h>

#include "platform/dispatch/queue_impl.h"

namespace dispatch {

Queue& MainQueue() {
  // Never destroyed: items may still be queued while the process exits.
  static Queue* const main = new Queue(std::make_unique<Queue::Impl>("main", 0));
  return *main;
}

void Main() {
  Queue::Impl& impl = MainQueue().impl();
  for (;;) {
    impl.io.run();  // returns only if an item stopped the loop
    impl.io.restart();
  }
}

}  // namespace dispatch
