#include "platform/dispatch/timer_source.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>

#include "platform/dispatch/queue_impl.h"

namespace dispatch {

struct TimerSource::State : std::enable_shared_from_this<TimerSource::State> {
  explicit State(Queue::Impl& q)
      : queue(q), strand(boost::asio::make_strand(q.io)), timer(strand) {}

  Queue::Impl& queue;
  // A concurrent queue runs its loop on several threads: the strand keeps
  // the timer's operations one at a time.
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  boost::asio::steady_timer timer;  // touched on the strand only

  std::mutex mu;  // guards the fields below
  Work handler;
  Clock::time_point deadline;
  std::optional<Clock::duration> repeating;
  Clock::duration leeway{};
  bool scheduled = false;
  bool resumed = false;
  bool cancelled = false;
  std::uint64_t generation = 0;  // bumped by every schedule, so old waits end quietly

  // Arms the asio timer for the current schedule (on the queue's loop).
  void arm() {
    std::uint64_t gen;
    Clock::time_point when;
    {
      std::lock_guard lock(mu);
      if (cancelled || !resumed || !scheduled) return;
      gen = generation;
      when = deadline;
    }
    timer.expires_at(when);
    timer.async_wait([self = shared_from_this(), gen](const boost::system::error_code& ec) {
      if (ec) return;
      self->fire(gen);
    });
  }

  void fire(std::uint64_t gen) {
    Work run;
    {
      std::lock_guard lock(mu);
      if (cancelled || gen != generation) return;
      run = handler;
      if (repeating) {
        deadline += *repeating;
      } else {
        scheduled = false;
      }
    }
    if (run) {
      Queue::Impl::Scope scope(&queue);
      run();
    }
    arm();
  }

  // Re-arms on the loop; the asio timer is never touched off it.
  void rearm() {
    boost::asio::post(strand, [self = shared_from_this()] {
      self->timer.cancel();
      self->arm();
    });
  }
};

TimerSource::TimerSource(Queue& queue) : state_(std::make_shared<State>(queue.impl())) {}

TimerSource::~TimerSource() { cancel(); }

void TimerSource::setEventHandler(Work handler) {
  std::lock_guard lock(state_->mu);
  state_->handler = std::move(handler);
}

void TimerSource::schedule(Clock::time_point deadline, std::optional<Clock::duration> repeating,
                           Clock::duration leeway) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->deadline = deadline;
    state_->repeating = repeating;
    state_->leeway = leeway;
    state_->scheduled = true;
    ++state_->generation;
    if (!state_->resumed) return;
  }
  state_->rearm();
}

void TimerSource::resume() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled || state_->resumed) return;
    state_->resumed = true;
  }
  state_->rearm();
}

void TimerSource::cancel() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->handler = nullptr;
  }
  boost::asio::post(state_->strand, [self = state_] { self->timer.cancel(); });
}

Clock::duration TimerSource::leeway() const {
  std::lock_guard lock(state_->mu);
  return state_->leeway;
}

}  // namespace dispatch
