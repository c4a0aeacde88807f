/*
 * Checks that kicks made while a service call is running are merged by number and served lowest
 * first, and that a worker can be destroyed from inside its own callback. Promises carry the
 * progress between the threads, and the final waits stop after 10 s so that a hang fails the test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <vector>

#include "vmhelper/queue_worker.h"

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
    // The first call blocks until the test has made its other kicks; the third means that 7, 0 and
    // 2 have come.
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
  entered.get_future().wait();
  // The worker is busy with 7: these accumulate.
  worker.kick(2);
  worker.kick(0);
  // This repeats a number still waiting, so 2, 0, 2 must give just two calls, 0 then 2.
  worker.kick(2);
  release.set_value();
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);  // nothing further may come
  std::lock_guard lock(mu);
  EXPECT_THAT(served, ElementsAre(7, 0, 2));
  EXPECT_EQ(name, "virtio-test");
}

TEST(QueueWorkerTest, DestroyedFromItsOwnServiceCallEndsCleanly) {
  std::promise<void> done;
  auto* holder = new std::unique_ptr<QueueWorker>();
  *holder = std::make_unique<QueueWorker>("virtio-test", [&, holder](int) {
    delete holder;  // the last owner lets go inside serve
    done.set_value();
  });
  (*holder)->kick(0);
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace vz
