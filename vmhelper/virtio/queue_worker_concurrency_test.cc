/*
 * Runs real worker threads to check how kicks are merged, how a worker ends from within its own
 * service call, and what happens when that call throws. Promises and futures order the steps
 * between the threads, and waits for a final result are bounded at ten seconds, so a lost kick
 * fails the test instead of hanging it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

#include "platform/dispatch/main_queue.h"
#include "vmhelper/virtio/queue_worker.h"

namespace vz {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

TEST(QueueWorkerTest, KicksBeforeTheWorkerWakesAreServedOnceInAscendingOrder) {
  std::mutex mu;
  std::vector<int> served;
  std::string name;
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> done;
  QueueWorker worker("virtio-test", [&](int q) {
    std::unique_lock lock(mu);
    served.push_back(q);
    // The first call reads the thread's name, then blocks until released, so that the kicks below
    // find the worker busy.
    if (served.size() == 1) {
      char buf[16] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      name = buf;
      lock.unlock();
      entered.set_value();
      released.wait();
    } else if (served.size() == 3) {
      done.set_value();
    }
  });
  worker.kick(7);
  // Waits until 7 has been taken from the pending set; otherwise the later kicks could join the
  // same pass and 7 would come last.
  entered.get_future().wait();
  // The worker is busy with 7: these accumulate.
  worker.kick(2);
  worker.kick(0);
  worker.kick(2);
  release.set_value();
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);  // nothing further may come
  std::lock_guard lock(mu);
  // 2 was kicked twice but is served once, and 0 goes before it although it was kicked later.
  EXPECT_THAT(served, ElementsAre(7, 0, 2));
  EXPECT_EQ(name, "virtio-test");
}

TEST(QueueWorkerTest, DestroyedFromItsOwnServiceCallEndsCleanly) {
  std::promise<void> done;
  // Held on the heap so the service call can delete the owner, and with it the worker, on the
  // worker's own thread.
  auto* holder = new std::unique_ptr<QueueWorker>();
  *holder = std::make_unique<QueueWorker>("virtio-test", [&, holder](int) {
    delete holder;  // the last owner lets go inside serve
    // Still valid after the delete: the running thread has its own share of the state that holds
    // this function.
    done.set_value();
  });
  (*holder)->kick(0);
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

// A throwing service call reaches the main queue's failure handler, which
// ends the machine in the helper, and the worker serves the next kick.
TEST(QueueWorkerTest, AThrowingServiceCallIsReportedAndTheWorkerGoesOn) {
  std::promise<std::string> failed;
  dispatch::MainQueue().setFailureHandler(
      [&](const std::string& cause) { failed.set_value(cause); });
  std::promise<void> servedAfter;
  QueueWorker worker("virtio-test", [&](int q) {
    if (q == 0) throw std::runtime_error("no thread could start");
    servedAfter.set_value();
  });
  worker.kick(0);
  auto cause = failed.get_future();
  ASSERT_EQ(cause.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(cause.get(), "a task on thread virtio-test threw: no thread could start");
  worker.kick(1);
  EXPECT_EQ(servedAfter.get_future().wait_for(10s), std::future_status::ready);
  // The handler refers to a local promise and the main queue outlives this test, so it must be
  // removed here.
  dispatch::MainQueue().setFailureHandler(nullptr);
}

}  // namespace
}  // namespace vz
