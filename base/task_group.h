// A group of tasks, each on its own thread, that can be waited for.
//
// Once closed the group refuses new tasks, which is how a shutting-down owner
// stops background work from starting behind its back:
//
//   base::TaskGroup tasks;
//   if (!tasks.Go([&] { Refresh(ctx); })) return;  // closing
//   ...
//   tasks.Close();
//   tasks.Wait();
//
// Thread-safety: every method may be called from any thread, including from
// tasks of the group (but a task must not Wait() for its own group).
#ifndef BASE_TASK_GROUP_H_
#define BASE_TASK_GROUP_H_

#include <cstddef>
#include <functional>
#include <memory>

namespace base {

class TaskGroup {
 public:
  TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Closes the group and waits for its tasks.
  ~TaskGroup();

  // Starts task on a new thread; false (and nothing started) once closed.
  bool Go(std::function<void()> task);
  // Refuses further tasks; running ones go on.
  void Close();
  bool Closed() const;
  // Blocks until every started task has returned.
  void Wait();
  // Tasks started and not yet returned.
  std::size_t Running() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace base

#endif  // BASE_TASK_GROUP_H_
