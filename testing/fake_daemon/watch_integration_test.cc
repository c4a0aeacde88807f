// Server-sent-event watch streams read event by event by a plain client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_daemon/test_client.h"

namespace qmtest {
namespace {

using std::chrono::milliseconds;
using Outcome = TestClient::Outcome;
// Bounds one wait, not a whole test. The stop test also uses it as the limit that tearing down the
// daemon must beat.
constexpr milliseconds kWait{2000};
const char kWatchPath[] = "/apis/workstations.example.test/v1/watch/workstations";

class WatchTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use daemon_
  // without a null check.
  void SetUp() override {
    auto started = FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  // Opens the watch and reads the answer head.
  std::unique_ptr<TestClient> Open() {
    // The checks below are EXPECT because gtest's fatal ASSERT macros only work in functions
    // returning void. A failed one is recorded and the client is still returned.
    auto client = TestClient::Dial(daemon_->SocketPath()).value();
    EXPECT_TRUE(client->Send(RequestText("GET", std::string(kWatchPath) + "?sinceRevision=7", {},
                                         {{"Accept", "text/event-stream"}})));
    EXPECT_EQ(client->ReadHead(kWait), Outcome::kDone);
    return client;
  }

  std::unique_ptr<FakeDaemon> daemon_;
};

// Each scripted event or keep-alive is matched by one NextEvent call, in script order. A pause
// produces nothing to read, so it shows only as a delay inside the next call.
TEST_F(WatchTest, ScriptedEventsPausesAndKeepAlivesThenEnd) {
  daemon_->ServeWatch(
      Route::Exact("GET", kWatchPath),
      WatchScript{.headers = {{std::string(kWatchScopesHeader), "owner-self"},
                              {std::string(kSessionUIDHeader), "uid-1"}},
                  .steps = {
                      SseStep::Event(WatchEventDocument("BOOKMARK", 7)),
                      SseStep::Pause(milliseconds(20)),
                      SseStep::KeepAlive(),
                      SseStep::Event("line one\nline two", "update", "8"),
                      SseStep::Pause(milliseconds(20)),
                      SseStep::Raw("data:a\ndata:  b\n: ignored inside an event\nretry: 5\n\n"),
                      SseStep::End(),
                  }});

  auto client = Open();
  const auto& head = client->Answer();
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head["Content-Type"], "text/event-stream");
  EXPECT_EQ(head[kWatchScopesHeader], "owner-self");
  EXPECT_EQ(head[kSessionUIDHeader], "uid-1");
  EXPECT_TRUE(head.chunked());

  TestClient::Event e;
  ASSERT_EQ(client->NextEvent(e, kWait), Outcome::kDone);
  EXPECT_EQ(e.data, R"({"type":"BOOKMARK","revision":7})");
  EXPECT_EQ(e.name, "");

  ASSERT_EQ(client->NextEvent(e, kWait), Outcome::kDone);
  EXPECT_TRUE(e.keep_alive);

  ASSERT_EQ(client->NextEvent(e, kWait), Outcome::kDone);
  // The same e is filled again and again, so this also checks that the flag set by the keep-alive
  // before it does not stick.
  EXPECT_FALSE(e.keep_alive);
  EXPECT_EQ(e.name, "update");
  EXPECT_EQ(e.id, "8");
  EXPECT_EQ(e.data, "line one\nline two");

  ASSERT_EQ(client->NextEvent(e, kWait), Outcome::kDone);
  // The raw block is one event with two data lines. An event-stream reader drops one blank after
  // the colon, so the second line keeps one of its two, and the lines are joined with a newline.
  // The comment and retry lines add nothing to the data.
  EXPECT_EQ(e.data, "a\n b");

