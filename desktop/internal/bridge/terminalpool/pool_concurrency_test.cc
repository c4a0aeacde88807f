// The attach pool over in-memory attach children, the App's spawn in small
// and a fake clock: sharing, flow control, ends and the keep-warm windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/terminalpool/pool_test_util.h"
#include "desktop/internal/bridge/terminalpool/terminalpool.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace qm::terminalpool {
namespace {

using namespace std::chrono_literals;
using qmtest::ScriptedProcess;
using ::testing::ElementsAre;
namespace ar = attachrecord;

const TerminalKey kS1{"team", "s1"};
const TerminalKey kS2{"team", "s2"};
const TerminalKey kN1{"team", "n1"};
const TerminalKey kN2{"team", "n2"};

ar::Record Rec(ar::Kind kind, std::uint64_t client, std::string payload = {}) {
  return {.Kind = kind, .Client = client, .Payload = std::move(payload)};
}

std::string ReadAll(Client& c) {
  std::string got;
  std::array<char, 4096> buf;
  for (;;) {
    auto n = c.Read(buf);
    if (!n) return got;
    got.append(buf.data(), *n);
  }
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { MakePool(); }
  void TearDown() override {
    pool_->Stop();
    host_.Close();
  }
  void MakePool() {
    pool_ = New(ctx_, starter_.Func(), host_.Spawn(), 0ns, 0ns,
                {.Now = clock_.NowFunc(), .After = clock_.AfterFunc(),
                 .StartFenced = starter_.Fenced()});
  }
  std::shared_ptr<Client> Open(const TerminalKey& key) {
    auto c = pool_->Open(key);
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    return c ? *c : nullptr;
  }
  bool Keep(const TerminalKey& shown, std::vector<Neighbor> n = {}) {
    std::lock_guard lock(host_.appMu);
    return pool_->Keep(shown, n);
  }
  // Waits until the writers have armed n timers, then moves the clock. A
  // writer keeps its timer while its deadline stands, so the count only
  // grows until the clock moves; it is judged by the reading that ended the
  // wait.
  void AdvanceOnceArmed(std::size_t n, std::chrono::nanoseconds d) {
    const auto giveUp = std::chrono::steady_clock::now() + qmtest::kPoolPatience;
    std::size_t armed = 0;
    while ((armed = clock_.PendingTimers()) < n && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(armed, n);
    clock_.Advance(d);
  }

  base::Context ctx_;
  qmtest::FakeClock clock_;
  qmtest::ScriptedStarter starter_;
  qmtest::TaskHost host_;
  std::unique_ptr<Pool> pool_;
  // Pools replaced within a test: their ended attachments' tasks may still
  // run until the task host closes.
  std::vector<std::unique_ptr<Pool>> retired_;
  qmtest::LogCapture log_;
};

TEST_F(PoolTest, PanesOfOneSessionShareOneChild) {
  auto a = Open(kS1);
  auto b = Open(kS1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(starter_.Count(), 1u);
  auto proc = starter_.At(0);
  EXPECT_THAT(proc->WaitSent(2), ElementsAre(Rec(ar::Open, 1), Rec(ar::Open, 2)));

  // A fenced open joins neither the unfenced attach nor another fence.
  auto f1 = pool_->OpenFenced(kS1, {.UID = "u1", .Origin = "", .WorkstationUID = ""});
  auto f2 = pool_->OpenFenced(kS1, {.UID = "u2", .Origin = "", .WorkstationUID = ""});
  auto f1b = pool_->OpenFenced(kS1, {.UID = "u1", .Origin = "", .WorkstationUID = ""});
  ASSERT_TRUE(f1 && f2 && f1b);
  EXPECT_EQ(starter_.Count(), 3u);
  EXPECT_THAT(starter_.At(1)->WaitSent(2), ElementsAre(Rec(ar::Open, 1), Rec(ar::Open, 2)));
}

TEST_F(PoolTest, WritesAreCutIntoRecords) {
  auto c = Open(kS1);
  auto proc = starter_.At(0);
  ASSERT_TRUE(c->Write(std::string(65537, 'x')).has_value());
  ASSERT_TRUE(c->Write("").has_value());
  ASSERT_TRUE(c->Write("y").has_value());
  auto sent = proc->WaitSent(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].Payload.size(), 65536u);
  EXPECT_EQ(sent[2].Payload, "x");
  EXPECT_EQ(sent[3], Rec(ar::Data, 1, "y"));
}

TEST_F(PoolTest, EndsOfOneClientAndOfTheChild) {
  auto a = Open(kS1);
  auto b = Open(kS1);
  auto c = Open(kS1);
  auto proc = starter_.At(0);
  proc->Emit(Rec(ar::Data, 1, "before "));
  proc->Emit(Rec(ar::End, 1, std::string("\x01", 1) + "no such pane"));
  proc->Emit(Rec(ar::End, 2, std::string("\x00", 1)));
  proc->Emit(Rec(ar::Data, 3, "still here"));

  EXPECT_EQ(ReadAll(*a), "before ");
  const Result aEnd = a->Wait();
  EXPECT_EQ(aEnd.ExitCode, 1);
  EXPECT_EQ(aEnd.Stderr, "no such pane");
  EXPECT_EQ(b->Wait().ExitCode, 0);
  EXPECT_FALSE(a->Write("x").has_value());

  std::array<char, 64> buf;
  auto n = c->Read(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf.data(), *n), "still here");
  ASSERT_TRUE(c->Write("more").has_value());
  ASSERT_EQ(proc->WaitSent(4).back(), Rec(ar::Data, 3, "more"));

  // The child ends by itself: the rest end with its Result, output first.
  proc->Emit(Rec(ar::Data, 3, "last words"));
  Result exit;
  exit.ExitCode = 3;
  exit.Stderr = "terminal attach s1: connect refused\n";
  proc->Exit(exit);
  EXPECT_EQ(ReadAll(*c), "last words");
  EXPECT_EQ(c->Wait().Stderr, exit.Stderr);
  EXPECT_TRUE(base::Is(c->Write("x").error(), errEnded));
  EXPECT_TRUE(log_.WaitFor(
      "terminal attach: the attach of session team/s1 ended (exit 3, lost): connect refused",
      qmtest::kPoolPatience));
  // A new pane of the session starts a new child.
  auto d = Open(kS1);
  EXPECT_EQ(starter_.Count(), 2u);
}

TEST_F(PoolTest, OnePaneThatDoesNotReadHoldsBackTheSession) {
  auto slow = Open(kS1);
  auto other = Open(kS1);
  auto proc = starter_.At(0);
  const std::string chunk(ar::MaxPayload, 'z');
  const std::size_t fill = receiveBytes / chunk.size();
  for (std::size_t i = 0; i <= fill; ++i) proc->Emit(Rec(ar::Data, 1, chunk));
  proc->Emit(Rec(ar::Data, 2, "for the other pane"));
  // The record past 1 MiB is taken and waits for room; the other pane's
  // record after it cannot be read from the child.
  ASSERT_TRUE(proc->WaitTaken(fill + 1));
  EXPECT_EQ(proc->Pending(), 1u);

  slow->Close();
  std::array<char, 64> buf;
  auto n = other->Read(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf.data(), *n), "for the other pane");
}

