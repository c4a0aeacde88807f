#include "base/task_group.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace base {

// Shared with the task threads, which are detached: the last of them may
// still be leaving when the group itself is gone.
struct TaskGroup::Shared {
  mutable std::mutex mu;
  std::condition_variable idle;
  bool closed = false;
  std::size_t running = 0;
};

TaskGroup::TaskGroup() : shared_(std::make_shared<Shared>()) {}

TaskGroup::~TaskGroup() {
  Close();
  Wait();
}

bool TaskGroup::Go(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) return false;
    ++shared_->running;
  }
  std::thread([shared = shared_, task = std::move(task)]() mutable {
    task();
    task = nullptr;  // release captures before reporting the task finished
    std::lock_guard lock(shared->mu);
    if (--shared->running == 0) shared->idle.notify_all();
  }).detach();
  return true;
}

void TaskGroup::Close() {
  std::lock_guard lock(shared_->mu);
  shared_->closed = true;
}

bool TaskGroup::Closed() const {
  std::lock_guard lock(shared_->mu);
  return shared_->closed;
}

void TaskGroup::Wait() {
  std::unique_lock lock(shared_->mu);
  shared_->idle.wait(lock, [&] { return shared_->running == 0; });
}

std::size_t TaskGroup::Running() const {
  std::lock_guard lock(shared_->mu);
  return shared_->running;
}

}  // namespace base
