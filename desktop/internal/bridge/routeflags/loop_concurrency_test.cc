#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/task_group.h"
#include "desktop/internal/bridge/routeflags/documents.h"
#include "desktop/internal/bridge/routeflags/loop.h"
#include "internal/cli/localapi/objects.h"
#include "internal/featureflag/parse_time.h"
#include "testing/fake_clock.h"

namespace qm::routeflags {
namespace {

using namespace std::chrono_literals;

// A flag document setting the Terminals and Files routes, with an optional
// scheduled change of Terminals.
std::string FlagDoc(bool terminals, bool files, std::string_view terminalsOnAt = "") {
  std::string changes;
  if (!terminalsOnAt.empty()) {
    changes = R"(, "changes": [{"at": ")" + std::string(terminalsOnAt) +
              R"(", "default": true, "rules": []}])";
  }
  return std::string(R"({"schema": 1, "flags": {"desktop.terminals-route": {"now": {"default": )") +
         (terminals ? "true" : "false") + R"(, "rules": []})" + changes +
         R"(}, "desktop.files-route": {"now": {"default": )" + (files ? "true" : "false") +
         R"(, "rules": []}}}})";
}

constexpr char kAbsent[] = R"({"kind":"Status","reason":"FlagDocumentAbsent"})";

// What one control plane answers; with hold set, answers wait for Release.
struct Script {
  int status = 200;
  std::string body{};
  std::chrono::nanoseconds serverAhead{0};
  bool fail = false;
  bool hold = false;
};

class LoopTest : public ::testing::Test {
 protected:
  ~LoopTest() override {
    cancel_();
    Release();
    tasks_.Wait();
  }

  void SetOrigins(std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    origins_ = std::move(names);
  }
  void SetIdentity(const std::string& origin, std::string identity) {
    std::lock_guard lock(mu_);
    identities_[origin] = std::move(identity);
  }
  void SetScript(const std::string& origin, Script s) {
    std::lock_guard lock(mu_);
    scripts_[origin] = std::move(s);
  }
  void Release() {
    std::lock_guard lock(mu_);
    for (auto& [name, s] : scripts_) s.hold = false;
    cv_.notify_all();
  }

  void Start() {
    Config config;
    config.Context = ctx_;
    config.Start = start_.first;
    config.Wake = wake_;
    config.Identity = [this](const std::string& name) {
      std::lock_guard lock(mu_);
      auto it = identities_.find(name);
      return it != identities_.end() ? it->second : "url-of-" + name;
    };
    config.Spawn = [this](std::function<void()> fn) { return tasks_.Go(std::move(fn)); };
    config.Origins = [this] {
      std::lock_guard lock(mu_);
      return origins_;
    };
    config.Exchange = [this](const base::Context& ctx, const localapi::Request& req,
                             std::string_view) { return Answer(ctx, req); };
    config.Clock = Clocks{
        .Now = clock_.NowFunc(), .Monotonic = clock_.MonotonicFunc(), .After = clock_.AfterFunc()};
    config.Refresh = refresh_;
    config.Facts = {
        .Client = "desktop", .Version = "1.0.0", .OS = "linux", .InOrg = "", .InNamespace = ""};
    config.Publish = [this](const Routes& r) {
      std::lock_guard lock(mu_);
      published_.push_back(r);
      cv_.notify_all();
    };
    ASSERT_TRUE(tasks_.Go([config] { Loop(config); }));
    start_.second();
  }

