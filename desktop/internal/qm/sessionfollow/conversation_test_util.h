// Test support for the conversation tests: a fake daemon per test, the
// session's routes and a collector of delivered lines.
//
// Test-only: included by *_test.cc files, never by the library.
#ifndef DESKTOP_INTERNAL_QM_SESSIONFOLLOW_CONVERSATION_TEST_UTIL_H_
#define DESKTOP_INTERNAL_QM_SESSIONFOLLOW_CONVERSATION_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/qm/sessionfollow/conversation.h"
#include "internal/cli/localapi/objects.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::sessionfollow::testutil {

// The hello of a u1 session opened for input. Tests compare it byte for byte, so the order of the
// keys matters.
inline const std::string kHelloU1 =
    R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u1","inputKinds":["turn","permission","interrupt"]})";

// Cuts the target at the first '?', so routes are registered without a query. With no '?' find
// gives npos and substr keeps the whole target.
inline std::string pathOf(const localapi::Request& r) {
  return r.Target.substr(0, r.Target.find('?'));
}

// Both values go into the text unescaped, so they must hold no quotes or backslashes. An empty uid
// still writes the key, as "uid":"".
inline std::string sessionDoc(std::string_view uid, std::string_view phase) {
  return R"({"kind":"AgentSession","metadata":{"name":"s1","namespace":"team","uid":")" +
         std::string(uid) + R"("},"status":{"phase":")" + std::string(phase) + R"("}})";
}

// event(1, 2) gives {"event":{"run":1,"seq":2}}, the same bytes that tests expect inside a frame
// line.
inline std::string event(int run, int seq) {
  return R"({"event":{"run":)" + std::to_string(run) + R"(,"seq":)" + std::to_string(seq) + "}}";
}

// Collects the lines a conversation delivers.
struct Lines {
  // Guards got, so that lines can be added on one thread while another looks at them.
  std::mutex mu;
  std::vector<std::string> got;
  // The returned function holds this, so the Lines must outlive every call made to it.
  LineFunc fn() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      got.emplace_back(l);
    };
  }
  // Returns a copy, which the caller can look through without the lock while more lines come in.
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return got;
  }
  // Waits (generously) until n lines have come.
  bool waitFor(std::size_t n) {
    // Polls every 5 ms for up to 10 seconds. The lock is held just during all(), so delivery can
    // go on between polls; false means the time ran out.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < end;) {
      if (all().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

class ConversationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = qmtest::FakeDaemon::Start();
    // A failed ASSERT leaves SetUp with daemon_ still null; gtest then skips the test body.
    ASSERT_TRUE(started) << started.error().Text();
    daemon_ = std::move(*started);
  }

  // The default pins the session to u1; an empty uid leaves it unpinned.
  Config cfg(std::string uid = "u1", bool readOnly = false) {
    return Config{.Socket = daemon_->SocketPath(),
                  .Namespace = "team",
                  .Name = "s1",
                  .UID = std::move(uid),
                  .ReadOnly = readOnly,
                  .AnswerLost = "the answer was lost"};
  }
  void serveState(std::string_view uid, std::string_view phase) {
    daemon_->Serve(qmtest::Route::Exact("GET", pathOf(localapi::AgentSession("team", "s1"))),
                   qmtest::Response::Json(200, sessionDoc(uid, phase)));
  }
  std::shared_ptr<qmtest::WatchFeed> serveFollow(std::string uid,
                                                 std::vector<qmtest::SseStep> steps) {
    qmtest::WatchScript script{.steps = std::move(steps)};
    // Leaving the header out is how a test plays a daemon that does not name the session it
    // streams.
    if (!uid.empty()) script.headers.push_back({std::string(qmtest::kSessionUIDHeader), uid});
    return daemon_->ServeWatch(qmtest::Route::Exact("GET", pathOf(localapi::AgentSessionFollow(
                                                               "team", "s1", false, false, false))),
                               std::move(script));
  }
  std::unique_ptr<Conversation> open(Config c) {
    auto conv = Conversation::Open(base::Context::Background(), std::move(c));
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is recorded
    // here and comes back as null.
    EXPECT_TRUE(conv) << (conv ? "" : conv.error().Text());
    return conv ? std::move(*conv) : nullptr;
  }

  // gtest builds a new fixture for each test, so routes and request counts start afresh.
  std::unique_ptr<qmtest::FakeDaemon> daemon_;
};

}  // namespace qm::sessionfollow::testutil

#endif  // DESKTOP_INTERNAL_QM_SESSIONFOLLOW_CONVERSATION_TEST_UTIL_H_
