// The share loop inside the App: grants the fake daemon serves become the
// people of pushed rows once the first status read is done; an account
// change makes every row "pending" again until read; a managed sign-in
// pauses the reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/sessions_test_util.h"
#include "desktop/internal/qm/apiread/daemon_test_util.h"
#include "desktop/internal/qm/session_shares.h"
#include "internal/cli/localapi/lists.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs the App's share loop against a fake daemon and judges it by the scripts the recording host
// receives. Rows and signed-in origins are put in through a test peer, the loop is started with a
// reader that counts its calls, and the outcome is looked for as JSON text in the pushes. Because
// old pushes stay recorded, a test notes how many there are before a change and searches from that
// point on.
constexpr const char* kGrant =
    R"({"kind":"Grant","metadata":{"name":"g1"},"spec":{"target":{"kind":"AgentSession","matchName":"s1"},"rights":["attach"],"subjects":["user:ben@example.com","user:ada"]}})";

// Builds the JSON by joining strings without escaping, so name and user must hold no quotes or
// backslashes. loggedIn has to be true, or the App leaves the origin out of its share accounts.
RawJSON origin(const std::string& name, const std::string& user) {
  return RawJSON{R"({"name":")" + name + R"(","url":"https://)" + name + R"(","user":")" + user +
                 R"(","loggedIn":true})"};
}

qm::AgentSession row(const std::string& ns, const std::string& name, const std::string& owner) {
  return qm::AgentSession{.Namespace = ns, .Name = name, .UID = "u-" + name, .Phase = "Running",
                          .Owner = owner};
}

class SessionSharesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = qmtest::FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
    daemon_->ServeList(qm::apiread::RouteOf(localapi::GrantsIn("team", 500, "")),
                       qmtest::ListScript{.items = {kGrant},
                                          .headers = {{std::string(qmtest::kListScopesHeader),
                                                       "full-access"}}});
    Host h = rec_.MakeHost();
    h.SessionsEnabled = true;
    app_ = New(std::move(h));
  }
  // reads_ is declared after app_ and so destroyed before it. Closing the App here ends the loop
  // while the counter its reader increments still exists.
  void TearDown() override { app_->Close(); }

  // Whether a push after the first n carries text.
  bool Pushed(const std::string& text, std::size_t from = 0) {
    return rec_.WaitFor([&](const HostRecorder& r) {
      for (std::size_t i = from; i < r.evals.size(); ++i) {
        // The opening parenthesis matters: session lines go out through window.__qmPushSession(
        // and must not match as pushes of rows.
        if (r.evals[i].starts_with("window.__qmPush(") && r.evals[i].find(text) != std::string::npos)
          return true;
      }
      return false;
    });
  }
  std::size_t Evals() { return rec_.Get(&HostRecorder::evals).size(); }

  qmtest::TempHome home_;
  std::unique_ptr<qmtest::FakeDaemon> daemon_;
  HostRecorder rec_;
  std::unique_ptr<App> app_;
  // Read by the loop until the App closes.
  std::atomic<int> reads_{0};
};

TEST_F(SessionSharesTest, GrantsBecomePeopleOnPushedRows) {
  SessionsTestPeer::ShowRows(*app_, {row("team", "s1", "user:owner")}, {origin("hub", "ada")});
  // Checked before the loop starts, when no listing can have landed yet.
  EXPECT_TRUE(Pushed(R"("shareStatus":"pending")"));
  SessionsTestPeer::StartShareLoop(*app_, [this](const base::Context& ctx, const std::string& ns) {
    ++reads_;
    return qm::ReadSessionShares(ctx, ns);
  });
  ASSERT_TRUE(Pushed(R"({"subject":"user:ben@example.com","name":"ben","role":"Write"})"));
  // The grant's user:ada matches the user of the signed-in origin, which gives this entry its
  // "you" mark; ben matches no origin and has none.
  EXPECT_TRUE(Pushed(R"({"subject":"user:ada","name":"ada","role":"Write","you":true})"));
  EXPECT_TRUE(Pushed(R"("sharedWithMe":true)"));
  EXPECT_EQ(reads_.load(), 1);

  // Signing in to another control plane reads everything again.
  const std::size_t before = Evals();
  // The row is the same, but the accounts grow from hub to hub and lab. That alone sends the row
  // back to pending and takes the read count from 1 to 2.
  SessionsTestPeer::ShowRows(*app_, {row("team", "s1", "user:owner")},
                             {origin("hub", "ada"), origin("lab", "ada")});
  EXPECT_TRUE(Pushed(R"("shareStatus":"pending")", before));
  const std::size_t again = Evals();
  EXPECT_TRUE(Pushed(R"("role":"Write","you":true)", again));
  EXPECT_EQ(reads_.load(), 2);
}

TEST_F(SessionSharesTest, AFailedReadShowsUnavailableAndAManagedSignInPauses) {
  // Set before the loop starts, so that no read can slip in ahead of the pause.
  SessionsTestPeer::SetManagedSignIn(*app_, true);
  SessionsTestPeer::StartShareLoop(*app_, [this](const base::Context&, const std::string&)
                                              -> base::Expected<qm::SessionShares> {
    ++reads_;
    return base::Fail("could not read all session shares");
  });
  SessionsTestPeer::ShowRows(*app_, {row("ops", "s2", "user:owner")}, {origin("hub", "ada")});
  // There is no event to wait for when nothing should happen, so the test allows a fixed time in
  // which a row already on show could have been read.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(reads_.load(), 0);
  SessionsTestPeer::EndManagedSignIn(*app_);
  EXPECT_TRUE(Pushed(R"("shareStatus":"unavailable")"));
  EXPECT_EQ(reads_.load(), 1);
}

}  // namespace
}  // namespace qm::bridge
