/*
 * Runs TerminalStreams from several threads at once against a scripted attach child. Two tests
 * start a worker that blocks in Send or Next, pass its kernel thread id to WaitUntilPolling, then
 * call Close and expect the worker to come back with an error. The last test lets four threads
 * share one stream and checks that the echoed records arrive undamaged.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "base/net/net_test_util.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/terminal_streams.h"
#include "testing/fake_attach/fake_attach.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/timed.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
namespace ar = attachrecord;

class TerminalStreamsConcurrencyTest : public ::testing::Test {
 protected:
  // The reply is registered before the start because the child may run at once. A failed start is
  // recorded and yields nullptr, so a test has to check the pointer before using it.
  std::unique_ptr<TerminalStreams> Start(const qmtest::FakeAttach& script) {
    tool_.On(qmtest::Match::Prefix({"terminal", "attach"}), qmtest::FakeAttachReply(script));
    auto s = StartTerminalStreamsFenced(base::Context(), {.Namespace = "team", .Name = "build"},
                                        {}, launcher_);
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    return s ? std::move(*s) : nullptr;
  }

  // Order matters: tool_ and launcher_ are both initialised from app_.
  testapp::FakeApp app_;
  qmtest::FakeTool tool_{app_.MakeDir("app/bin")};
  Launcher launcher_ = app_.Launch({"PATH=/usr/bin:/bin"});
};

TEST_F(TerminalStreamsConcurrencyTest, CloseFreesASendStuckOnAChildThatNeverReads) {
  auto s = Start({.no_read = true});
  ASSERT_NE(s, nullptr);
  std::promise<pid_t> tid;
  auto sending = std::async(std::launch::async, [&]() -> base::Expected<> {
    tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    const ar::Record big{.Kind = ar::Data, .Client = 1, .Payload = std::string(ar::MaxPayload, 'z')};
    // The pipe fills within a few records; the Send that finds it full waits.
    while (true) {
      // A failed Send is the loop's only way out, so a finished future shows that Close broke the
      // write off.
      if (auto ok = s->Send(big); !ok) return ok;
    }
  });
  base::net_testing::WaitUntilPolling(tid.get_future().get());

  // Close needs write_mu_, which the stuck Send holds. It cancels the context before taking that
  // lock; the other way round, the two would wait for each other.
  auto took = qmtest::Timed([&] { s->Close(); });
  EXPECT_LT(took, 10s);
  ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
  auto ended = sending.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(base::Is(ended.error(), base::ErrCanceled)) << ended.error().Text();
  // The child was killed and did not exit by itself, which Wait reports as -1.
  EXPECT_EQ(s->Wait().ExitCode, -1);
}

TEST_F(TerminalStreamsConcurrencyTest, CloseFreesABlockedNext) {
  auto s = Start({});
  ASSERT_NE(s, nullptr);
  std::promise<pid_t> tid;
  auto reading = std::async(std::launch::async, [&] {
    tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    return s->Next();
  });
  base::net_testing::WaitUntilPolling(tid.get_future().get());
  s->Close();
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  // Close cancels the read before it waits for read_mu_, so Next returns an error instead of a
  // record.
  EXPECT_FALSE(reading.get().has_value());
}

TEST_F(TerminalStreamsConcurrencyTest, RecordsFromManySendersStayWhole) {
  auto s = Start({});
  ASSERT_NE(s, nullptr);
  constexpr int kSenders = 4;
  constexpr int kEach = 20;
  std::vector<std::future<bool>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::async(std::launch::async, [&, i] {
      // Length and letter both depend on the sender: i = 2 sends 5002 times 'c' as client 3. At
      // this size a record exceeds what a Linux pipe writes atomically (4096 bytes), so it is
      // write_mu_ that keeps records from mixing.
      const std::string payload(5000 + i, static_cast<char>('a' + i));
      for (int n = 0; n < kEach; ++n) {
        if (!s->Send({.Kind = ar::Data, .Client = static_cast<std::uint64_t>(i + 1), .Payload = payload})) {
          return false;
        }
      }
      return true;
    }));
  }
  // Reading goes on while the senders run, so the echoes are drained as they come. Records of
  // different senders may arrive in any order; the client number tells which payload to expect.
  for (int n = 0; n < kSenders * kEach; ++n) {
    auto r = s->Next();
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    const std::size_t i = r->Client - 1;
    EXPECT_EQ(r->Payload, std::string(5000 + i, static_cast<char>('a' + i)));
  }
  for (auto& f : senders) EXPECT_TRUE(f.get());
  s->Close();
}

}  // namespace
}  // namespace qm