  base::Expected<apiread::Answer> Answer(const base::Context& ctx, const localapi::Request& req) {
    std::unique_lock lock(mu_);
    std::string origin;
    for (const auto& [name, s] : scripts_) {
      if (localapi::FlagDocument(name).Target == req.Target) origin = name;
    }
    ++reads_[origin];
    cv_.notify_all();
    cv_.wait(lock, [&] { return !scripts_[origin].hold || ctx.Done(); });
    const Script& s = scripts_[origin];
    if (s.fail) return base::Fail("connection refused");
    apiread::Answer a;
    a.Status = s.status;
    a.Body = s.body;
    auto serverNow =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.Now()) + s.serverAhead;
    a.Header.Add(std::string(kTimeHeader), featureflag::FormatTime(serverNow));
    return a;
  }

  // Waits (bounded, so that a fault fails instead of hanging) for pred to
  // hold under the fixture's lock.
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(); });
  }
  bool WaitPublished(std::size_t n) {
    return WaitFor([&] { return published_.size() >= n; });
  }
  bool WaitReads(const std::string& origin, int n) {
    return WaitFor([&] { return reads_[origin] >= n; });
  }
  // Waits until the loop has armed n timers, i.e. is waiting for them.
  bool WaitTimers(std::size_t n) {
    for (int i = 0; i < 20000; ++i) {
      if (clock_.PendingTimers() == n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  Routes Last() {
    std::lock_guard lock(mu_);
    return published_.back();
  }
  std::size_t PublishedCount() {
    std::lock_guard lock(mu_);
    return published_.size();
  }
  int Reads(const std::string& origin) {
    std::lock_guard lock(mu_);
    return reads_[origin];
  }

  qmtest::FakeClock clock_;
  std::shared_ptr<WakeSignal> wake_ = std::make_shared<WakeSignal>();
  std::pair<base::Context, base::CancelFunc> start_ = base::WithCancel(base::Context());
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> origins_;
  std::map<std::string, std::string> identities_;
  std::chrono::nanoseconds refresh_{0};
  std::map<std::string, Script> scripts_;
  std::map<std::string, int> reads_;
  std::vector<Routes> published_;
  base::TaskGroup tasks_;

 public:
  LoopTest() { std::tie(ctx_, cancel_) = base::WithCancel(base::Context()); }
};

TEST_F(LoopTest, NobodySignedInReadsTheEmptyOrigin) {
  SetScript("", {.body = FlagDoc(false, true)});
  Start();
  ASSERT_TRUE(WaitPublished(1));
  EXPECT_EQ(Last(), (Routes{.Terminals = false, .Files = true}));
  EXPECT_EQ(Reads(""), 1);
}

TEST_F(LoopTest, ControlPlanesJoinAndLeaveTheMerge) {
  SetOrigins({"a"});
  SetScript("a", {.body = FlagDoc(false, false)});
  SetScript("b", {.status = 404, .body = R"({"kind":"Status","reason":"FlagDocumentAbsent"})"});
  Start();
  ASSERT_TRUE(WaitPublished(1));
  EXPECT_EQ(Last(), Routes{});

  // b counts with the built-in defaults, which show Terminals and Files.
  SetOrigins({"a", "b"});
  wake_->Notify();
  ASSERT_TRUE(WaitPublished(2));
  EXPECT_EQ(Last(), (Routes{.Terminals = true, .Files = true}));
  EXPECT_TRUE(WaitReads("a", 2));  // a full read of both
  EXPECT_TRUE(WaitReads("b", 1));

  // Signing out of b drops its decision in the same pass, before any read.
  SetScript("a", {.body = FlagDoc(false, false), .hold = true});
  SetOrigins({"a"});
  wake_->Notify();
  ASSERT_TRUE(WaitPublished(3));
  EXPECT_EQ(Last(), Routes{});
}

TEST_F(LoopTest, AbsentDocumentIsRetriedEverySecondForAMinuteAndAtEveryWake) {
  // No refresh within the test: every read below is a retry or a wake's.
  refresh_ = 1h;
  SetScript("", {.status = 404, .body = kAbsent});
  Start();
  ASSERT_TRUE(WaitPublished(1));
  EXPECT_EQ(Last(), (Routes{.Terminals = true, .Files = true}));
  // One read a second until a minute after the control plane became active.
  for (int second = 1; second < 60; ++second) {
    ASSERT_TRUE(WaitTimers(2)) << "no retry armed after the read at " << second - 1 << " s";
    clock_.Advance(1s);
    ASSERT_TRUE(WaitReads("", second + 1)) << second;
  }
  // The read at 59 s was the window's last: whenever its answer is taken
  // in, the next retry would fall at the window's end, so none is armed.
  clock_.Advance(1s);
  clock_.Advance(1s);
  EXPECT_EQ(Reads(""), 60);

  // A wake reads it again, window or not. One that comes while the last
  // read is still being taken in starts nothing by itself, so the status
  // poll's next wake is the one that counts.
  bool read = false;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       !read && std::chrono::steady_clock::now() < end;) {
    wake_->Notify();
    read = WaitFor([&] { return reads_[""] >= 61; }, 200ms);
  }
  EXPECT_TRUE(read) << "no wake read the control plane after its retry window";
  EXPECT_EQ(PublishedCount(), 1u);
}

TEST_F(LoopTest, NewUserOnTheSameControlPlaneStartsOver) {
  SetOrigins({"a"});
  SetIdentity("a", "https://a/ada");
  SetScript("a", {.body = FlagDoc(false, false)});
  Start();
  ASSERT_TRUE(WaitPublished(1));
  EXPECT_EQ(Last(), Routes{});
  ASSERT_TRUE(WaitTimers(1));  // it has a document: no retry

  // Another user signs in to a: its document and decision go at once, and
  // it is read like a control plane seen for the first time.
  SetScript("a", {.status = 404, .body = kAbsent});
  SetIdentity("a", "https://a/bob");
  wake_->Notify();
  ASSERT_TRUE(WaitPublished(2));
  EXPECT_EQ(Last(), (Routes{.Terminals = true, .Files = true}));
  ASSERT_TRUE(WaitReads("a", 2));
  ASSERT_TRUE(WaitTimers(2)) << "no retry window for the new user";
  clock_.Advance(1s);
  ASSERT_TRUE(WaitReads("a", 3));
}

TEST_F(LoopTest, FailedReadKeepsTheEarlierDocument) {
  SetScript("", {.body = FlagDoc(false, false)});
  Start();
  ASSERT_TRUE(WaitPublished(1));
  SetScript("", {.fail = true});
  ASSERT_TRUE(WaitTimers(1));  // refresh only: the control plane has a document
  clock_.Advance(30s);
  ASSERT_TRUE(WaitReads("", 2));
  ASSERT_TRUE(WaitTimers(1));
  EXPECT_EQ(PublishedCount(), 1u);
  EXPECT_EQ(Last(), Routes{});
}

TEST_F(LoopTest, ScheduledChangeFollowsTheControlPlaneClock) {
  // The control plane's clock runs 2 s ahead, so a change stamped 10 s from
  // this computer's now is due here in 8 s.
  const auto localNow = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.Now());
  SetScript("", {.body = FlagDoc(false, false, featureflag::FormatTime(localNow + 10s)),
                 .serverAhead = 2s});
  Start();
  ASSERT_TRUE(WaitPublished(1));
  EXPECT_FALSE(Last().Terminals);
  ASSERT_TRUE(WaitTimers(2));  // refresh and change
  clock_.Advance(7s);
  ASSERT_TRUE(WaitTimers(2));
  EXPECT_EQ(PublishedCount(), 1u);
  clock_.Advance(1s);
  ASSERT_TRUE(WaitPublished(2));
  EXPECT_TRUE(Last().Terminals);
}

