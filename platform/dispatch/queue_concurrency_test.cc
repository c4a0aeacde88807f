/*
 * Exercises serial and concurrent queues, timer sources and failure reporting with real threads
 * and the steady clock. Results come back from queue threads through promises, atomics, state
 * under a mutex, or a closing sync, which on a serial queue returns only after the items already
 * queued have run. kNever bounds the waits for the awaited events, while the absence of further
 * timer calls is checked from a later delayed item on the same queue. Each test makes its own
 * queues, so the main queue's failure handler is the state shared between tests and has to be put
 * back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"
#include "testing/descriptor_shortage.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;

// A bound for waits that only a broken queue would reach.
constexpr auto kNever = 20s;

TEST(SerialQueueTest, RunsItemsInOrderOneAtATimeOnItsOwnThread) {
  auto q = Queue::Serial("test.serial");
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    q->async([&, i] {
      // fetch_add gives the count before the addition, so anything but 0 means another item was
      // still between its two counter updates.
      if (running.fetch_add(1) != 0) overlapped = true;
      // The vector has no lock: the push is sound only because the queue runs one item at a time.
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  std::thread::id worker;
  bool current = false;
  // This item queues behind the 200 others, so once sync returns they have all run and the plain
  // variables can be read on this thread.
  q->sync([&] {
    worker = std::this_thread::get_id();
    current = q->isCurrent();
  });
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_TRUE(current);
  EXPECT_FALSE(q->isCurrent());
  // Linux thread names hold 15 characters and a terminating null; the 11 of "test.serial" fit
  // uncut.
  char name[16] = {};
  q->sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  EXPECT_STREQ(name, "test.serial");
}

TEST(SerialQueueTest, DelayedItemRunsAfterItsDelayAndLaterThanImmediateOnes) {
  auto q = Queue::Serial("test.delay");
  std::promise<Clock::time_point> fired;
  std::vector<int> order;
  // Taken before the item is queued, so the measured time cannot come out shorter than the delay
  // itself.
  auto start = Clock::now();
  q->asyncAfter(50ms, [&] {
    order.push_back(2);
    fired.set_value(Clock::now());
  });
  // Queued second yet expected first: the result {1, 2} shows that the delay, not the order of the
  // calls, decides.
  q->async([&] { order.push_back(1); });
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(kNever), std::future_status::ready);
  EXPECT_GE(f.get() - start, 50ms);
  // The promise is set inside the delayed item; this waits until that item has returned before its
  // captured locals go away.
  q->sync([] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SerialQueueTest, DestructionRunsQueuedItemsAndDropsDelayedOnes) {
  std::atomic<int> ran{0};
  {
    auto q = Queue::Serial("test.end");
    for (int i = 0; i < 10; ++i) q->async([&] { ran++; });
    // If the delayed item ran, the total would be 110 instead of 10. The counter is declared
    // outside the block so that it outlives the queue, whose destructor still runs items.
    q->asyncAfter(1h, [&] { ran += 100; });
  }
  EXPECT_EQ(ran, 10);
}

TEST(ConcurrentQueueTest, RunsUpToWidthItemsAtOnceAndNoMore) {
  constexpr int kWidth = 3;
  auto q = Queue::Concurrent("test.pool", kWidth);
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0, done = 0;
  bool release = false;
  for (int i = 0; i < 9; ++i) {
    // Each item keeps its thread in the wait until release, so three items fill the width and six
    // stay queued. The wait gives up mu, which lets the next item in to count itself; a fourth
    // thread would raise peak to 4.
    q->async([&] {
      std::unique_lock lock(mu);
      peak = std::max(peak, ++running);
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      --running;
      ++done;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    // No item leaves before release is set, so with the width kept the count stays at 3 until this
    // thread sees it.
    ASSERT_TRUE(cv.wait_for(lock, kNever, [&] { return running == kWidth; }));
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, kNever, [&] { return done == 9; }));
  }
  // Read without the lock: done == 9 was seen under mu, after the last item's update of peak.
  EXPECT_EQ(peak, kWidth);
}

TEST(TimerSourceTest, OneShotFiresOnceOnItsQueue) {
  auto q = Queue::Serial("test.timer");
  TimerSource timer(*q);
  std::promise<bool> fired;
  std::atomic<int> calls{0};
  timer.setEventHandler([&] {
    // A promise can be set only once and throws on a second try; with this guard an extra call
    // shows up in the count instead.
    if (calls++ == 0) fired.set_value(q->isCurrent());
  });
  // With no interval, fire() clears the schedule before it calls the handler, so the arm() that
  // follows finds nothing to wait for.
  timer.schedule(Clock::now() + 10ms, std::nullopt, 5ms);
  EXPECT_EQ(timer.leeway(), 5ms);
  timer.resume();
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(kNever), std::future_status::ready);
  EXPECT_TRUE(f.get());
  // A later item after a wait longer than the deadline shows no second call.
  std::promise<void> later;
  q->asyncAfter(50ms, [&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_EQ(calls, 1);
}

TEST(TimerSourceTest, RepeatsUntilCancelledAndNeverFiresBeforeResume) {
  auto q = Queue::Serial("test.repeat");
  TimerSource timer(*q);
  std::atomic<int> calls{0};
  std::promise<void> third;
  timer.setEventHandler([&] {
    if (++calls == 3) {
      // Cancelling from inside the handler works because fire() runs a copy of it with the state's
      // lock released. The arm() after the handler then sees the cancelled flag and starts no new
      // wait.
      timer.cancel();  // on the queue: nothing fires after this
      third.set_value();
    }
  });
  // The deadline is already due, but before resume() the schedule is only recorded and nothing is
  // armed.
  timer.schedule(Clock::now(), 5ms);
  q->sync([] {});
  q->asyncAfter(30ms, [] {});
  q->sync([] {});
  EXPECT_EQ(calls, 0) << "fired before resume";
  timer.resume();
  ASSERT_EQ(third.get_future().wait_for(kNever), std::future_status::ready);
  std::promise<void> later;
  // 40 ms would hold about eight more intervals of 5 ms, so a count still at 3 shows that the
  // repeats ended.
  q->asyncAfter(40ms, [&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_EQ(calls, 3);
}

TEST(TimerSourceTest, RescheduleReplacesTheEarlierDeadline) {
  auto q = Queue::Serial("test.resched");
  TimerSource timer(*q);
  std::promise<Clock::time_point> fired;
  std::atomic<int> calls{0};
  timer.setEventHandler([&] {
    if (calls++ == 0) fired.set_value(Clock::now());
  });
  auto start = Clock::now();
  timer.schedule(start + 1h);
  timer.resume();
  // Raises the generation and re-arms the timer. Were the one-hour deadline still in force, the 20
  // s wait below would run out.
  timer.schedule(start + 20ms);
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(kNever), std::future_status::ready);
  EXPECT_GE(f.get() - start, 20ms);
}

}  // namespace
}  // namespace dispatch

namespace dispatch {
namespace {

TEST(QueueTest, DelayedWorkAndTimersRunWhileTheProcessIsOutOfDescriptors) {
  if (!qmtest::kDescriptorShortageTestable) GTEST_SKIP() << qmtest::kNoShortageUnderSanitizers;
  // A queue made before the shortage, whose first timer comes during it.
  auto before = Queue::Serial("test.before");
  std::promise<void> delayed, fired, late;
  {
    qmtest::DescriptorShortage out;
    before->asyncAfter(1ms, [&] { delayed.set_value(); });
    TimerSource timer(*before);
    timer.setEventHandler([&] { fired.set_value(); });
    timer.schedule(Clock::now() + 1ms);
    timer.resume();
    // Both waits stay inside the block, so the work comes due while the shortage object still
    // exists.
    EXPECT_EQ(delayed.get_future().wait_for(kNever), std::future_status::ready);
    EXPECT_EQ(fired.get_future().wait_for(kNever), std::future_status::ready);
    // A queue made during it still takes work, delayed work included.
    auto during = Queue::Serial("test.during");
    int ran = 0;
    during->sync([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    during->asyncAfter(1ms, [&] { late.set_value(); });
    EXPECT_EQ(late.get_future().wait_for(kNever), std::future_status::ready);
  }
}

}  // namespace
}  // namespace dispatch

namespace dispatch {
namespace {

// An item that throws is reported with the queue's label and the exception's
// text, and the queue goes on: a sync caller is let go, later items run.
TEST(QueueFailureTest, AThrowingItemIsReportedAndTheQueueGoesOn) {
  struct Case {
    std::string label;
    bool ownHandler;  // else the main queue's handler hears of it
  } cases[] = {{"test.own", true}, {"test.passed", false}};
  for (const auto& c : cases) {
    auto q = Queue::Serial(c.label);
    std::mutex mu;
    std::vector<std::string> causes;
    // Runs on the queue's thread while the vector belongs to the test's thread, hence the lock.
    auto record = [&](const std::string& cause) {
      std::lock_guard lock(mu);
      causes.push_back(cause);
    };
    if (c.ownHandler) {
      q->setFailureHandler(record);
    } else {
      MainQueue().setFailureHandler(record);
    }
    // A standard exception adds its what() text to the report; the int thrown next has none and is
    // reported as unknown.
    q->async([] { throw std::runtime_error("no thread could start"); });
    q->sync([] { throw 7; });
    bool ran = false;
    // A failure is reported right after its item, before the next one starts, so when this third
    // item has run both causes are recorded.
    q->sync([&] { ran = true; });
    EXPECT_TRUE(ran) << c.label;
    std::lock_guard lock(mu);
    EXPECT_EQ(causes, (std::vector<std::string>{
                          "a task on queue " + c.label + " threw: no thread could start",
                          "a task on queue " + c.label + " threw an unknown exception"}))
        << c.label;
    // The handler refers to this round's mutex and vector, so it must be gone from the main queue
    // before they are destroyed.
    MainQueue().setFailureHandler(nullptr);
  }
}

}  // namespace
}  // namespace dispatch
