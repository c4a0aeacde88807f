/*
 * Runs a Conversation against a fake daemon with separate reader and sender threads, and checks
 * what reaches the callback when Close, a rest check or the end of the stream cuts in. Promises
 * hold a thread at a chosen point, so that the order under test does not hang on timing. The first
 * fixture answers state reads from uid_ and phase_, which a test changes midway through setState.
 * The last two tests use the ConversationTest fixture and cover line numbers and failed sends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/qm/sessionfollow/conversation.h"
#include "desktop/internal/qm/sessionfollow/conversation_test_util.h"
#include "internal/cli/localapi/objects.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::sessionfollow {
namespace {

using namespace std::chrono_literals;
using namespace testutil;
using qmtest::Response;
using qmtest::Route;
using qmtest::SseStep;

class ConversationConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = qmtest::FakeDaemon::Start();
    ASSERT_TRUE(started) << started.error().Text();
    daemon_ = std::move(*started);
    // The state each read answers, changed by the test as it goes.
    daemon_->Handle(Route::Exact("GET", pathOf(localapi::AgentSession("team", "s1"))),
                    [this](const qmtest::RecordedRequest&) {
                      // The handler and setState share uid_ and phase_, so a read sees both from
                      // the same change.
                      std::lock_guard lock(mu_);
                      return Response::Json(200, R"({"metadata":{"uid":")" + uid_ +
                                                     R"("},"status":{"phase":")" + phase_ +
                                                     R"("}})");
                    });
  }
  void setState(std::string uid, std::string phase) {
    std::lock_guard lock(mu_);
    uid_ = std::move(uid);
    phase_ = std::move(phase);
  }
  // The stream names uid u1, the one cfg pins, so Read accepts it. Tests that need a rest check
  // pass a keepAlive, because follow gets to that check only after an event.
  std::shared_ptr<qmtest::WatchFeed> serveFollow(std::chrono::milliseconds keepAlive = 0ms) {
    return daemon_->ServeWatch(
        Route::Exact("GET",
                     pathOf(localapi::AgentSessionFollow("team", "s1", false, false, false))),
        qmtest::WatchScript{.headers = {{std::string(qmtest::kSessionUIDHeader), "u1"}},
                            .keep_alive_every = keepAlive});
  }
  Config cfg(bool readOnly = false) {
    return Config{.Socket = daemon_->SocketPath(),
                  .Namespace = "team",
                  .Name = "s1",
                  .UID = "u1",
                  .ReadOnly = readOnly};
  }

  // Waits (generously) until lines holds n entries.
  static bool waitForLines(std::mutex& mu, const std::vector<std::string>& lines, std::size_t n) {
    for (auto end = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < end;) {
      {
        // The lock is taken anew for each look, so the reader can add lines in between.
        std::lock_guard lock(mu);
        if (lines.size() >= n) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::unique_ptr<qmtest::FakeDaemon> daemon_;
  std::mutex mu_;
  std::string uid_ = "u1";
  std::string phase_ = "Running";
};

// The reader is kept inside the callback, and so holds the token, while a send has its input
// answered. Close has to free that send, which still reports success although its result line is
// dropped.
TEST_F(ConversationConcurrencyTest, CloseFreesASendWaitingToDeliver) {
  auto feed = serveFollow();
  daemon_->Serve(Route::Exact("POST", pathOf(localapi::AgentSessionInput("team", "s1", "u1"))),
                 Response::Json(200, R"({"input":4})"));
  auto conv = std::move(*Conversation::Open(base::Context::Background(), cfg()));
  // The line callback holds the delivery token while it waits on a frame.
  std::promise<void> inCallback, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> results = 0;
  std::thread reader([&] {
    conv->Read([&](std::string_view line) {
      if (line.find("\"kind\":\"frame\"") != std::string_view::npos) {
        // A promise can be set only once, so the test pushes a single frame.
        inCallback.set_value();
        released.wait();
      }
      if (line.find("\"kind\":\"result\"") != std::string_view::npos) ++results;
    });
  });
  ASSERT_TRUE(feed->WaitForOpenStreams(1, 10s));
  feed->Push(SseStep::Event(R"({"note":{"text":"hold"}})"));
  // From here on the token is known to be held, so the send started next cannot deliver.
  inCallback.get_future().wait();

  std::promise<bool> sentOK;
  std::thread sender([&] { sentOK.set_value(conv->SendObserved("{}").has_value()); });
  ASSERT_TRUE(daemon_->WaitForRequests(3, 10s));  // follow, state, input
  conv->Close();                                  // returns although the send waits for the token
  EXPECT_TRUE(sentOK.get_future().get());
  sender.join();
  // Released only after Close and the send have returned, which proves that neither needed the
  // token back.
  release.set_value();
  reader.join();
  EXPECT_EQ(results.load(), 0);
}

TEST_F(ConversationConcurrencyTest, ASendThatEndsAfterCloseDeliversNothing) {
  serveFollow();
  // The reader is held in its state read, alive and not holding the
  // delivery token, so nothing but Close keeps a late result from it.
  std::atomic<bool> hold = false;
  std::promise<void> readerHeld;
  std::promise<void> releaseReader;
  std::shared_future<void> readerReleased = releaseReader.get_future().share();
  Config c = cfg();
  c.Dial = [&](const base::Context& ctx, const std::string& socket) {
    // The exchange stops a single dial. The follow request has dialled before hold is set, so the
    // one caught is the reader's state read; later dials pass.
    if (hold.exchange(false)) {
      readerHeld.set_value();
      readerReleased.wait();
    }
    return apiread::DefaultDialer()(ctx, socket);
  };
  auto conv = std::move(*Conversation::Open(base::Context::Background(), c));
  hold = true;
  Lines lines;
  std::thread reader([&] { conv->Read(lines.fn()); });
  // Read stores the callback before it reads the state, so a result delivered from now on would
  // show up in lines.
  readerHeld.get_future().wait();

  // The send's step finishes only once Close has cancelled it, as a tool
  // run that completes regardless would.
  std::promise<void> inStep;
  std::thread sender([&] {
    auto sent =
        conv->SendWith([&](const base::Context& ctx) -> base::Expected<api::SessionInputResult> {
          inStep.set_value();
          // This context descends from the conversation's own, so Close ends the wait.
          ctx.WaitDone();
          return api::SessionInputResult{.Input = 4};
        });
    // The step has succeeded, so the send does too; Close costs it only the line.
    EXPECT_TRUE(sent.has_value());
  });
  inStep.get_future().wait();
  // The send is still counted during its step, so Close returns only after the step has finished.
  conv->Close();
  sender.join();
  releaseReader.set_value();
  reader.join();
  // The released reader can still write its hello, so the test looks for result lines instead of
  // expecting no lines.
  for (const std::string& l : lines.all()) {
    EXPECT_EQ(l.find("\"kind\":\"result\""), std::string::npos) << l;
  }
}

// Nothing is pushed here: the keep-alives every 200 ms are what make Next return and let follow
// reach its state check.
TEST_F(ConversationConcurrencyTest, RestCheckRunsBetweenKeepAlives) {
  auto feed = serveFollow(200ms);
  auto conv = std::move(*Conversation::Open(base::Context::Background(), cfg()));
  std::mutex mu;
  std::vector<std::string> lines;
  std::thread reader([&] {
    conv->Read([&](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  });
  // The change has to wait for the hello. Seen by the state read before it, u2 would make Read
  // refuse the session, and there would be no bye.
  ASSERT_TRUE(waitForLines(mu, lines, 1));  // the hello
  setState("u2", "Running");
  reader.join();  // a later check sees the other session
  // The reader is joined, so lines can be read without mu.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"({"v":1,"kind":"bye","reason":"session-replaced"})");
}

// The same change of uid as in the test above, but read-only: the check is given no fence, so u2
// does not end the stream.
TEST_F(ConversationConcurrencyTest, ReadOnlyIsNeverReplacedAtARestCheck) {
  daemon_->ServeWatch(
      Route::Exact("GET", pathOf(localapi::AgentSessionFollow("team", "s1", true, false, false))),
      qmtest::WatchScript{.headers = {{std::string(qmtest::kSessionUIDHeader), "u1"}},
                          .keep_alive_every = 200ms});
  auto conv = std::move(*Conversation::Open(base::Context::Background(), cfg(true)));
  std::mutex mu;
  std::vector<std::string> lines;
  std::thread reader([&] {
    conv->Read([&](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  });
  ASSERT_TRUE(waitForLines(mu, lines, 1));
  setState("u2", "Running");
  // Long enough for two rest checks, which must not end the stream.
  std::this_thread::sleep_for(4500ms);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(lines.size(), 1u);
  }
  // The uid remains u2, so the bye comes from the phase alone, even though the session at rest is
  // not the pinned one.
  setState("u2", "Done");
  reader.join();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"({"v":1,"kind":"bye","reason":"rested"})");
}

TEST_F(ConversationConcurrencyTest, CloseBeforeReadStopsWithoutABye) {
  serveFollow();
  auto conv = std::move(*Conversation::Open(base::Context::Background(), cfg()));
  conv->Close();
  std::vector<std::string> lines;
  // Read runs on the test's own thread and has to return by itself. Its state read fails on the
  // cancelled context, the stream's uid still allows a hello, and follow then stops without a
  // reason.
  conv->Read([&](std::string_view l) { lines.emplace_back(l); });
  // The hello may go out; no bye follows a close.
  for (const std::string& l : lines) EXPECT_EQ(l.find("\"bye\""), std::string::npos) << l;
}

TEST_F(ConversationTest, ResultsAreNumberedInOrder) {
  serveState("u1", "Running");
  auto feed = serveFollow("u1", {});
  int next = 10;
  std::mutex mu;
  daemon_->Handle(Route::Exact("POST", pathOf(localapi::AgentSessionInput("team", "s1", ""))),
                  [&](const qmtest::RecordedRequest&) {
                    std::lock_guard lock(mu);
                    return Response::Json(200, R"({"input":)" + std::to_string(++next) + "}");
                  });
  auto conv = open(cfg());
  Lines lines;
  std::thread reader([&] { conv->Read(lines.fn()); });
  ASSERT_TRUE(lines.waitFor(1));  // the hello
  std::vector<std::pair<std::int64_t, bool>> observed;
  for (int i = 0; i < 3; ++i) {
    // The observer runs inside SendObserved on this thread, so observed needs no lock.
    ASSERT_TRUE(conv->SendObserved(R"({"kind":"turn","text":"hi"})", [&](std::int64_t id, bool ok) {
      observed.emplace_back(id, ok);
    }));
  }
  feed->EndStreams();
  reader.join();
  EXPECT_EQ(observed,
            (std::vector<std::pair<std::int64_t, bool>>{{11, true}, {12, true}, {13, true}}));
  std::vector<std::string> got = lines.all();
  // The hello, three results and the bye that follows the end of the stream.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1], R"({"v":1,"kind":"result","line":1,"input":11,"accepted":true})");
  EXPECT_EQ(got[2], R"({"v":1,"kind":"result","line":2,"input":12,"accepted":true})");
  EXPECT_EQ(got[3], R"({"v":1,"kind":"result","line":3,"input":13,"accepted":true})");
  // After Read has returned no input is taken.
  base::Expected<> late = conv->SendObserved("{}");
  // Close has not run here; it is the end of Read itself that turns the send away.
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), base::ErrCanceled));
}

TEST_F(ConversationTest, SendFailuresAndRefusals) {
  serveState("u1", "Running");
  auto feed = serveFollow("u1", {});
  auto conv = open(cfg());
  Lines lines;
  std::thread reader([&] { conv->Read(lines.fn()); });
  // The hello shows that the callback is in place; a result sent before that would be dropped.
  ASSERT_TRUE(lines.waitFor(1));
  // The daemon refuses: a result line, not an error.
  daemon_->Serve(Route::Exact("POST", pathOf(localapi::AgentSessionInput("team", "s1", ""))),
                 Response::Status(409, "Busy", "the agent is busy"));
  // True means that the input was sent, not that it was accepted; the refusal appears in the
  // result line.
  ASSERT_TRUE(conv->SendObserved("{}"));
  // The answer is lost: the configured reason.
  daemon_->Serve(Route::Exact("POST", pathOf(localapi::AgentSessionInput("team", "s1", ""))),
                 Response::Failing(qmtest::Failure::kCloseAfterRequest));
  ASSERT_TRUE(conv->SendObserved("{}"));
  // Another way of sending that fails makes no line and uses no number.
  ASSERT_FALSE(conv->SendWith([](const base::Context&) -> base::Expected<api::SessionInputResult> {
    return base::Fail("not sent");
  }));
  ASSERT_TRUE(conv->SendWith([](const base::Context&) -> base::Expected<api::SessionInputResult> {
    return api::SessionInputResult{.Input = 8, .Joined = 5};
  }));
  feed->EndStreams();
  reader.join();
  std::vector<std::string> got = lines.all();
  // Four sends give three results, which with the hello and the bye make five lines.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1],
            R"({"v":1,"kind":"result","line":1,"accepted":false,"reason":"the agent is busy"})");
  EXPECT_EQ(got[2],
            R"({"v":1,"kind":"result","line":2,"accepted":false,"reason":"the answer was lost"})");
  EXPECT_EQ(got[3], R"({"v":1,"kind":"result","line":3,"input":8,"joined":5,"accepted":true})");
}

}  // namespace
}  // namespace qm::sessionfollow