TEST_F(LoopTest, WallClockJumpMakesDocumentsSuspectUntilReRead) {
  // Terminals turn on 10 s from now by both clocks, which agree.
  const auto localNow = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.Now());
  SetScript("", {.body = FlagDoc(false, true, featureflag::FormatTime(localNow + 10s))});
  Start();
  ASSERT_TRUE(WaitPublished(1));
  ASSERT_TRUE(WaitTimers(2));  // refresh and change

  // This computer's clock is set back 5 s; the control plane's is not, so
  // it now runs 5 s ahead. Until the re-read answers, the old offset is not
  // trusted: no change is scheduled and the routes stay.
  clock_.JumpWall(-5s);
  SetScript("", {.body = FlagDoc(false, true, featureflag::FormatTime(localNow + 10s)),
                 .serverAhead = 5s,
                 .hold = true});
  wake_->Notify();
  ASSERT_TRUE(WaitReads("", 2));
  ASSERT_TRUE(WaitTimers(1)) << "a change was scheduled on a suspect offset";
  EXPECT_EQ(PublishedCount(), 1u);

  // With the new offset the change is still due 10 s after it was planned,
  // by the clock that did not jump.
  Release();
  ASSERT_TRUE(WaitTimers(2));
  clock_.Advance(9s);
  ASSERT_TRUE(WaitTimers(2));
  EXPECT_EQ(PublishedCount(), 1u);
  clock_.Advance(1s);
  ASSERT_TRUE(WaitPublished(2));
  EXPECT_EQ(Last(), (Routes{.Terminals = true, .Files = true}));
}

TEST_F(LoopTest, AnswerFromAnOlderGenerationIsDroppedAndReadAgain) {
  SetOrigins({"a"});
  SetScript("a", {.body = FlagDoc(true, true), .hold = true});
  SetScript("b", {.body = FlagDoc(false, false)});
  Start();
  ASSERT_TRUE(WaitReads("a", 1));
  SetOrigins({"b"});
  wake_->Notify();
  // The change of control planes publishes b's zero document (defaults).
  ASSERT_TRUE(WaitPublished(1));
  Release();
  ASSERT_TRUE(WaitReads("b", 1));
  ASSERT_TRUE(WaitPublished(2));
  EXPECT_EQ(Last(), Routes{});  // a's late answer never counted
}

}  // namespace
}  // namespace qm::routeflags
