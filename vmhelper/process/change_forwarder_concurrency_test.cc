/*
 * Runs the forwarder against a change agent on the simulated machine. Tests feed made-up events
 * through Note() or start the real stream on a temporary folder, then compare the batches the
 * agent took with what they expect and look at helper.log. The agent publishes a batch only after
 * its stream has ended, which is what lets Batch(n) mark the end of a step. Make() copies
 * settings_, so a test changes them before that call. Forwarder state is read through OnQueue(),
 * as its fields belong to that queue.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "base/files/files.h"
#include "testing/temp_dir.h"
#include "vmhelper/common/real_path.h"
#include "vmhelper/process/change_forwarder.h"
#include "vmhelper/process/machine_test_util.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
using fsevents::kItemCreated;
using fsevents::kItemInodeMetaMod;
using fsevents::kItemModified;
using fsevents::kItemRemoved;
using fsevents::kItemRenamed;

constexpr std::uint32_t kPort = 9000;

void WriteFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_TRUE(base::WriteAll(fd, text));
  close(fd);
}

// The change agent in the guest: takes one batch per stream, up to its empty
// line, answers what `answer` says for its lines and ends the stream.
struct Agent {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> batches;  // guarded by mu
  // Guarded by mu.
  std::function<std::string(const std::vector<std::string>& lines)> answer =
      [](const std::vector<std::string>&) { return std::string(); };
  std::chrono::milliseconds holdOpen{0};  // after answering

  static void Serve(const std::shared_ptr<Agent>& agent, base::UniqueFd fd) {
    std::string got;
    char buf[65536];
    // The empty line closes a batch, so the text ends in two line feeds. If the stream ends
    // earlier, what came so far is still recorded, and a comparison shows the torn batch.
    while (!got.ends_with("\n\n")) {
      ssize_t n = read(fd.get(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines;
    // The loop stops at the empty line, where the next line feed sits at the start position
    // itself: "s\ta\n\n" gives the one line "s\ta".
    for (std::size_t at = 0, end; (end = got.find('\n', at)) != std::string::npos && end > at;
         at = end + 1) {
      lines.push_back(got.substr(at, end - at));
    }
    std::string reply;
    std::chrono::milliseconds hold;
    {
      // The reply and the hold are taken under one lock so that both stem from the same Answer()
      // call. The answer function runs with mu held, so it must not call Batch(), Batches() or
      // Answer().
      std::lock_guard lock(agent->mu);
      reply = agent->answer(lines);
      hold = agent->holdOpen;
    }
    (void)base::WriteAll(fd.get(), reply);
    // The hold is slept through without the lock, so a test can still count batches or set the
    // next answer meanwhile.
    std::this_thread::sleep_for(hold);
    // The batch counts as taken once the host has read the answer and let
    // the stream go: what it remembered of the answer is in place by then.
    shutdown(fd.get(), SHUT_WR);
    while (read(fd.get(), buf, sizeof buf) > 0) {
    }
    std::lock_guard lock(agent->mu);
    agent->batches.push_back(got);
    agent->changed.notify_all();
  }
};

class ChangeForwarderTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Paths are matched against the shares' prefixes as text, so the tests build theirs from the
    // resolved folder, in case the temporary one is reached through a link.
    host_ = realPath(hostDir_.Path());
    for (const char* d : {"share/nested", "share/private", "ro", "other"}) {
      ASSERT_TRUE(base::MakeDirs(hostDir_.Join(d), 0755));
    }
    guest_->serve(kPort,
                  [agent = agent_](base::UniqueFd fd) { Agent::Serve(agent, std::move(fd)); });
    // The 20 ms gap keeps the tests quick, and the 300 ms retry delay lies far enough above it for
    // a test to tell the two apart. The share "n" lies inside "s", so one file can give two lines.
    settings_ = ChangeSettings{
        .port = kPort,
        .mounts = {{.tag = "s", .path = Host("share"), .guestPath = "/s"},
                   {.tag = "n", .path = Host("share/nested"), .guestPath = "/n"},
                   {.tag = "r", .path = Host("ro"), .guestPath = "/r", .readOnly = true}},
        .skip = {Host("share/private")},
        .main = main_.get(),
        .machine = [this]() -> GuestMachine& { return machine(); },
        .vmState = [this] { return state_; },
        .latency = std::chrono::duration<double>(0.05),
        .minGap = 20ms,
        .connectTimeout = 5s,
        .retryDelay = 300ms,
        .answerTimeout = 1.0,
    };
  }
  void TearDown() override {
    // The forwarder goes before the machine and the main queue, which its settings point to and
    // its destructor may wait for.
    forwarder_.reset();
    MachineTest::TearDown();
  }
  std::string Host(const std::string& name) const { return host_ + "/" + name; }
  void Make() { forwarder_ = std::make_unique<ChangeForwarder>(settings_); }
  // Returns after f has run, so f may capture locals by reference. Calling it from the forwarder's
  // own queue would deadlock.
  void OnQueue(const std::function<void(ChangeForwarder&)>& f) {
    forwarder_->queue().sync([&] { f(*forwarder_); });
  }
  // All events are noted in one item on the queue with a single flush at the end, so they land in
  // one batch, as long as they stay within its bounds.
  void Note(const std::vector<std::pair<std::string, fsevents::EventFlags>>& events) {
    OnQueue([&](ChangeForwarder& f) {
      for (const auto& [path, flags] : events) f.note(path, flags);
      f.scheduleFlush();
    });
  }
  // The n-th batch the agent took (from 1), once it has.
  std::string Batch(std::size_t n) {
    std::unique_lock lock(agent_->mu);
    // A time-out comes back as text instead of failing here: the caller's comparison then shows
    // which batch was missing, and linesUpToMarker() can recognise it and stop.
    if (!agent_->changed.wait_for(lock, kNever, [&] { return agent_->batches.size() >= n; })) {
      return "(no batch " + std::to_string(n) + ")";
    }
    return agent_->batches[n - 1];
  }
  std::size_t Batches() {
    std::lock_guard lock(agent_->mu);
    return agent_->batches.size();
  }
  void Answer(std::function<std::string(const std::vector<std::string>&)> answer,
              std::chrono::milliseconds holdOpen = 0ms) {
    std::lock_guard lock(agent_->mu);
    agent_->answer = std::move(answer);
    agent_->holdOpen = holdOpen;
  }
  // Changed on the main queue because the forwarder calls vmState there; the sync makes the new
  // word hold for whatever batch asks next.
  void SetState(const std::string& word) {
    main_->sync([&] { state_ = word; });
  }
  std::string Log() { return vm_.Read("helper.log"); }

  qmtest::TempDir hostDir_{"qm-changes-host-"};
  std::string host_;
  std::shared_ptr<Agent> agent_ = std::make_shared<Agent>();
  std::string state_ = "running";  // on the main queue
  ChangeSettings settings_;
  std::unique_ptr<ChangeForwarder> forwarder_;
};

TEST_F(ChangeForwarderTest, EventsBecomeExactBatchesOfTheirSharesLines) {
  StartMachine();
  Make();
  // The read-only share is missing from the roots, while the nested one is listed beside its
  // parent.
  ASSERT_EQ(forwarder_->roots(), (std::vector<std::string>{Host("share"), Host("share/nested")}));
  const fsevents::EventFlags file = fsevents::kItemIsFile;
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, fsevents::EventFlags>> events;
    std::string batch;  // empty: nothing is sent
  } cases[] = {
      {"a created file", {{Host("share/a.txt"), kItemCreated | file}}, "s\ta.txt\n\n"},
      {"two events for one file, one line",
       {{Host("share/d/b"), kItemModified | file}, {Host("share/d/b"), kItemModified | file}},
       "s\td/b\n\n"},
      {"a rename names both sides",
       {{Host("share/old"), kItemRenamed | file}, {Host("share/new"), kItemRenamed | file}},
       "s\told\ns\tnew\n\n"},
      {"nested shares give one line each",
       {{Host("share/nested/x"), kItemCreated | kItemModified | file}},
       "s\tnested/x\nn\tx\n\n"},
      {"the share folder itself", {{Host("share"), kItemModified}}, ""},
      {"the share folder with its slash", {{Host("share/"), kItemModified}}, ""},
      {"a removal alone", {{Host("share/a.txt"), kItemRemoved | file}}, ""},
      {"an attribute change alone", {{Host("share/a.txt"), kItemInodeMetaMod | file}}, ""},
      {"a removal that follows a creation",
       {{Host("share/tmp"), kItemCreated | kItemRemoved | file}},
       "s\ttmp\n\n"},
      {"a path with a line feed", {{Host("share/a\nb"), kItemCreated | file}}, ""},
      {"a skipped folder", {{Host("share/private/key"), kItemCreated | file}}, ""},
      {"the skipped folder itself", {{Host("share/private"), kItemCreated}}, ""},
      {"a read-only share", {{Host("ro/f"), kItemCreated | file}}, ""},
      {"a sibling whose name starts like the share",
       {{host_ + "/share2/f", kItemCreated | file}},
       ""},
      {"outside every share", {{Host("other/f"), kItemCreated | file}}, ""},
      {"a tab and UTF-8 in the name",
       {{Host("share/caf\xc3\xa9\tx"), kItemCreated | file}},
       "s\tcaf\xc3\xa9\tx\n\n"},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Note(c.events);
    if (c.batch.empty()) {
      // An empty pending() would also fit a line that was flushed at once. Such a batch would show
      // up in the next Batch() comparison or in the count after the loop.
      OnQueue([](ChangeForwarder& f) { EXPECT_TRUE(f.pending().empty()); });
      continue;
    }
    EXPECT_EQ(Batch(++sent), c.batch);
  }
  EXPECT_EQ(Batches(), sent);
  EXPECT_FALSE(Contains(Log(), "changes: ")) << Log();
}

TEST_F(ChangeForwarderTest, DropsPastTheBoundsAndSkippedEventsAreLoggedBeforeTheNextBatch) {
  StartMachine();
  Make();
  std::vector<std::pair<std::string, fsevents::EventFlags>> events;
  events.push_back({Host("share"), fsevents::kEventFlagMustScanSubDirs});
  // This makes 4098 creations against a bound of 4096: f0 to f4095 are kept, and the last two are
  // the dropped paths the log must count. The names are short, so the bound on bytes is not
  // reached.
  for (std::size_t i = 0; i < kChangesMaxLines + 2; ++i) {
    events.push_back({Host("share/f" + std::to_string(i)), kItemCreated});
  }
  // The creation flag is there to show that a skip flag wins: the event adds to the skipped count,
  // making it 2, and gives no line.
  events.push_back({Host("share"), fsevents::kEventFlagMustScanSubDirs |
                                       fsevents::kEventFlagKernelDropped | kItemCreated});
  Note(events);
  std::string first = Batch(1);
  // 4096 lines with a line feed each and the closing empty line make 4097.
  EXPECT_EQ(CountOf(first, "\n"), static_cast<int>(kChangesMaxLines) + 1);
  EXPECT_TRUE(first.ends_with("s\tf4095\n\n"));
  // The second batch goes out with both counts back at zero, so it must not log the drop line
  // again.
  Note({{Host("share/late"), kItemCreated}});
  EXPECT_EQ(Batch(2), "s\tlate\n\n");
  std::string log = Log();
  EXPECT_EQ(CountOf(log,
                    " changes: dropped 2 paths over a batch's bound and skipped 2 events "
                    "FSEvents could not name\n"),
            1)
      << log;
  EXPECT_EQ(CountOf(log, "changes: dropped"), 1) << "counts are forgotten once logged";
}

TEST_F(ChangeForwarderTest, TheGuestsRaiseIsNotSentBackUnlessTheFileChangedSince) {
  StartMachine();
  Make();
  const std::string f = Host("share/f"), g = Host("share/g");
  WriteFile(f, "one");
  WriteFile(g, "one");
  // The agent raises every line but one that is not in the batch.
  Answer([](const std::vector<std::string>& lines) {
    // The answer opens with a line the batch does not hold and ends with a piece that lacks its
    // line feed. Neither may be remembered, which leaves f and g as the two raised files.
    std::string reply = "s\tnot-in-the-batch\n";
    for (const std::string& l : lines) reply += l + "\n";
    return reply + "s\tpartial";
  });
  Note({{f, kItemModified}, {g, kItemModified}});
  ASSERT_EQ(Batch(1), "s\tf\ns\tg\n\n");
  // sent() runs after the answer was read.
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"), [&](const std::string&) {
    std::size_t n = 0;
    OnQueue([&](ChangeForwarder& fw) { n = fw.raisedCount(); });
    return n == 2;
  }));
  OnQueue([&](ChangeForwarder& fw) {
    EXPECT_EQ(fw.raisedFile(f), changedFile(f));
    EXPECT_EQ(fw.raisedFile(Host("share/not-in-the-batch")), std::nullopt);
  });

  // The echo: same inode, size and time.
  Note({{f, kItemModified}, {g, kItemModified}});
  OnQueue([](ChangeForwarder& fw) { EXPECT_TRUE(fw.pending().empty()); });

  // The host changes f after the raise; g is gone.
  WriteFile(f, "longer now");
  ASSERT_EQ(unlink(g.c_str()), 0);
  // f no longer matches its record and is sent as a change of the host. g cannot be looked up any
  // more, so its record is dropped and no line is sent, although the event says modified.
  Note({{f, kItemModified}, {g, kItemModified}});
  EXPECT_EQ(Batch(2), "s\tf\n\n");
  OnQueue([&](ChangeForwarder& fw) { EXPECT_EQ(fw.raisedFile(g), std::nullopt); });
}

TEST_F(ChangeForwarderTest, FailedBatchesAreLostLoggedOnceAndSpacedByTheRetryDelay) {
  StartMachine();
  SetState("starting");
  int attempts = 0;  // on the main queue: each batch asks for the state once
  // Replaced before Make(), which copies the settings. The callback refers to the local counter,
  // hence the explicit reset of the forwarder further down.
  settings_.vmState = [this, &attempts] {
    ++attempts;
    return state_;
  };
  Make();
  // A new line every 20 ms for a second: without the retry delay (300 ms
  // here) each would start a batch of its own after the 20 ms gap.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; std::chrono::steady_clock::now() - start < 1s; ++i) {
    Note({{Host("share/f" + std::to_string(i)), kItemCreated}});
    std::this_thread::sleep_for(20ms);
  }
  int tried = 0;
  // The counter is read and the state changed in one item on the main queue, so no attempt can
  // slip in between and go uncounted.
  main_->sync([&] {
    tried = attempts;
    state_ = "running";
  });
  EXPECT_GE(tried, 1);
  // Attempts fall at about 0, 300, 600 and 900 ms, which makes four within the second; five leaves
  // room for one more at the edge.
  EXPECT_LE(tried, 5) << "one batch at once, then at most one a retry delay";
  Note({{Host("share/last"), kItemCreated}});
  std::string batch = Batch(1);
  // Lines noted since the last failed attempt may still be pending and share this batch, so only
  // its end is fixed.
  EXPECT_TRUE(batch.ends_with("s\tlast\n\n")) << batch;
  // f0 was noted first and went out at once, in the batch that failed.
  EXPECT_FALSE(Contains(batch, "s\tf0\n")) << "a failed batch's lines are not queued again";
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"),
                          [](const std::string& log) { return Contains(log, " again\n"); }));
  forwarder_.reset();  // before attempts goes
  std::string log = Log();
  EXPECT_EQ(CountOf(log,
                    " changes: the guest did not take a batch on vsock port 9000 (the VM is "
                    "starting); dropping batches until it does\n"),
            1)
      << log;
  EXPECT_EQ(CountOf(log, " changes: the guest takes batches on vsock port 9000 again\n"), 1) << log;
}

TEST_F(ChangeForwarderTest, AGuestThatRefusesTheConnectFailsTheBatchWithTheReason) {
  StartMachine();
  settings_.port = 9001;  // nothing serves it
  Make();
  Note({{Host("share/a"), kItemCreated}});
  // The match stops after the port in the reason, so the wording of the connect's error is left
  // open.
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"), [](const std::string& log) {
    return Contains(log,
                    "changes: the guest did not take a batch on vsock port 9001 (vsock port "
                    "9001: ");
  }));
}

TEST_F(ChangeForwarderTest, ALateAnswerIsLoggedOnceYetTheBatchCountsAsDelivered) {
  StartMachine();
  Make();
  const std::string f = Host("share/f");
  WriteFile(f, "x");
  // The agent names the line, then keeps the stream open past the budget.
  Answer([](const std::vector<std::string>& lines) { return lines[0] + "\n"; }, 2500ms);
  // The host gives up on the answer after its budget of 1 s, while the agent holds the stream
  // until 2.5 s. The batch has then been written in full and only its answer is late.
  Note({{f, kItemCreated}});
  ASSERT_EQ(Batch(1), "s\tf\n\n");
  // The second answer is late as well, but answerLate_ is already set, so the log must still hold
  // one line.
  Note({{Host("share/g"), kItemCreated}});
  ASSERT_EQ(Batch(2), "s\tg\n\n");
  // An empty answer counts as finished once the stream ends, and this is what brings the "in time
  // again" line.
  Answer([](const std::vector<std::string>&) { return std::string(); });
  Note({{Host("share/h"), kItemCreated}});
  ASSERT_EQ(Batch(3), "s\th\n\n");
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"),
                          [](const std::string& log) { return Contains(log, "in time again"); }));
  std::string log = Log();
  EXPECT_EQ(CountOf(log,
                    " changes: the guest did not finish naming the paths it raised (no end "
                    "within 1 s); the echo of each is sent to it once more\n"),
            1)
      << log;
  EXPECT_EQ(CountOf(log, " changes: the guest names the paths it raised in time again\n"), 1);
  EXPECT_FALSE(Contains(log, "did not take")) << log;
  // What was named before the time ran out is remembered.
  OnQueue([&](ChangeForwarder& fw) { EXPECT_EQ(fw.raisedFile(f), changedFile(f)); });
}

TEST_F(ChangeForwarderTest, TheRaisedPathsAreTrimmedToTheNewestThreeQuarters) {
  Make();
  std::unordered_set<std::string> batch;
  // One file more than the bound, 4097 in all, so that the last remember() tips the map over it.
  // The files have to exist, because remember() ignores a path it cannot look up.
  for (std::size_t i = 0; i <= kChangesMaxRaised; ++i) {
    std::string name = "r" + std::to_string(i);
    WriteFile(Host("share/" + name), "");
    batch.insert("s\t" + name);
  }
  OnQueue([&](ChangeForwarder& fw) {
    for (std::size_t i = 0; i < kChangesMaxRaised; ++i) {
      fw.remember("s\tr" + std::to_string(i), batch);
    }
    EXPECT_EQ(fw.raisedCount(), kChangesMaxRaised);
    // Neither this line nor the next is in the batch, so both return before they take a number,
    // and the numbering stays at r0 = 1 up to r4095 = 4096.
    fw.remember("s\tnot-in-batch", batch);
    fw.remember("x\tr1", batch);  // no such tag
    EXPECT_EQ(fw.raisedCount(), kChangesMaxRaised);
    // r4096 gets number 4097 and starts the trim. The cut is the sorted entry 1024, number 1025,
    // which belongs to r1024: r0 to r1024 go, 1025 files, and 3072 remain.
    fw.remember("s\tr4096", batch);
    EXPECT_EQ(fw.raisedCount(), 3072u);
    EXPECT_FALSE(fw.raisedFile(Host("share/r1024")));
    EXPECT_TRUE(fw.raisedFile(Host("share/r1025")));
    EXPECT_TRUE(fw.raisedFile(Host("share/r4096")));
  });
}

// The real stream on a temporary folder, to an agent on the simulated
// machine that raises each change by writing the file again.
TEST_F(ChangeForwarderTest, RealChangesReachTheGuestAndItsRaisesDoNotComeBack) {
  StartMachine();
  Make();
  Answer([this](const std::vector<std::string>& lines) {
    std::string reply;
    for (const std::string& l : lines) {
      // A file in the nested share arrives under both tags. Raising it through the "s" line is
      // enough, since the forwarder keys its records by the full path.
      if (!l.starts_with("s\t")) continue;
      std::string path = Host("share/" + l.substr(2));
      struct stat st {};
      // Folders are left alone and not named in the reply, so they are not remembered.
      if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // Writing the file again makes a real event on the host's side. The line is added to the
      // reply only after the close, so the host records the file as the raise left it.
      int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0 || !base::WriteAll(fd, "raised in the guest")) continue;
      close(fd);
      reply += l + "\n";
    }
    return reply;
  });
  forwarder_->start();
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"), [](const std::string& log) {
    return Contains(log,
                    " changes: watching 2 writable shares; changed paths go to guest vsock "
                    "port 9000\n");
  }));
  // The lines of the batches up to the one that names a marker written
  // after the step: a file's creation and its write may come apart.
  std::size_t n = 0;
  int marker = 0;
  auto linesUpToMarker = [&]() {
    const std::string name = "m" + std::to_string(++marker);
    // Moved in whole: one event, so its line cannot come twice.
    WriteFile(Host("other/" + name), "marker");
    // The source folder is outside every share, so only the new name gives a line.
    EXPECT_EQ(rename(Host("other/" + name).c_str(), Host("share/" + name).c_str()), 0);
    std::set<std::string> lines;
    // A step's lines may be spread over several batches, so they are gathered until the marker
    // appears. The agent rewrites the markers too: if such an echo were sent back, an old marker
    // would turn up in a later step's set and fail its comparison.
    while (!lines.contains("s\t" + name)) {
      std::string batch = Batch(++n);
      if (batch.starts_with("(no batch")) return std::set<std::string>{batch};
      for (std::size_t at = 0, end; (end = batch.find('\n', at)) != std::string::npos && end > at;
           at = end + 1) {
        lines.insert(batch.substr(at, end - at));
      }
    }
    return lines;
  };
  using Lines = std::set<std::string>;

  ASSERT_TRUE(base::MakeDirs(Host("share/dir"), 0755));
  EXPECT_EQ(linesUpToMarker(), (Lines{"s\tdir", "s\tm1"}));
  WriteFile(Host("share/dir/file"), "written on the host");
  EXPECT_EQ(linesUpToMarker(), (Lines{"s\tdir/file", "s\tm2"}));
  ASSERT_EQ(rename(Host("share/dir/file").c_str(), Host("share/renamed").c_str()), 0);
  EXPECT_EQ(linesUpToMarker(), (Lines{"s\tdir/file", "s\trenamed", "s\tm3"}));
  // The removal alone is no change to forward, and the raises of the steps
  // before came back as the host's own changes without being sent again.
  ASSERT_EQ(unlink(Host("share/renamed").c_str()), 0);
  EXPECT_EQ(linesUpToMarker(), (Lines{"s\tm4"}));
  WriteFile(Host("share/nested/deep"), "x");
  EXPECT_EQ(linesUpToMarker(), (Lines{"s\tnested/deep", "n\tdeep", "s\tm5"}));

  forwarder_->stop();
  WriteFile(Host("share/after-stop"), "x");
  // Far longer than the 50 ms latency and the 20 ms gap together, so a change still being watched
  // would have become a batch by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Batches(), n);
}

TEST_F(ChangeForwarderTest, AnOverflowOfTheKernelQueueIsSurvivedAndLoggedOnce) {
  // Used when the limit cannot be read.
  int queued = 16384;
  if (auto text = base::ReadFile("/proc/sys/fs/inotify/max_queued_events")) {
    queued = std::stoi(*text);
  }
  // The test has to make more events than the kernel queue holds, so a very large limit would take
  // too long.
  if (queued > 200000) GTEST_SKIP() << "the kernel queue holds " << queued << " events";
  StartMachine();
  Make();
  const std::string a = Host("share/a"), b = Host("share/b");
  WriteFile(a, "");
  WriteFile(b, "");
  forwarder_->start();
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"),
                          [](const std::string& log) { return Contains(log, "watching 2"); }));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks the forwarder's queue, where the stream delivers, so that the events pile up in the
  // kernel until release is set.
  forwarder_->queue().async([released] { released.wait(); });
  // Two changes a round: a limit of 16384 gives 8292 rounds and 16584 changes, 200 over it. Going
  // back and forth between two files matters because inotify merges an event equal to the one just
  // before it. Attribute changes alone are not forwarded, so no line becomes pending.
  for (int i = 0; i < queued / 2 + 100; ++i) {
    ASSERT_EQ(chmod(a.c_str(), (i % 2) ? 0600 : 0644), 0);
    ASSERT_EQ(chmod(b.c_str(), (i % 2) ? 0600 : 0644), 0);
  }
  release.set_value();
  // A change made before the queue is drained would be lost with the rest.
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"), [&](const std::string&) {
    // Skipped events do not start a flush by themselves, so the count stays readable at 2 until a
    // line sends a batch and resets it.
    std::size_t skipped = 0;
    OnQueue([&](ChangeForwarder& fw) { skipped = fw.skipped(); });
    return skipped == 2;
  }));
  WriteFile(Host("share/after"), "x");
  std::string got = Batch(1);
  EXPECT_TRUE(Contains(got, "s\tafter\n")) << got << Log();
  // A second change shows that forwarding goes on after the overflow, and that the counts are not
  // logged again with the next batch.
  WriteFile(Host("share/later"), "x");
  EXPECT_TRUE(Contains(Batch(2), "s\tlater\n"));
  std::string log = Log();
  // One overflow event per watched root.
  EXPECT_EQ(CountOf(log,
                    " changes: dropped 0 paths over a batch's bound and skipped 2 events "
                    "FSEvents could not name\n"),
            1)
      << log;
}

TEST_F(ChangeForwarderTest, AStreamThatCannotStartIsLoggedAndForwardsNothing) {
  StartMachine();
  Make();
  // Removed after Make() has worked out the roots, so the stream is asked to watch folders that no
  // longer exist.
  qmtest::RemoveTree(Host("share"));
  forwarder_->start();
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"), [](const std::string& log) {
    return Contains(log,
                    " changes: could not start the FSEvents stream; the guest will not hear "
                    "of the Mac's changes\n");
  }));
  EXPECT_FALSE(Contains(Log(), "watching")) << Log();
}

}  // namespace
}  // namespace vz::test
