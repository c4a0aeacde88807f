// Failures on purpose, as a plain client meets them, and stopping a fake
// that is in the middle of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_daemon/test_client.h"

namespace qmtest {
namespace {

using std::chrono::milliseconds;
using Outcome = TestClient::Outcome;
constexpr milliseconds kWait{2000};
// How long a client waits for an answer that must not come.
constexpr milliseconds kClientTimeout{150};

class FailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  // Sends a request with a body and reads until the answer or its failure.
  Outcome Attempt(const std::string& target, TestClient** out = nullptr) {
    auto client = TestClient::Dial(daemon_->SocketPath());
    EXPECT_TRUE(client.has_value()) << client.error().Text();
    if (!client) return Outcome::kBadHTTP;
    clients_.push_back(std::move(*client));
    if (out) *out = clients_.back().get();
    return clients_.back()->Exchange(RequestText("POST", target, R"({"n":1})"), kWait);
  }

  std::unique_ptr<FakeDaemon> daemon_;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

TEST_F(FailuresTest, ConnectionClosedBeforeTheRequestWasRead) {
  daemon_->Serve(Route::Exact("POST", "/w"), Response::Failing(Failure::kCloseBeforeRequest));
  TestClient* client = nullptr;
  Outcome outcome = Attempt("/w", &client);
  // The unread request makes the close a reset; either way no answer.
  EXPECT_THAT(outcome, ::testing::AnyOf(Outcome::kReset, Outcome::kClosed));
  EXPECT_EQ(client->Raw(), "");

  auto requests = daemon_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].unread);
  EXPECT_EQ(requests[0].target, "/w");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_TRUE(requests[0].headers.empty());
}

TEST_F(FailuresTest, AnswerLostAfterTheRequestArrived) {
  std::atomic<int> handled = 0;
  daemon_->Handle(Route::Exact("POST", "/w"), [&](const RecordedRequest&) {
    ++handled;  // the daemon acted on it
    return Response::Failing(Failure::kCloseAfterRequest);
  });
  daemon_->Serve(Route::Exact("POST", "/scripted"), Response::Failing(Failure::kCloseAfterRequest));

  for (const char* target : {"/w", "/scripted"}) {
    SCOPED_TRACE(target);
    TestClient* client = nullptr;
    EXPECT_EQ(Attempt(target, &client), Outcome::kClosed);
    EXPECT_EQ(client->Raw(), "");
  }
  EXPECT_EQ(handled, 1);
  auto requests = daemon_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_FALSE(r.unread);
    EXPECT_EQ(r.body, R"({"n":1})");
  }
}

TEST_F(FailuresTest, HandlerCannotCloseBeforeReading) {
  daemon_->Handle(Route::Exact("POST", "/w"), [](const RecordedRequest&) {
    return Response::Failing(Failure::kCloseBeforeRequest);
  });
  EXPECT_EQ(Attempt("/w"), Outcome::kClosed);
  ASSERT_EQ(daemon_->RequestCount(), 1u);
  EXPECT_FALSE(daemon_->Requests()[0].unread);
}

TEST_F(FailuresTest, AnswerCutOffInTheMiddle) {
  daemon_->Serve(
      Route::Exact("POST", "/w"),
      Response::Json(200, R"({"items":[1,2,3,4,5,6,7,8]})").Fail(Failure::kCloseMidBody));
  TestClient* client = nullptr;
  EXPECT_EQ(Attempt("/w", &client), Outcome::kClosed);
  EXPECT_TRUE(client->Answer().has_content_length());
  EXPECT_THAT(client->Raw(), ::testing::HasSubstr(R"({"items":[1,2)"));
  EXPECT_THAT(client->Raw(), ::testing::Not(::testing::HasSubstr("8]}")));
}

TEST_F(FailuresTest, FailFirstThenAnswer) {
  daemon_->ServeInTurn(Route::Exact("POST", "/w"),
                       {Response::Failing(Failure::kCloseBeforeRequest),
                        Response::Failing(Failure::kCloseAfterRequest), Response::Text(200, "ok")});
  EXPECT_NE(Attempt("/w"), Outcome::kDone);
  EXPECT_EQ(Attempt("/w"), Outcome::kClosed);
  TestClient* client = nullptr;
  ASSERT_EQ(Attempt("/w", &client), Outcome::kDone);
  EXPECT_EQ(client->Answer().body(), "ok");
}

