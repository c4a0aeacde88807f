/*
 * Runs a real App with a recording host and a temporary home to check its relays from both sides.
 * Settings and waits that the page cannot reach go through a peer class, while the page's calls go
 * through SendCall and are read from the recorded answers. The longest test puts a fake daemon
 * behind the files socket, sends raw HTTP through the relay, then switches the route off and on
 * again. Its steps build on each other, since the ids and the closed addresses come from earlier
 * ones.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/routeflags/routes.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/raw_http.h"
#include "testing/temp_home.h"

namespace qm::bridge {

class RelaysTestPeer {
 public:
  static void SetFirstStatusWait(App& app, std::chrono::nanoseconds wait) {
    std::lock_guard lock(app.mu_);
    app.firstStatusWait_ = wait;
  }
  // Calls the function paired with the context that awaitFirstStatusRead waits on, which stands in
  // for a finished status read.
  static void MarkFirstStatusRead(App& app) { app.statusRead_.second(); }
  static void AwaitFirstStatusRead(App& app) { app.awaitFirstStatusRead(); }
  static apirelay::Config APIConfig(App& app) { return app.apiRelayConfig(); }
  static files::RelayConfig FileConfig(App& app) { return app.relayConfig("ns1", "w1"); }
  static std::string FilesSocket(App& app) { return app.filesSocket(); }
  static base::Expected<std::string> OpenAPIRelay(App& app) { return app.openAPIRelay(); }
  static void Publish(App& app, std::vector<RawJSON> records, std::int64_t more) {
    app.publishFileTransfers(std::move(records), more);
  }
  static void PublishRoutes(App& app, routeflags::Routes routes) { app.publishRoutes(routes); }
};

namespace {

constexpr std::string_view pageOrigin = "quarrymint-desktop://app";

// The member order matters. The home and the recorder exist before the constructor's body makes
// the App, and since members are destroyed in reverse, the App goes first while both are still
// there.
struct RelaysApp {
  explicit RelaysApp(const std::function<void(Host&)>& adjust = {}) {
    Host h = rec.MakeHost();
    h.TerminalOrigins = {std::string(pageOrigin)};
    // Runs after the defaults, so a test can replace any of them, the origins included.
    if (adjust) adjust(h);
    app = New(std::move(h));
  }
  qmtest::TempHome home;
  HostRecorder rec;
  std::unique_ptr<App> app;
};

// The value of a successful answer ("true,<json>").
nlohmann::json answerValue(const std::string& answer) {
  EXPECT_TRUE(answer.starts_with("true,")) << answer;
  // The EXPECT above does not end the function, so a failed answer leaves here with an empty value
  // and is not parsed.
  if (!answer.starts_with("true,")) return {};
  // Five is the length of "true,", so "true,true" leaves "true".
  return nlohmann::json::parse(answer.substr(5));
}

// Both relays must give the same answer for each origin. The cases include one that differs from
// the page's origin only in its first letter's case, and "null", the text browsers send for an
// opaque origin.
TEST(RelaysTest, OriginsAreAdmittedExactly) {
  RelaysApp a;
  const apirelay::Config api = RelaysTestPeer::APIConfig(*a.app);
  const files::RelayConfig file = RelaysTestPeer::FileConfig(*a.app);
  struct Case {
    std::string origin;
    bool want;
  };
  const Case cases[] = {
      {"", true},
      {std::string(pageOrigin), true},
      {"Quarrymint-desktop://app", false},
      {"http://127.0.0.1:5173", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api.Admit(c.origin), c.want) << c.origin;
    EXPECT_EQ(file.Admit(c.origin), c.want) << c.origin;
  }
}

TEST(RelaysTest, TheGateWaitsForTheFirstStatusReadAtMostItsWait) {
  RelaysApp a;
  RelaysTestPeer::SetFirstStatusWait(*a.app, std::chrono::minutes(5));
  // The wait blocks its thread, so it runs in another one. The future of std::async also joins
  // that thread when it is destroyed, so a wait that never ended would hold the test here.
  auto asked =
      std::async(std::launch::async, [&] { RelaysTestPeer::AwaitFirstStatusRead(*a.app); });
  // Still waiting after 50 ms shows that the call does not return by itself.
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  RelaysTestPeer::MarkFirstStatusRead(*a.app);
  // Ten seconds is far below the five minutes set, so a return within it can only come from the
  // mark.
  EXPECT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  RelaysApp b;
  // Nothing marks the read for this App, so only its own 100 ms can end the wait.
  RelaysTestPeer::SetFirstStatusWait(*b.app, std::chrono::milliseconds(100));
  auto timed =
      std::async(std::launch::async, [&] { RelaysTestPeer::AwaitFirstStatusRead(*b.app); });
  EXPECT_EQ(timed.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  RelaysApp c;
  RelaysTestPeer::SetFirstStatusWait(*c.app, std::chrono::minutes(5));
  auto stopped =
      std::async(std::launch::async, [&] { RelaysTestPeer::AwaitFirstStatusRead(*c.app); });
  // Neither a mark nor the time can end this wait soon, which leaves the stop of the App.
  c.app->Close();
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // After Close the question returns at once, and no relay opens.
  RelaysTestPeer::AwaitFirstStatusRead(*c.app);
  auto closed = RelaysTestPeer::OpenAPIRelay(*c.app);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Text(), "the app is shutting down, so its API relay cannot open");
}

TEST(RelaysTest, OpenAPIRelayAnswersOneURL) {
  RelaysApp a;
  const nlohmann::json first = answerValue(SendCall(*a.app, a.rec, "openAPIRelay"));
  const nlohmann::json second = answerValue(SendCall(*a.app, a.rec, "openAPIRelay"));
  ASSERT_TRUE(first.contains("url"));
  EXPECT_TRUE(first["url"].get<std::string>().starts_with("http://127.0.0.1:"));
  // The second call must answer with the URL of the first, port included, and not open another
  // relay.
  EXPECT_EQ(first, second);
}

TEST(RelaysTest, FilesSocket) {
  RelaysApp a;
  // With FilesSocket left empty the path is made from the temporary home.
  EXPECT_EQ(RelaysTestPeer::FilesSocket(*a.app), a.home.Path() + "/local-ops.sock");
  RelaysApp b([](Host& h) { h.FilesSocket = "/elsewhere/ops.sock"; });
  EXPECT_EQ(RelaysTestPeer::FilesSocket(*b.app), "/elsewhere/ops.sock");
}

TEST(RelaysTest, PublishedTransfersAndTheirCount) {
  RelaysApp a;
  RelaysTestPeer::Publish(*a.app, {RawJSON{R"({"id":"t1"})"}}, 2);
  State s = DispatchTestPeer::CopyState(*a.app);
  EXPECT_EQ(s.FileTransfers.size(), 1u);
  EXPECT_EQ(s.FileTransfersMore, 2);
  EXPECT_EQ(s.FileTransfersMoreText, "2 more files of this transfer are not listed here.");
  // A count of 0 gives an empty sentence, and the document then leaves the count's key out instead
  // of writing 0.
  RelaysTestPeer::Publish(*a.app, {}, 0);
  s = DispatchTestPeer::CopyState(*a.app);
  EXPECT_EQ(s.FileTransfersMoreText, "");
  auto doc = a.app->snapshot();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find("fileTransfersMore"), std::string::npos);
}

TEST(RelaysTest, TheFilesRouteOpensClosesAndSwitchesTheRelay) {
  auto daemon = qmtest::FakeDaemon::Start();
  ASSERT_TRUE(daemon);
  const std::string socket = (*daemon)->SocketPath();
  RelaysApp a([&](Host& h) {
    // Shows the Files route from the start, so the relay is enabled while the App is being built.
    h.FilesEnabled = true;
    h.FilesSocket = socket;
  });
  EXPECT_TRUE(RelaysTestPeer::FileConfig(*a.app).Enabled());
  const nlohmann::json opened =
      answerValue(SendCall(*a.app, a.rec, "openFiles", R"(["ns1","w1"])"));
  ASSERT_TRUE(opened.contains("id"));
  EXPECT_EQ(opened["id"], 1);
  auto place = qmtest::SplitLoopbackURL(opened["url"].get<std::string>());
  ASSERT_TRUE(place);

  (*daemon)->Serve(qmtest::Route::Exact("GET", "/local/v1/files/ns1/w1/info"),
                   qmtest::Response::Json(200, R"({"home":"/home/u"})"));
  // place holds the address to connect to and the path of the opened relay. With "/info" added,
  // the relay's request arrives at the daemon as /local/v1/files/ns1/w1/info.
  auto info = qmtest::RawExchange(place->first, "GET " + place->second + "/info HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->body, R"({"home":"/home/u"})");

  // The same daemon answer, asked for by a page call instead of through the relay's URL, comes
  // back with its status, type and body as separate fields.
  const nlohmann::json lookup =
      answerValue(SendCall(*a.app, a.rec, "lookUpFile", R"(["ns1","w1","GET","/info"])"));
  EXPECT_EQ(lookup["status"], 200);
  EXPECT_EQ(lookup["type"], "application/json");
  EXPECT_EQ(lookup["body"], R"({"home":"/home/u"})");

  // Switched off: the relay is closed at once, and the file calls refused.
  routeflags::Routes off = DispatchTestPeer::CopyState(*a.app).Routes;
  off.Files = false;
  RelaysTestPeer::PublishRoutes(*a.app, off);
  // The exchange itself must fail, which is more than an error status from a relay that still
  // listens.
  EXPECT_FALSE(qmtest::RawExchange(place->first, "GET / HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(RelaysTestPeer::FileConfig(*a.app).Enabled());
  // While the route is hidden, the call is refused as a name the bridge does not know, so it never
  // reaches the relay.
  EXPECT_THAT(SendCall(*a.app, a.rec, "openFiles", R"(["ns1","w1"])"),
              ::testing::HasSubstr("unknown bridge function"));

  routeflags::Routes on = off;
  on.Files = true;
  RelaysTestPeer::PublishRoutes(*a.app, on);
  const nlohmann::json again = answerValue(SendCall(*a.app, a.rec, "openFiles", R"(["ns1","w1"])"));
  // Numbering goes on across the switch: the first relay had id 1 and the new one gets 2, so an
  // old id cannot close a newer relay.
  EXPECT_EQ(again["id"], 2);
  EXPECT_EQ(SendCall(*a.app, a.rec, "closeFiles", "[2]"), "true,true");
  // Closing by id ends that relay's listener too, with the route still shown.
  EXPECT_FALSE(qmtest::RawExchange(qmtest::SplitLoopbackURL(again["url"].get<std::string>())->first,
                                   "GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(SendCall(*a.app, a.rec, "fileRelayUnreachable"), "true,true");
}

}  // namespace
}  // namespace qm::bridge