  // End: the last chunk arrives and the fake closes.
  EXPECT_EQ(client->NextEvent(e, kWait), Outcome::kClosed);
  EXPECT_TRUE(client->Answer().body().size() > 0);
  // A chunked body finishes with a zero-length chunk, which tells an orderly end from a connection
  // that was merely cut.
  EXPECT_TRUE(client->Raw().ends_with("0\r\n\r\n"));
}

TEST_F(WatchTest, PushedEventsReachOpenStreams) {
  auto feed = daemon_->ServeWatch(Route::Exact("GET", kWatchPath),
                                  WatchScript{.steps = {SseStep::Event("first")}});
  // Nobody listens yet: the event is nobody's.
  EXPECT_EQ(feed->Push(SseStep::Event("lost")), 0u);

  auto a = Open();
  auto b = Open();
  // A push goes to the streams open at that moment, as the 0 above shows. Without this wait the
  // push could come before both are counted and return less than 2.
  ASSERT_TRUE(feed->WaitForOpenStreams(2, kWait));
  EXPECT_EQ(feed->Push({SseStep::Event("second"), SseStep::Event("third", "named")}), 2u);

  for (auto* client : {a.get(), b.get()}) {
    std::vector<std::string> seen;
    TestClient::Event e;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(client->NextEvent(e, kWait), Outcome::kDone);
      seen.push_back(e.name + ":" + e.data);
    }
    // Each entry is name, colon, data, so an unnamed event starts with the colon. The list also
    // shows that "lost" was not kept for later streams.
    EXPECT_THAT(seen, ::testing::ElementsAre(":first", ":second", "named:third"));
  }

  EXPECT_EQ(feed->EndStreams(), 2u);
  TestClient::Event e;
  EXPECT_EQ(a->NextEvent(e, kWait), Outcome::kClosed);
  EXPECT_EQ(b->NextEvent(e, kWait), Outcome::kClosed);
  EXPECT_TRUE(feed->WaitForOpenStreams(0, kWait));
  // This count is cumulative: it stays at 2 although no stream is open any more.
  EXPECT_EQ(feed->StreamsOpened(), 2u);
}

TEST_F(WatchTest, CloseDelimitedStreamWithIdleKeepAlives) {
  auto feed = daemon_->ServeWatch(
      Route::Exact("GET", kWatchPath),
      WatchScript{.framing = BodyFraming::kCloseDelimited, .keep_alive_every = milliseconds(30)});
  auto client = Open();
  // With neither chunks nor a length, only the closing of the connection marks the end of the
  // body.
  EXPECT_FALSE(client->Answer().chunked());
  EXPECT_FALSE(client->Answer().has_content_length());

  // With nothing to say the stream keeps itself alive.
  TestClient::Event e;
  ASSERT_EQ(client->NextEvent(e, kWait), Outcome::kDone);
  EXPECT_TRUE(e.keep_alive);

  feed->Push({SseStep::Event("x"), SseStep::End()});
  // A keep-alive is due every 30 ms, so some may arrive ahead of "x" and are skipped. The ASSERT
  // leaves the test on a timeout or a close, which keeps the loop from spinning on a dead stream.
  do {
    ASSERT_EQ(client->NextEvent(e, kWait), Outcome::kDone);
  } while (e.keep_alive);
  EXPECT_EQ(e.data, "x");
  EXPECT_EQ(client->NextEvent(e, kWait), Outcome::kClosed);
}

TEST_F(WatchTest, FakeNoticesAClientThatLeaves) {
  // The script has no steps and no End, so it is the client's close that must bring the counts to
  // 0.
  auto feed = daemon_->ServeWatch(Route::Exact("GET", kWatchPath), WatchScript{});
  auto client = Open();
  ASSERT_TRUE(feed->WaitForOpenStreams(1, kWait));
  client->Close();
  EXPECT_TRUE(feed->WaitForOpenStreams(0, kWait));
  EXPECT_TRUE(daemon_->WaitForOpenConnections(0, kWait));
}

TEST_F(WatchTest, StopEndsAnOpenStreamPromptly) {
  auto feed = daemon_->ServeWatch(Route::Exact("GET", kWatchPath),
                                  WatchScript{.steps = {SseStep::Pause(std::chrono::hours(1))}});
  auto client = Open();
  ASSERT_TRUE(feed->WaitForOpenStreams(1, kWait));

  auto started = std::chrono::steady_clock::now();
  // Destroying the daemon has to interrupt the one-hour pause. The feed is still queried
  // afterwards, so it must remain usable without the daemon.
  daemon_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWait);
  TestClient::Event e;
  EXPECT_EQ(client->NextEvent(e, kWait), Outcome::kClosed);
  EXPECT_EQ(feed->OpenStreams(), 0u);
}

}  // namespace
}  // namespace qmtest