TEST_F(PoolTest, WritersWaitForRoomInTheQueue) {
  auto c = Open(kS1);
  auto proc = starter_.At(0);
  ASSERT_TRUE(proc->WaitSent(1).size() == 1u);
  proc->StallSends();
  // The child takes nothing more: the queue fills, then the child's end
  // breaks the writer that waits for room.
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; i < 64; ++i) {
      if (!c->Write(std::string(ar::MaxPayload, 'w'))) return;
      ++written;
    }
  });
  while (written < static_cast<int>(sendBytes / ar::MaxPayload) + 1) std::this_thread::yield();
  proc->Exit({});
  writer.join();
  EXPECT_LT(written, 64);
  EXPECT_TRUE(base::Is(c->Write("x").error(), errEnded));
}

TEST_F(PoolTest, NeighboursStartAheadAndEndWhenNoLongerWanted) {
  EXPECT_TRUE(Keep(kS1, {{kN1, true}, {kN2, false}}));
  pool_->StartNeighbors();
  ASSERT_EQ(starter_.Count(), 1u);
  EXPECT_EQ(starter_.At(0)->key, kN1);
  EXPECT_TRUE(log_.Contains("terminal attach: started a neighbor's attach with no pane open"));
  EXPECT_TRUE(pool_->StartedUnused(kN1).has_value());
  // Claimed once, it is not asked for again while it stays a neighbour.
  EXPECT_FALSE(Keep(kS1, {{kN1, true}}));

  // It stops being a neighbour and was never viewed: it ends at once.
  EXPECT_FALSE(Keep(kS2));
  EXPECT_TRUE(starter_.At(0)->WaitClosed());
  EXPECT_TRUE(log_.WaitFor("terminal attach: a session's attach ended (exit -1)",
                           qmtest::kPoolPatience));
}

