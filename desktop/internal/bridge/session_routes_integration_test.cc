// The session side views and the record download through the page calls,
// against the fake daemon on the App's own socket: the argument checks that
// read nothing, the outline's incarnation check, refusals answered in words,
// bodies carried as one JSON value, and downloads that save, are cancelled
// by the person, or are cancelled by id while the record arrives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/files/files.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/qm/apiread/daemon_test_util.h"
#include "internal/cli/localapi/objects.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/temp_dir.h"
#include "testing/temp_home.h"

namespace qm::bridge {

// Cancels on the App directly, so a test can do it while a Send is still blocked in the download.
class SessionRoutesTestPeer {
 public:
  static void Cancel(App& app, std::uint64_t id) { app.cancelSessionRecord(id); }
};

namespace {

using qm::apiread::RouteOf;
using qmtest::Response;
using ::testing::HasSubstr;

// The expected text of a failed call: false, a comma, then the sentence as a JSON string. A
// successful call reads "true," and its JSON answer.
std::string failed(const std::string& sentence) { return "false," + base::EncodeJSON(sentence); }

// Runs an App with sessions on against a fake daemon. The save panel is a stub that notes each
// suggested name and answers with chosen_, which starts empty and so acts as a cancelled panel
// until a test sets it.
class SessionRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = qmtest::FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
    Host h = rec_.MakeHost();
    h.SessionsEnabled = true;
    h.ChooseSave = [this](const std::string& suggested) -> base::Expected<std::string> {
      suggested_.push_back(suggested);
      if (onChoose_) onChoose_();
      return chosen_;
    };
    app_ = New(std::move(h));
  }
  void TearDown() override { app_->Close(); }

  std::string Send(std::string_view fn, std::string_view args) {
    return SendCall(*app_, rec_, fn, args);
  }

  // Declared first so that it is destroyed last, after the daemon whose socket lies in it.
  qmtest::TempHome home_;
  std::unique_ptr<qmtest::FakeDaemon> daemon_;
  HostRecorder rec_;
  std::unique_ptr<App> app_;
  std::vector<std::string> suggested_;
  std::string chosen_;
  std::function<void()> onChoose_;
};

// Each row breaks one rule: a wrong count, an empty or non-string part, a negative or fractional
// cursor, or a names list that is empty, holds an empty name or is no array.
TEST_F(SessionRoutesTest, ArgumentsAreCheckedBeforeAnythingIsRead) {
  struct Case {
    const char* fn;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"sessionOutline", R"(["team","s1","u1",0])", "sessionOutline takes 5 arguments, got 4"},
      {"sessionOutline", R"(["team","s1","",0,0])",
       "sessionOutline: argument 3 is not a non-empty string"},
      {"sessionOutline", R"(["team",7,"u1",0,0])",
       "sessionOutline: argument 2 is not a non-empty string"},
      {"sessionOutline", R"(["team","s1","u1",-1,0])",
       "sessionOutline: argument 4 is not a non-negative integer"},
      {"sessionOutline", R"(["team","s1","u1",0,1.5])",
       "sessionOutline: argument 5 is not a non-negative integer"},
      {"sessionNotes", R"(["team","s1"])", "sessionNotes takes 3 arguments, got 2"},
      {"sessionPeople", R"(["","s1","u1"])", "sessionPeople: argument 1 is not a non-empty string"},
      {"sessionPresence", R"(["team"])", "sessionPresence takes 2 arguments, got 1"},
      {"sessionPresence", R"(["",["s1"]])", "sessionPresence: argument 1 is not a non-empty string"},
      {"sessionPresence", R"(["team",[]])",
       "sessionPresence: argument 2 is not a list of session names"},
      {"sessionPresence", R"(["team",["s1",""]])",
       "sessionPresence: argument 2 is not a list of session names"},
      {"sessionPresence", R"(["team","s1"])",
       "sessionPresence: argument 2 is not a list of session names"},
  };
  for (const Case& c : cases) EXPECT_EQ(Send(c.fn, c.args), failed(c.want)) << c.fn << c.args;
  // Counted over all rows together, so a single call that got past its checks would show here.
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(SessionRoutesTest, OutlineOfAnotherIncarnationIsRefused) {
  // Built from the same cursors, 2 and 9, that the call below passes.
  const auto route = RouteOf(localapi::AgentSessionOutline("team", "s1", 2, 9));
  struct Case {
    const char* name;
    const char* body;
    std::string want;
  };
  // The first row puts "b" before "a" to show that key order survives. The last shows that a body
  // without a session counts as a mismatch, not as a pass.
  const Case cases[] = {
      {"same uid", R"({"session":{"uid":"u1"},"entries":[{"b":1,"a":2}]})",
       R"(true,{"refused":false,"body":{"session":{"uid":"u1"},"entries":[{"b":1,"a":2}]}})"},
      {"other uid", R"({"session":{"uid":"u0"}})",
       failed("the outline belongs to another session than the one asked for")},
      {"no session", R"({"entries":[]})",
       failed("the outline belongs to another session than the one asked for")},
  };
  for (const Case& c : cases) {
    daemon_->Serve(route, Response::Json(200, c.body));
    EXPECT_EQ(Send("sessionOutline", R"(["team","s1","u1",2,9])"), c.want) << c.name;
  }
}

