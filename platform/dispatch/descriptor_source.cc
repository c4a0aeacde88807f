/*
 * Turns the readiness of a descriptor into handler calls by means of one-shot Asio waits. resume()
 * posts the first wait to the strand; its completion runs ready(), which drains the descriptor,
 * calls the handler if drain reports an event, and waits again if asked to. Pending operations
 * share ownership of State, so it can outlive the DescriptorSource.
 */
#include "platform/dispatch/descriptor_source.h"

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>

#include "platform/dispatch/queue_impl.h"

namespace dispatch {

struct DescriptorSource::State : std::enable_shared_from_this<DescriptorSource::State> {
  State(Queue::Impl& q, int fd, std::function<Drained(int)> d)
      : queue(q),
        strand(boost::asio::make_strand(q.io)),
        descriptor(strand, fd),
        raw_fd(fd),
        drain(std::move(d)) {}

  Queue::Impl& queue;
  // A concurrent queue runs its loop on several threads: the strand keeps
  // the descriptor's operations one at a time.
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  boost::asio::posix::stream_descriptor descriptor;  // on the strand only
  const int raw_fd;
  const std::function<Drained(int)> drain;

  std::mutex mu;  // guards the fields below
  Work handler;
  bool resumed = false;
  bool cancelled = false;

  void wait() {
    descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                          [self = shared_from_this()](const boost::system::error_code& ec) {
                            if (ec) return;
                            self->ready();
                          });
  }

  void ready() {
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
    }
    // Makes the queue current for drain and the handler, which do not pass through
    // Queue::Impl::run.
    Queue::Impl::Scope scope(&queue);
    Drained d = drain(raw_fd);
    Work run;
    {
      std::lock_guard lock(mu);
      // Tested again because drain ran without the lock and a cancel may have come meanwhile.
      if (cancelled) return;
      // Taken under the lock but called after it, so a handler can call cancel() or
      // setEventHandler() without deadlocking on mu.
      if (d.event) run = d.again ? handler : std::move(handler);
    }
    if (run) run();
    // If the handler cancelled, the close is queued behind this call on the strand and ends the
    // new wait with an error.
    if (d.again) wait();
  }
};

DescriptorSource::DescriptorSource(Queue& queue, base::UniqueFd fd,
                                   std::function<Drained(int)> drain)
    : state_(std::make_shared<State>(queue.impl(), fd.Release(), std::move(drain))) {}

DescriptorSource::~DescriptorSource() { cancel(); }

void DescriptorSource::setEventHandler(Work handler) {
  std::lock_guard lock(state_->mu);
  state_->handler = std::move(handler);
}

void DescriptorSource::resume() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->resumed || state_->cancelled) return;
    state_->resumed = true;
  }
  boost::asio::post(state_->strand, [self = state_] { self->wait(); });
}

void DescriptorSource::cancel() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->handler = nullptr;
  }
  // Closing on the strand keeps raw_fd open while drain is reading it.
  boost::asio::post(state_->strand, [self = state_] {
    boost::system::error_code ignored;
    self->descriptor.close(ignored);
  });
}

}  // namespace dispatch
