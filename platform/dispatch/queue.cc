#include "platform/dispatch/queue.h"

#include <pthread.h>
#include <signal.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <future>
#include <utility>

#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue_impl.h"

namespace dispatch {
namespace {

thread_local const Queue::Impl* current_queue = nullptr;

// Queue threads leave asynchronous signals to the threads that ask for them.
// The mask is set around the thread's creation, so the thread holds it from
// its first instruction.
class AsyncSignalsBlocked {
 public:
  AsyncSignalsBlocked() {
    sigset_t set;
    sigfillset(&set);
    for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&set, sync);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~AsyncSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// The main queue's handler hears of cause; with none, the process ends,
// as it would have without the catch that found it.
void passToMain(const std::string& cause) {
  Queue::FailureHandler handler;
  {
    Queue::Impl& main = MainQueue().impl();
    std::lock_guard lock(main.failureMu);
    handler = main.onFailure;
  }
  if (!handler) std::terminate();
  handler(cause);
}

}  // namespace

Queue::Impl::Impl(std::string label, int width)
    : label(std::move(label)), width(width), guard(boost::asio::make_work_guard(io)) {
  late->impl = this;
  // The first timer or descriptor of an event loop makes the loop's reactor,
  // which needs descriptors of its own. Made now, a timer set while the
  // process is out of descriptors needs none; a queue made while it is out
  // of them still runs its work (asyncAfter then waits on a thread).
  try {
    boost::asio::steady_timer warm(io);
  } catch (const boost::system::system_error&) {
  }
  if (width > 0) {
    std::lock_guard lock(mu);
    startThreadLocked();
  }
}

void Queue::Impl::startThreadLocked() {
  AsyncSignalsBlocked blocked;
  threads.emplace_back([this] {
    // Linux keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    io.run();
  });
}

Queue::Impl::Scope::Scope(const Impl* impl) : previous_(current_queue) { current_queue = impl; }
Queue::Impl::Scope::~Scope() { current_queue = previous_; }

bool Queue::Impl::current() const { return current_queue == this; }

void Queue::Impl::post(Work fn) {
  {
    std::lock_guard lock(mu);
    ++queued;
    if (width > 0 && queued > static_cast<int>(threads.size()) &&
        static_cast<int>(threads.size()) < width) {
      startThreadLocked();
    }
  }
  boost::asio::post(io, [this, fn = std::move(fn)] {
    run(fn);
    std::lock_guard lock(mu);
    --queued;
  });
}

void Queue::Impl::run(const Work& fn) {
  std::string cause;
  try {
    Scope scope(this);
    fn();
    return;
  } catch (const std::exception& e) {
    cause = "a task on queue " + label + " threw: " + e.what();
  } catch (...) {
    cause = "a task on queue " + label + " threw an unknown exception";
  }
  FailureHandler handler;
  {
    std::lock_guard lock(failureMu);
    handler = onFailure;
  }
  if (handler) return handler(cause);
  // The main queue's own items have nobody further to tell.
  if (width == 0) std::terminate();
  passToMain(cause);
}

Work Queue::Impl::wrap(Work fn) {
  return [this, fn = std::move(fn)] { run(fn); };
}

Queue::Queue(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Queue> Queue::Serial(std::string label) {
  return std::unique_ptr<Queue>(new Queue(std::make_unique<Impl>(std::move(label), 1)));
}

std::unique_ptr<Queue> Queue::Concurrent(std::string label, int width) {
  return std::unique_ptr<Queue>(
      new Queue(std::make_unique<Impl>(std::move(label), width < 1 ? 1 : width)));
}

Queue::~Queue() {
  if (impl_->width == 0) return;  // the main queue lives as long as the process
  {
    std::lock_guard lock(impl_->late->mu);
    impl_->late->impl = nullptr;
  }
  // Items queued so far run before the stop; delayed items and source events
  // still waiting are dropped with the loop.
  impl_->guard.reset();
  boost::asio::post(impl_->io, [io = &impl_->io] { io->stop(); });
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    threads.swap(impl_->threads);
  }
  for (std::thread& t : threads) t.join();
}

const std::string& Queue::label() const { return impl_->label; }

void Queue::async(Work work) { impl_->post(std::move(work)); }

void Queue::asyncAfter(Clock::duration delay, Work work) {
  std::shared_ptr<boost::asio::steady_timer> timer;
  try {
    timer = std::make_shared<boost::asio::steady_timer>(impl_->io, delay);
  } catch (const boost::system::system_error&) {
    // No reactor and no descriptor to make one: wait on a thread instead.
    std::thread([late = impl_->late, delay, work = std::move(work)]() mutable {
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(late->mu);
      if (late->impl != nullptr) late->impl->post(std::move(work));
    }).detach();
    return;
  }
  timer->async_wait([impl = impl_.get(), timer,
                     work = std::move(work)](const boost::system::error_code& ec) mutable {
    if (ec) return;
    impl->post(std::move(work));
  });
}

void Queue::sync(Work work) {
  std::promise<void> done;
  impl_->post([&] {
    // The caller is let go whether or not the item throws.
    struct Release {
      std::promise<void>& done;
      ~Release() { done.set_value(); }
    } release{done};
    work();
  });
  done.get_future().wait();
}

void Queue::setFailureHandler(FailureHandler handler) {
  std::lock_guard lock(impl_->failureMu);
  impl_->onFailure = std::move(handler);
}

bool Queue::isCurrent() const { return impl_->current(); }

bool RunReportingFailure(const std::string& label, const Work& work) {
  std::string cause;
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    cause = "a task on thread " + label + " threw: " + e.what();
  } catch (...) {
    cause = "a task on thread " + label + " threw an unknown exception";
  }
  passToMain(cause);
  return false;
}

}  // namespace dispatch