// A 403 becomes a successful call with refused set, while a 500 and a daemon that is gone become
// failed calls.
TEST_F(SessionRoutesTest, RefusalsAreAnswersAndFailuresAreErrors) {
  daemon_->Serve(RouteOf(localapi::AgentSessionOutline("team", "s1", 0, 0)),
                 Response::Status(403, "Forbidden", "not allowed"));
  EXPECT_EQ(Send("sessionOutline", R"(["team","s1","u1",0,0])"),
            R"(true,{"refused":true,"message":"not allowed"})");
  daemon_->Serve(RouteOf(localapi::AgentSessionPeople("team", "s1")),
                 Response::Json(200, R"({"people":[{"name":"<b>ada</b>"}]})"));
  // The body rides as a value; the answer script escapes what could end it.
  const std::string people = Send("sessionPeople", R"(["team","s1","any-uid"])");
  EXPECT_THAT(people, HasSubstr(R"("body":{"people":[{"name":"\u003cb\u003eada\u003c/b\u003e"}]})"));
  daemon_->Serve(RouteOf(localapi::AgentSessionNotes("team", "s1")),
                 Response::Status(500, "InternalError", "down"));
  EXPECT_EQ(Send("sessionNotes", R"(["team","s1","u1"])"), failed("agentsession notes: down"));
  daemon_->Serve(RouteOf(localapi::AgentSessionPresence("team", {"s1", "s2"})),
                 Response::Json(200, R"({"sessions":{}})"));
  EXPECT_EQ(Send("sessionPresence", R"(["team",["s1","s2"]])"),
            R"(true,{"refused":false,"body":{"sessions":{}}})");
  // Stopped last, since the calls above need the daemon. The check below leaves open what follows
  // the colon.
  daemon_->Stop();
  EXPECT_THAT(Send("sessionNotes", R"(["team","s1","u1"])"),
              HasSubstr("the daemon's local API did not answer: "));
}

// With SessionsEnabled not set, the calls are unknown to the dispatcher, so the error is not the
// handlers' own "sessions is not enabled".
TEST_F(SessionRoutesTest, SessionsOffRefusesEveryView) {
  // The App from SetUp is closed before it is replaced; TearDown closes the new one.
  app_->Close();
  Host h = rec_.MakeHost();
  app_ = New(std::move(h));
  for (const char* fn : {"sessionOutline", "sessionNotes", "sessionPeople", "sessionPresence"})
    EXPECT_THAT(Send(fn, "[]"), HasSubstr("unknown bridge function")) << fn;
}

const std::string kFormat = std::string(api::APIGroupDomain()) + "/agent-session-bundle/v1";

// A bundle that the download accepts for the session with this uid: it carries the format name,
// the uid and a transcript marked complete.
std::string bundle(const std::string& uid) {
  return R"({"format":")" + kFormat + R"(","session":{"uid":")" + uid +
         R"(","status":{"transcript":{"store":"s3"}}},"transcript":{"turns":[]},)"
         R"("completeness":{"transcript":{"state":"complete"}}})";
}

