// A signal source: a signal's arrivals delivered as handler calls on a queue,
// instead of as an asynchronous signal handler.
//
//   signal(SIGTERM, SIG_IGN);  // the default action must not end the process
//   auto term = dispatch::SignalSource::Make(SIGTERM, dispatch::MainQueue());
//   if (!term) Die(term.error().Text());
//   (*term)->setEventHandler([] { OnTerm(); });
//   (*term)->resume();
//
// Linux delivers the signal through a signalfd, which sees only signals that
// are blocked: Make blocks the signal in the calling thread, which must be the
// main thread before it starts any other thread (threads take their mask from
// the thread that starts them, and a thread that does not block the signal
// would take it and, with the action set to ignore, lose it). A blocked or
// ignored signal stays so across exec: a program started by this process
// needs its mask and actions reset (base/process does so).
//
// Arrivals that come while a handler runs are folded into one more call, as
// for any source; the handler does not learn the count.
//
// Thread-safety: as DescriptorSource.
#ifndef PLATFORM_DISPATCH_SIGNAL_SOURCE_H_
#define PLATFORM_DISPATCH_SIGNAL_SOURCE_H_

#include <memory>

#include "base/error.h"
#include "platform/dispatch/descriptor_source.h"
#include "platform/dispatch/queue.h"

namespace dispatch {

class SignalSource : public DescriptorSource {
 public:
  static base::Expected<std::unique_ptr<SignalSource>> Make(int signo, Queue& queue);

  int signal() const { return signo_; }

 private:
  SignalSource(int signo, Queue& queue, base::UniqueFd fd);

  const int signo_;
};

}  // namespace dispatch

#endif  // PLATFORM_DISPATCH_SIGNAL_SOURCE_H_
