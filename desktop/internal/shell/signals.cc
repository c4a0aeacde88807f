#include "desktop/internal/shell/signals.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <future>
#include <list>
#include <mutex>
#include <thread>

namespace qm::shell {
namespace {

std::string_view SignalName(int number) {
  switch (number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal";
  }
}

}  // namespace

// Asio keeps one process-wide handler per signal and restores the default
// action when the last set that listens for it goes away; each watcher is
// one such set, dropped when it fires.
struct SignalWatchers::Impl {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  // Touched only on the io task.
  std::list<boost::asio::signal_set> sets;
  std::jthread task;
};

SignalWatchers::SignalWatchers() : impl_(std::make_unique<Impl>()) {
  impl_->task = std::jthread([impl = impl_.get()] { impl->io.run(); });
}

SignalWatchers::~SignalWatchers() {
  boost::asio::post(impl_->io, [impl = impl_.get()] {
    impl->sets.clear();
    impl->work.reset();
  });
  impl_->task.join();
}

void SignalWatchers::Add(std::function<void(std::string_view)> fired) {
  std::promise<void> added;
  boost::asio::post(impl_->io, [impl = impl_.get(), fired = std::move(fired), &added]() mutable {
    auto& set = impl->sets.emplace_back(impl->io);
    boost::system::error_code ec;
    set.add(SIGTERM, ec);
    set.add(SIGINT, ec);
    auto it = std::prev(impl->sets.end());
    set.async_wait(
        [impl, it, fired = std::move(fired)](const boost::system::error_code& error, int number) {
          if (error) return;  // removed at shutdown
          // Drop this set first, so a further signal finds one watcher fewer.
          impl->sets.erase(it);
          fired(SignalName(number));
        });
    added.set_value();
  });
  // The watcher must be in place when Add returns, or a signal sent right
  // after would meet the default action.
  added.get_future().wait();
}

}  // namespace qm::shell
