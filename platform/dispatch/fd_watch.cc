/*
 * Runs a callback when a descriptor is readable, with at most one wait outstanding. resume() posts
 * the first wait to the strand, ready() runs the callback there and waits again while it returns
 * true, and cancel() clears the callback and posts the close. Pending operations share ownership
 * of State, so it can outlive the FdWatch.
 */
#include "platform/dispatch/fd_watch.h"

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>

#include "platform/dispatch/queue_impl.h"

namespace dispatch {

struct FdWatch::State : std::enable_shared_from_this<FdWatch::State> {
  State(Queue::Impl& q, int fd, std::function<bool(int)> cb)
      : queue(q),
        strand(boost::asio::make_strand(q.io)),
        descriptor(strand, fd),
        raw_fd(fd),
        on_readable(std::move(cb)) {}

  Queue::Impl& queue;
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  boost::asio::posix::stream_descriptor descriptor;  // on the strand only
  const int raw_fd;

  std::mutex mu;
  std::function<bool(int)> on_readable;  // reset by cancel
  bool resumed = false;
  bool cancelled = false;

  void wait() {
    descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                          [self = shared_from_this()](const boost::system::error_code& ec) {
                            // Closing the descriptor completes a pending wait with an error, which
                            // ends the chain and releases self.
                            if (ec) return;
                            self->ready();
                          });
  }

  void ready() {
    std::function<bool(int)> cb;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      // The copy keeps the callable alive if cancel() resets on_readable during the call, and lets
      // the callback itself call cancel() with mu free.
      cb = on_readable;
    }
    bool again;
    {
      Queue::Impl::Scope scope(&queue);
      again = cb(raw_fd);
    }
    if (again) wait();
  }
};

FdWatch::FdWatch(Queue& queue, base::UniqueFd fd, std::function<bool(int)> onReadable)
    : state_(std::make_shared<State>(queue.impl(), fd.Release(), std::move(onReadable))) {}

FdWatch::~FdWatch() { cancel(); }

void FdWatch::resume() {
  {
    std::lock_guard lock(state_->mu);
    // A second resume would start a second chain of waits.
    if (state_->resumed || state_->cancelled) return;
    state_->resumed = true;
  }
  boost::asio::post(state_->strand, [self = state_] { self->wait(); });
}

void FdWatch::cancel() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->on_readable = nullptr;
  }
  boost::asio::post(state_->strand, [self = state_] {
    boost::system::error_code ignored;
    self->descriptor.close(ignored);
  });
}

// The number stays the same after cancel(), even once the descriptor is closed.
int FdWatch::fd() const { return state_->raw_fd; }

}  // namespace dispatch