TEST_F(FailuresTest, StallEndsWhenTheClientGivesUp) {
  daemon_->Serve(Route::Exact("GET", "/stall"), Response::Failing(Failure::kStall));
  auto client = TestClient::Dial(daemon_->SocketPath()).value();
  ASSERT_EQ(client->Exchange(RequestText("GET", "/stall"), kClientTimeout), Outcome::kTimedOut);
  ASSERT_TRUE(daemon_->WaitForRequests(1, kWait));
  EXPECT_EQ(daemon_->OpenConnections(), 1u);
  client->Close();
  EXPECT_TRUE(daemon_->WaitForOpenConnections(0, kWait));
}

TEST_F(FailuresTest, ClientsThatLeaveEarlyFreeTheirConnections) {
  daemon_->Serve(Route::Exact("GET", "/x"), Response::Text(200, "x"));
  for (const char* sent : {"", "GET /x", "GET /x HTTP/1.1\r\nHost: lo"}) {
    SCOPED_TRACE(sent);
    auto client = TestClient::Dial(daemon_->SocketPath()).value();
    ASSERT_TRUE(client->Send(sent));
    ASSERT_TRUE(daemon_->WaitForOpenConnections(1, kWait));
    client->Close();
    EXPECT_TRUE(daemon_->WaitForOpenConnections(0, kWait));
  }
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(FailuresTest, StopIsPromptWhateverTheConnectionsAreDoing) {
  daemon_->Serve(Route::Exact("GET", "/stall"), Response::Failing(Failure::kStall));
  daemon_->Serve(Route::Exact("GET", "/delay"),
                 Response::Text(200, "x").Delayed(std::chrono::hours(1)));
  daemon_->Handle(Route::Exact("GET", "/handler"), [this](const RecordedRequest&) {
    daemon_->Stopping().WaitDone();
    return Response::Text(200, "after stop");
  });

  std::vector<std::unique_ptr<TestClient>> clients;
  for (const char* target : {"/stall", "/delay", "/handler"}) {
    auto client = TestClient::Dial(daemon_->SocketPath()).value();
    ASSERT_EQ(client->Exchange(RequestText("GET", target), kClientTimeout), Outcome::kTimedOut)
        << target;
    clients.push_back(std::move(client));
  }
  // Connected, but nothing sent: the fake waits for the request line.
  clients.push_back(TestClient::Dial(daemon_->SocketPath()).value());
  // Half a request: the fake waits for the rest of the head.
  clients.push_back(TestClient::Dial(daemon_->SocketPath()).value());
  ASSERT_TRUE(clients.back()->Send("GET /stall HTTP/1.1\r\nHost: loc"));
  ASSERT_TRUE(daemon_->WaitForRequests(3, kWait));

  const std::string socket = daemon_->SocketPath();
  auto started = std::chrono::steady_clock::now();
  daemon_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWait);
  EXPECT_EQ(daemon_->OpenConnections(), 0u);
  for (auto& client : clients) {
    Outcome outcome = client->ReadToEnd(kWait);
    EXPECT_THAT(outcome, ::testing::AnyOf(Outcome::kClosed, Outcome::kReset));
  }

  // A stopped daemon's socket refuses, like one left behind by a daemon that
  // died; destroying the fake removes its folder.
  auto refused = TestClient::Dial(socket);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Errno(), ECONNREFUSED);
  const auto folder = std::filesystem::path(socket).parent_path();
  EXPECT_TRUE(std::filesystem::exists(folder));
  daemon_.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(FakeDaemonStartTest, GivenSocketPath) {
  auto dir = std::filesystem::temp_directory_path() /
             ("qm-fake-daemon-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "given.sock").string();
  {
    auto daemon = FakeDaemon::Start({.socket_path = path});
    ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
    EXPECT_EQ((*daemon)->SocketPath(), path);
    // A second fake on the same path is refused rather than stealing it.
    auto second = FakeDaemon::Start({.socket_path = path});
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().Errno(), EADDRINUSE);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(dir));  // the test's folder stays the test's

  // A daemon that stops after another took its path over (its file was
  // removed and the path bound again) leaves the newcomer's socket alone.
  {
    auto old = FakeDaemon::Start({.socket_path = path});
    ASSERT_TRUE(old.has_value()) << old.error().Text();
    std::filesystem::remove(path);
    auto newer = FakeDaemon::Start({.socket_path = path});
    ASSERT_TRUE(newer.has_value()) << newer.error().Text();
    old->reset();
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qmtest
