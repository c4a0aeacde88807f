/*
 * Drives a real EventStream over a temporary folder: the test thread changes files with plain
 * system calls, while a Recorder gathers what the callback delivers on a serial queue and wakes
 * the waiting test. Stream setup and watch counts go through the queue with sync, as the stream's
 * threading rule asks. Waits search everything delivered so far, so a step that could match an
 * earlier event for the same path also compares event ids. The timing tests choose latencies far
 * from their sleeps and waits, so that a delivery can have only one cause.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files/files.h"
#include "platform/fsevents/event_stream.h"
#include "testing/temp_dir.h"

namespace fsevents {
namespace {

using namespace std::chrono_literals;

// The bound for a wait that should succeed. A wait ends at the first match, so only a failing one
// lasts the full 30 seconds.
constexpr auto kNever = 30s;
constexpr CreateFlags kFileEvents = kCreateFlagNoDefer | kCreateFlagFileEvents;

// A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
void WriteFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_TRUE(base::WriteAll(fd, text));
  close(fd);
}

// What a stream delivered, gathered from its queue.
class Recorder {
 public:
  // The callback keeps a pointer to this recorder, which must therefore outlive the stream. The
  // span does not own its events, so each batch is copied before the callback returns.
  Callback callback() {
    return [this](std::span<const Event> events) {
      std::lock_guard lock(mu_);
      deliveries_.emplace_back(events.begin(), events.end());
      changed_.notify_all();
    };
  }
  // Joins the batches in delivery order into a copy, which the test can inspect without the lock.
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    std::vector<Event> all;
    for (auto& d : deliveries_) all.insert(all.end(), d.begin(), d.end());
    return all;
  }
  std::size_t deliveries() {
    std::lock_guard lock(mu_);
    return deliveries_.size();
  }
  // Waits until some event matches.
  std::optional<Event> waitFor(const std::function<bool(const Event&)>& match,
                               std::chrono::milliseconds within = kNever) {
    std::unique_lock lock(mu_);
    std::optional<Event> found;
    // The predicate runs once before any waiting, so an event delivered earlier counts and a wait
    // of 0ms is a single look. It runs with mu_ held, so match must not call back into the
    // recorder. The oldest match is returned, or nullopt on timeout.
    changed_.wait_for(lock, within, [&] {
      for (auto& d : deliveries_) {
        for (auto& e : d) {
          if (match(e)) {
            found = e;
            return true;
          }
        }
      }
      return false;
    });
    return found;
  }
  std::optional<Event> waitFor(const std::string& path, EventFlags flags,
                               std::chrono::milliseconds within = kNever) {
    // Every bit asked for must be set, but others may be too: a creation folded with its write
    // still matches kItemCreated.
    return waitFor([&](const Event& e) { return e.path == path && (e.flags & flags) == flags; },
                   within);
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::vector<Event>> deliveries_;
};

class EventStreamTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Destroying the stream on its own queue means no callback is running at that moment. A test
    // may already have released the stream, hence the check.
    if (stream_) queue_->sync([&] { stream_.reset(); });
  }
  // Starts a stream over the folder on the test's queue.
  bool Start(std::chrono::milliseconds latency = 50ms, CreateFlags flags = kFileEvents,
             AddWatch addWatch = {}, std::vector<std::string> paths = {}) {
    if (paths.empty()) paths = {dir_.Path()};
    auto stream = EventStream::Create(recorder_.callback(), std::move(paths), latency, flags,
                                      std::move(addWatch));
    EXPECT_TRUE(stream) << stream.error().Text();
    if (!stream) return false;
    stream_ = std::move(*stream);
    bool started = false;
    // sync returns after the block has run, so started can be captured by reference and read
    // below. The queue has to be set before start().
    queue_->sync([&] {
      stream_->setDispatchQueue(*queue_);
      started = stream_->start();
    });
    return started;
  }
  std::size_t Watches() {
    std::size_t n = 0;
    queue_->sync([&] { n = stream_->watchCount(); });
    return n;
  }

  // Members are destroyed in reverse order, so the stream goes before the recorder its callback
  // points to, then the queue, then the folder.
  qmtest::TempDir dir_{"qm-fsevents-"};
  std::unique_ptr<dispatch::Queue> queue_ = dispatch::Queue::Serial("test.fsevents");
  Recorder recorder_;
  std::unique_ptr<EventStream> stream_;
};

TEST_F(EventStreamTest, NamesCreationWriteAttributeChangeRenamePairAndRemoval) {
  ASSERT_TRUE(Start());
  const std::string a = dir_.Join("a.txt"), b = dir_.Join("b.txt");
  // Each step waits for an event later than the step before.
  auto after = [&](std::uint64_t id, const std::string& path, EventFlags flags) {
    return recorder_.waitFor(
        [&](const Event& e) { return e.id > id && e.path == path && (e.flags & flags) == flags; });
  };
  WriteFile(a, "one");
  auto created = recorder_.waitFor(a, kItemCreated | kItemIsFile);
  ASSERT_TRUE(created);
  // The created file's own write may come in the same event or the next.
  std::this_thread::sleep_for(100ms);
  // The newest id so far: the second write must produce a higher one, so an event left from the
  // first write cannot satisfy the wait.
  const std::uint64_t seen = recorder_.events().back().id;
  WriteFile(a, "two");
  auto written = after(seen, a, kItemModified | kItemIsFile);
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->flags & (kItemCreated | kItemRemoved | kItemRenamed));
  ASSERT_EQ(chmod(a.c_str(), 0600), 0);
  ASSERT_TRUE(after(written->id, a, kItemInodeMetaMod));
  ASSERT_EQ(rename(a.c_str(), b.c_str()), 0);
  auto from = recorder_.waitFor(a, kItemRenamed);
  auto to = recorder_.waitFor(b, kItemRenamed);
  ASSERT_TRUE(from && to);
  // The old name's half is pushed before the new name's, hence the lower id checked below.
  EXPECT_NE(from->cookie, 0u);
  EXPECT_EQ(from->cookie, to->cookie) << "the two halves of one rename share its cookie";
  EXPECT_LT(from->id, to->id);
  ASSERT_EQ(unlink(b.c_str()), 0);
  ASSERT_TRUE(recorder_.waitFor(b, kItemRemoved | kItemIsFile));

  // Ids must rise strictly across batch boundaries as well as within a batch.
  std::vector<Event> all = recorder_.events();
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].id, all[i].id);
}

TEST_F(EventStreamTest, WatchesFoldersAsTheyAppearAndTheFilesMadeBeforeTheirWatch) {
  ASSERT_TRUE(Start());
  // A whole tree made at once: the deeper folders exist before the stream
  // learns of the top one.
  const std::string deep = dir_.Join("x/y/z");
  ASSERT_TRUE(base::MakeDirs(deep, 0755));
  WriteFile(deep + "/early.txt", "made at once");
  ASSERT_TRUE(recorder_.waitFor(deep + "/early.txt", kItemCreated | kItemIsFile));
  ASSERT_TRUE(recorder_.waitFor(deep, kItemCreated | kItemIsDir));
  // And later changes deep down are seen.
  WriteFile(deep + "/late.txt", "later");
  ASSERT_TRUE(recorder_.waitFor(deep + "/late.txt", kItemCreated));
  // The root, x, x/y and x/y/z. A folder met both in a listing and through its own creation record
  // counts once, because inotify returns the same descriptor for it.
  EXPECT_EQ(Watches(), 4u);
}

TEST_F(EventStreamTest, FollowsFoldersMovedInsideOutOfAndIntoTheTree) {
  qmtest::TempDir outside("qm-fsevents-out-");
  ASSERT_TRUE(base::MakeDirs(dir_.Join("old/sub"), 0755));
  ASSERT_TRUE(base::MakeDirs(outside.Join("in/sub"), 0755));
  ASSERT_TRUE(Start());
  ASSERT_EQ(Watches(), 3u);

  ASSERT_EQ(rename(dir_.Join("old").c_str(), dir_.Join("new").c_str()), 0);
  ASSERT_TRUE(recorder_.waitFor(dir_.Join("new"), kItemRenamed | kItemIsDir));
  // The contents of a moved folder are not reported as created, so the file is written only after
  // the rename has been seen and the new watch is in place.
  WriteFile(dir_.Join("new/sub/f"), "x");
  ASSERT_TRUE(recorder_.waitFor(dir_.Join("new/sub/f"), kItemCreated))
      << "a moved folder is watched under its new name";

  ASSERT_EQ(rename(outside.Join("in").c_str(), dir_.Join("in").c_str()), 0);
  ASSERT_TRUE(recorder_.waitFor(dir_.Join("in"), kItemRenamed | kItemIsDir));
  WriteFile(dir_.Join("in/sub/g"), "x");
  auto g = recorder_.waitFor(dir_.Join("in/sub/g"), kItemCreated);
  ASSERT_TRUE(g);

  ASSERT_EQ(rename(dir_.Join("new").c_str(), outside.Join("gone").c_str()), 0);
  ASSERT_TRUE(recorder_.waitFor([&](const Event& e) {
    // "new" already had a rename event when it got that name; the id bound picks the later one,
    // for the move out.
    return e.path == dir_.Join("new") && (e.flags & kItemRenamed) && e.id > g->id;
  }));
  EXPECT_EQ(Watches(), 3u) << "root, in, in/sub";
  WriteFile(outside.Join("gone/sub/h"), "x");
  // Written after h, so once the marker's event has arrived an event for h would have arrived too,
  // and a look without waiting is enough.
  WriteFile(dir_.Join("marker"), "x");
  ASSERT_TRUE(recorder_.waitFor(dir_.Join("marker"), kItemCreated));
  EXPECT_FALSE(recorder_.waitFor([](const Event& e) { return e.path.ends_with("/h"); }, 0ms))
      << "a folder moved out is no longer watched";
}

TEST_F(EventStreamTest, EventsWithinOneLatencyComeTogetherAndRunsForOnePathFold) {
  // Without the no-defer flag even the first event waits a latency.
  ASSERT_TRUE(Start(400ms, kCreateFlagFileEvents));
  const std::string a = dir_.Join("a"), b = dir_.Join("b");
  WriteFile(a, "1");
  WriteFile(a, "2");
  WriteFile(b, "1");
  ASSERT_TRUE(recorder_.waitFor(b, kItemCreated));
  std::vector<Event> all = recorder_.events();
  ASSERT_EQ(recorder_.deliveries(), 1u);
  // The creation and writes of a are consecutive and fold into one event; the change of path to b
  // starts the second.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].path, a);
  EXPECT_EQ(all[0].flags, kItemCreated | kItemModified | kItemIsFile);
  EXPECT_EQ(all[1].path, b);
}

TEST_F(EventStreamTest, ABurstPastWhatIsHeldIsDeliveredBeforeTheLatencyRunsOut) {
  const std::string a = dir_.Join("a"), b = dir_.Join("b");
  WriteFile(a, "");
  WriteFile(b, "");
  // With a latency of ten minutes and a wait of 30 seconds, only the burst itself can cause a
  // delivery in time.
  ASSERT_TRUE(Start(std::chrono::minutes(10), kCreateFlagFileEvents));
  // Makes 40,000 changes, well past the 16,000 or so held. The two files alternate because a run
  // for one path would fold into a single event.
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(chmod(a.c_str(), (i % 2) ? 0600 : 0644), 0);
    ASSERT_EQ(chmod(b.c_str(), (i % 2) ? 0600 : 0644), 0);
  }
  EXPECT_TRUE(recorder_.waitFor([](const Event&) { return true; }));
}

TEST_F(EventStreamTest, WithoutFileEventsTheFolderHoldingTheChangeIsNamed) {
  ASSERT_TRUE(base::MakeDirs(dir_.Join("sub"), 0755));
  ASSERT_TRUE(Start(50ms, kCreateFlagNoDefer));
  WriteFile(dir_.Join("sub/file"), "x");
  auto e = recorder_.waitFor([&](const Event& e) { return e.path == dir_.Join("sub"); });
  ASSERT_TRUE(e);
  // Without file events the event names only the folder and carries no item flags.
  EXPECT_EQ(e->flags, 0u);
}

TEST_F(EventStreamTest, NothingIsDeliveredAfterStop) {
  ASSERT_TRUE(Start(300ms, kCreateFlagFileEvents));
  WriteFile(dir_.Join("before-stop"), "x");
  // The write is read, but its delivery waits out the latency.
  std::this_thread::sleep_for(50ms);
  queue_->sync([&] { stream_->stop(); });
  WriteFile(dir_.Join("after-stop"), "x");
  // Twice the latency, so a delivery still pending at stop() would have shown itself by now.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(recorder_.deliveries(), 0u);
  EXPECT_EQ(Watches(), 0u);
}

TEST_F(EventStreamTest, CreateAndStartRefuseWhatCannotBeWatched) {
  auto none = EventStream::Create(recorder_.callback(), {}, 50ms, kFileEvents);
  EXPECT_FALSE(none);
  // Create accepts a missing path; it is start() that refuses, having found nothing to watch.
  EXPECT_FALSE(Start(50ms, kFileEvents, {}, {dir_.Join("missing")}));
  stream_.reset();
  // A missing path among others is left out.
  EXPECT_TRUE(Start(50ms, kFileEvents, {}, {dir_.Join("missing"), dir_.Path()}));
  queue_->sync([&] { EXPECT_FALSE(stream_->start()) << "a stream starts once"; });
}

TEST_F(EventStreamTest, AFolderPastTheWatchLimitIsReportedAndTheRestStillWatched) {
  ASSERT_TRUE(base::MakeDirs(dir_.Join("ok"), 0755));
  // The system's answer once its limit of watches is reached, for every
  // folder whose name starts with "full".
  AddWatch limited = [](int fd, const std::string& path, std::uint32_t mask) {
    if (path.substr(path.rfind('/') + 1).starts_with("full")) {
      // watchOne reads errno after the failure. ENOSPC is not one of the codes it passes over
      // silently, so the folder is reported as dropped.
      errno = ENOSPC;
      return -1;
    }
    return inotify_add_watch(fd, path.c_str(), mask);
  };
  ASSERT_TRUE(base::MakeDirs(dir_.Join("full-at-start"), 0755));
  // The root itself can be watched, so the stream starts even though one folder below it cannot.
  ASSERT_TRUE(Start(50ms, kFileEvents, limited));
  const EventFlags dropped = kEventFlagMustScanSubDirs | kEventFlagUserDropped;
  ASSERT_TRUE(recorder_.waitFor(dir_.Join("full-at-start"), dropped));
  ASSERT_TRUE(base::MakeDirs(dir_.Join("full-later"), 0755));
  ASSERT_TRUE(recorder_.waitFor(dir_.Join("full-later"), dropped));
  WriteFile(dir_.Join("ok/f"), "x");
  ASSERT_TRUE(recorder_.waitFor(dir_.Join("ok/f"), kItemCreated));
  stream_.reset();

  // When no path can be watched at all the stream does not start.
  EXPECT_FALSE(Start(50ms, kFileEvents, limited, {dir_.Join("full-at-start")}));
}

TEST_F(EventStreamTest, AnOverflowOfTheKernelQueueAsksForARescanAndWatchingGoesOn) {
  int queued = 16384;
  if (auto text = base::ReadFile("/proc/sys/fs/inotify/max_queued_events")) {
    queued = std::stoi(*text);
  }
  if (queued > 200000) GTEST_SKIP() << "the kernel queue holds " << queued << " events";
  const std::string a = dir_.Join("a"), b = dir_.Join("b");
  WriteFile(a, "");
  WriteFile(b, "");
  ASSERT_TRUE(Start());
  // The queue is held up while more changes are made than the kernel keeps
  // (two files in turn: the kernel folds repeats of the last event only).
  std::promise<void> release;
  // If an ASSERT ends the test early, destroying the promise also wakes the waiter, so the sync in
  // TearDown is not left hanging.
  std::shared_future<void> released = release.get_future().share();
  // Occupies the serial queue so that nothing reads the inotify descriptor and the kernel's queue
  // fills up.
  queue_->async([released] { released.wait(); });
  // For a limit of 16384 this is 8292 rounds of two changes, 16584 records, which is 200 too many.
  for (int i = 0; i < queued / 2 + 100; ++i) {
    ASSERT_EQ(chmod(a.c_str(), (i % 2) ? 0600 : 0644), 0);
    ASSERT_EQ(chmod(b.c_str(), (i % 2) ? 0600 : 0644), 0);
  }
  // A folder made while events were lost is watched after the rescan.
  ASSERT_TRUE(base::MakeDirs(dir_.Join("made-during-overflow"), 0755));
  release.set_value();
  ASSERT_TRUE(recorder_.waitFor(dir_.Path(), kEventFlagMustScanSubDirs | kEventFlagKernelDropped));
  // The folder's own creation record came after the queue was full, so its watch can only come
  // from the walk that follows the overflow.
  WriteFile(dir_.Join("made-during-overflow/f"), "x");
  ASSERT_TRUE(recorder_.waitFor(dir_.Join("made-during-overflow/f"), kItemCreated));
}

}  // namespace
}  // namespace fsevents
