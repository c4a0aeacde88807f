// The thread that serves a device's notified queues. vCPU threads kick it
// without waiting; the worker takes every pending index at once and serves
// each once, lowest first, so a burst of notifications costs one pass.
//
//   worker_ = std::make_unique<QueueWorker>("virtio-rng", [weak](int q) {
//     if (auto self = weak.lock()) self->serve(q);
//   });
//   worker_->kick(0);   // from notify, on a vCPU thread
//
// The service function runs on the worker thread only; what it throws goes
// to the main queue's failure handler (dispatch::RunReportingFailure).
// Destroying the worker stops its thread after the pass in progress;
// destroyed from its own thread (the last reference to the device dropped
// inside serve), the thread ends on its own once that call returns.
//
// Thread-safety: kick may be called from any thread.
#ifndef VMHELPER_VIRTIO_QUEUE_WORKER_H_
#define VMHELPER_VIRTIO_QUEUE_WORKER_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vz {

class QueueWorker {
 public:
  QueueWorker(std::string name, std::function<void(int)> serve);
  ~QueueWorker();
  QueueWorker(const QueueWorker&) = delete;
  QueueWorker& operator=(const QueueWorker&) = delete;

  void kick(int queue);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cond;
    std::set<int> pending;  // guarded by mutex
    bool stopping = false;  // guarded by mutex
    std::function<void(int)> serve;
  };
  static void run(const std::shared_ptr<State>& state, const std::string& name);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace vz

#endif  // VMHELPER_VIRTIO_QUEUE_WORKER_H_