// Takes ids through their possible ends: 1 is saved, 2 meets a closed panel, 3 is cancelled before
// it starts, 4 fails on an empty uid, and 99 was never prepared. The steps share one App and its
// counter, so their order matters.
TEST_F(SessionRoutesTest, DownloadsSaveOrAreCancelled) {
  qmtest::TempDir dest;
  daemon_->Serve(RouteOf(localapi::AgentSessionBundle("team", "a/b")),
                 Response::Json(200, bundle("u1")));
  // Ids count from 1 and are never handed out twice.
  EXPECT_EQ(Send("prepareSessionRecord", "[]"), "true,1");
  EXPECT_EQ(Send("prepareSessionRecord", "[]"), "true,2");

  chosen_ = dest.Join("saved.json");
  EXPECT_EQ(Send("downloadSessionRecord", R"([1,"team","a/b","u1"])"), R"(true,"saved")");
  // The slash of "a/b" is a dash in the suggestion, while the daemon is still asked for the real
  // name.
  EXPECT_EQ(suggested_, std::vector<std::string>{"team-a-b-record.json"});
  EXPECT_TRUE(base::ReadFile(chosen_).has_value());
  // The entry ended with its download.
  EXPECT_EQ(Send("downloadSessionRecord", R"([1,"team","a/b","u1"])"), R"(true,"cancelled")");

  chosen_.clear();  // the person closed the panel
  EXPECT_EQ(Send("downloadSessionRecord", R"([2,"team","a/b","u1"])"), R"(true,"cancelled")");

  EXPECT_EQ(Send("prepareSessionRecord", "[]"), "true,3");
  EXPECT_EQ(Send("cancelSessionRecord", "[3]"), "true,null");
  // Taken before the two dead ids are tried, so the comparison after them proves that neither
  // reached the daemon.
  const std::size_t asked = daemon_->RequestCount();
  EXPECT_EQ(Send("downloadSessionRecord", R"([3,"team","a/b","u1"])"), R"(true,"cancelled")");
  EXPECT_EQ(Send("downloadSessionRecord", R"([99,"team","a/b","u1"])"), R"(true,"cancelled")");
  EXPECT_EQ(daemon_->RequestCount(), asked);
  // Cancelling an unknown id is a quiet success.
  EXPECT_EQ(Send("cancelSessionRecord", "[42]"), "true,null");

  EXPECT_EQ(Send("prepareSessionRecord", "[]"), "true,4");
  EXPECT_EQ(Send("downloadSessionRecord", R"([4,"team","a/b",""])"),
            failed("the session is not available"));
  // The failed attempt used up id 4, so even correct arguments no longer start a download.
  EXPECT_EQ(Send("downloadSessionRecord", R"([4,"team","a/b","u1"])"), R"(true,"cancelled")");
}

// The cancel is sent from inside the body's own production, so it lands in mid-download without
// any sleep or timing guess.
TEST_F(SessionRoutesTest, CancellingByIdEndsADownloadInProgress) {
  qmtest::TempDir dest;
  // A usable path, so a panel shown by mistake could lead to a real save and the test would
  // notice.
  chosen_ = dest.Join("never.json");
  // The bundle keeps arriving until the page cancels the download by id.
  const qmtest::RepeatedBody endless{.head = R"({"transcript":")",
                                     .unit = std::string(4096, 'x'),
                                     .count = 1 << 20,
                                     .tail = "\"}"};
  // Shared because the lambdas that count are copied, and atomic because the daemon may call them
  // on another thread.
  auto pieces = std::make_shared<std::atomic<int>>(0);
  App* app = app_.get();
  const qmtest::BodySource source = [endless, pieces, app] {
    qmtest::BodyPieces inner = endless.Source()();
    return [inner, pieces, app]() -> std::string_view {
      // Fires once, when the fourth piece is asked for. With units of 4096 bytes repeated 1048576
      // times the body is about 4 GiB, so the download is far from finished by then. Id 1 is the
      // first that this App hands out below.
      if (++*pieces == 4) SessionRoutesTestPeer::Cancel(*app, 1);
      return inner();
    };
  };
  daemon_->Serve(RouteOf(localapi::AgentSessionBundle("team", "s1")),
                 Response::Streamed(200, endless.Length(), source));
  EXPECT_EQ(Send("prepareSessionRecord", "[]"), "true,1");
  const std::string answer = Send("downloadSessionRecord", R"([1,"team","s1","u1"])");
  // A cancel in mid-read is a failed call, unlike the word "cancelled" for a closed panel or a
  // dead id.
  EXPECT_THAT(answer, ::testing::StartsWith("false,"));
  // The panel comes after the record has arrived, so a download cut short never shows it.
  EXPECT_TRUE(suggested_.empty());
}

// ChooseSave is left empty here. Preparing still hands out an id; it is the download that fails.
TEST_F(SessionRoutesTest, WithoutASavePanelNothingIsAsked) {
  app_->Close();
  Host h = rec_.MakeHost();
  h.SessionsEnabled = true;
  app_ = New(std::move(h));
  EXPECT_EQ(Send("prepareSessionRecord", "[]"), "true,1");
  EXPECT_EQ(Send("downloadSessionRecord", R"([1,"team","s1","u1"])"),
            failed("this version of the app cannot save files"));
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

}  // namespace
}  // namespace qm::bridge