TEST_F(PoolTest, OpenDuringANeighbourStartJoinsIt) {
  Keep(kS1, {{kN1, true}});
  starter_.Hold();
  std::thread neighbours([&] { pool_->StartNeighbors(); });
  ASSERT_TRUE(starter_.WaitHeld(1));
  EXPECT_TRUE(pool_->StartedUnused(kN1).has_value());
  base::Expected<std::shared_ptr<Client>> opened = base::Fail(base::Error("not yet"));
  std::thread open([&] { opened = pool_->Open(kN1); });
  starter_.Release();
  open.join();
  neighbours.join();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(starter_.Count(), 1u);
  EXPECT_FALSE(pool_->StartedUnused(kN1).has_value());
}

TEST_F(PoolTest, ParkedSessionsEndAfterTheirWindow) {
  struct Case {
    const char* name;
    bool viewed;
    std::chrono::nanoseconds window;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"never viewed", false, 60s, "terminal attach: ended a session's attach unused for 1m0s"},
      {"viewed", true, 2h,
       "terminal attach: ended a viewed session's attach whose last pane closed over 2h0m0s ago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_->Stop();
    retired_.push_back(std::move(pool_));
    MakePool();
    const std::size_t first = starter_.Count();
    Keep(kS1, {{kN1, true}, {kN2, true}});
    pool_->StartNeighbors();
    if (c.viewed) Open(kN1)->Close();
    // Nothing shown any more: the session and both neighbours are parked.
    Keep({});
    auto n1 = starter_.At(first);
    auto n2 = starter_.At(first + 1);
    AdvanceOnceArmed(2, c.window - 1s);
    EXPECT_FALSE(n1->Closed());
    clock_.Advance(1s);
    EXPECT_TRUE(n1->WaitClosed());
    EXPECT_TRUE(n2->WaitClosed());
    EXPECT_TRUE(log_.WaitFor(c.line, qmtest::kPoolPatience));
  }
}

TEST_F(PoolTest, ShownClientsKeepTheirAttachParkedOnesDoNot) {
  Keep(kS1);
  auto c = Open(kS1);
  auto proc = starter_.At(0);
  ASSERT_EQ(proc->WaitSent(1).size(), 1u);
  clock_.Advance(24h);
  EXPECT_FALSE(proc->Closed());
  c->Park();
  AdvanceOnceArmed(1, 2h);
  EXPECT_TRUE(proc->WaitClosed());
  EXPECT_EQ(c->Wait().ExitCode, -1);
}

TEST_F(PoolTest, AParkedWindowOutlastsAWallClockSetBack) {
  Keep(kS1);
  auto c = Open(kS1);
  auto proc = starter_.At(0);
  ASSERT_EQ(proc->WaitSent(1).size(), 1u);
  c->Park();
  AdvanceOnceArmed(1, 0s);
  // The timer runs after 2 h, yet by the wall clock the pane left an hour
  // ago: the writer arms again for the hour left.
  clock_.JumpWall(-1h);
  clock_.Advance(2h);
  EXPECT_FALSE(proc->Closed());
  AdvanceOnceArmed(1, 1h);
  EXPECT_TRUE(proc->WaitClosed());
}

TEST_F(PoolTest, EndUnofferedSparesShownClients) {
  auto shown = Open(kS1);
  auto hidden = Open(kS2);
  hidden->Park();
  TerminalSession closed;
  closed.Namespace = "team";
  closed.Name = "s2";
  closed.Panes.push_back({.Name = "a", .CanOpen = false});
  const std::vector<TerminalSession> rows = {closed};
  EXPECT_FALSE(Offered(rows, kS2));
  {
    std::lock_guard lock(host_.appMu);
    pool_->EndUnoffered(rows);
  }
  EXPECT_TRUE(starter_.At(1)->WaitClosed());
  EXPECT_FALSE(starter_.At(0)->Closed());
}

TEST_F(PoolTest, StartFailuresAndShutdown) {
  starter_.FailWith(base::Error("no tool"));
  auto failed = pool_->Open(kS1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "no tool");
  Keep(kS1, {{kN1, true}});
  pool_->StartNeighbors();
  EXPECT_TRUE(log_.Contains(
      "terminal attach: couldn't start the attach of neighbor session team/n1: no tool"));

  // Stop returns once every task has ended; a closing App refuses opens and
  // its started child is closed and waited for.
  qmtest::ScriptedStarter fresh;
  auto pool = New(ctx_, fresh.Func(), host_.Spawn(), 0ns, 0ns,
                  {.Now = clock_.NowFunc(), .After = clock_.AfterFunc(), .StartFenced = {}});
  auto c = pool->Open(kS1);
  ASSERT_TRUE(c.has_value());
  pool->Stop();
  EXPECT_EQ((*c)->Wait().ExitCode, -1);
  host_.Refuse();
  auto refused = pool->Open(kS2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(base::Is(refused.error(), errShuttingDown));
  EXPECT_TRUE(fresh.At(1)->Closed());
  host_.Close();
}

}  // namespace
}  // namespace qm::terminalpool
