#include "vmhelper/virtio/queue_worker.h"

#include <pthread.h>

#include <vector>

#include "platform/dispatch/queue.h"

namespace vz {

QueueWorker::QueueWorker(std::string name, std::function<void(int)> serve)
    : state_(std::make_shared<State>()) {
  state_->serve = std::move(serve);
  thread_ = std::thread([state = state_, name] { run(state, name); });
}

QueueWorker::~QueueWorker() {
  {
    std::lock_guard guard(state_->mutex);
    state_->stopping = true;
  }
  state_->cond.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void QueueWorker::kick(int queue) {
  // Signalled under the mutex: once it is released the service call may
  // destroy this worker, so nothing of it may be touched afterwards.
  std::lock_guard guard(state_->mutex);
  state_->pending.insert(queue);
  state_->cond.notify_one();
}

void QueueWorker::run(const std::shared_ptr<State>& state, const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  for (;;) {
    std::set<int> taken;
    {
      std::unique_lock lock(state->mutex);
      state->cond.wait(lock, [&] { return !state->pending.empty() || state->stopping; });
      if (state->stopping) return;
      taken.swap(state->pending);
    }
    // A set iterates in ascending order.
    for (int queue : taken) {
      // A service call that throws fails the machine through the main
      // queue's handler; the worker stays for the kicks still to come.
      (void)dispatch::RunReportingFailure(name, [&] { state->serve(queue); });
      std::lock_guard guard(state->mutex);
      if (state->stopping) return;
    }
  }
}

}  // namespace vz
