// The main queue: the program's own serial queue, run by its main thread.
//
//   int main(int argc, char** argv) {
//     ... start-up on the main thread ...
//     dispatch::MainQueue().async([] { StartUp(); });
//     dispatch::Main();  // never returns: the program ends by exiting
//   }
//
// Work may be queued on the main queue before Main() is called; it runs once
// the main thread enters Main(). Everything process-wide that the program
// keeps is touched on this queue only.
//
// Thread-safety: MainQueue() may be called from any thread; Main() only from
// the main thread, once.
#ifndef PLATFORM_DISPATCH_MAIN_QUEUE_H_
#define PLATFORM_DISPATCH_MAIN_QUEUE_H_

#include "platform/dispatch/queue.h"

namespace dispatch {

Queue& MainQueue();

// Runs the main queue's work on the calling thread for good.
[[noreturn]] void Main();

}  // namespace dispatch

#endif  // PLATFORM_DISPATCH_MAIN_QUEUE_H_
