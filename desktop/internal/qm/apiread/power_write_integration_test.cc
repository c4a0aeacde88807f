// Power writes and deletes against the fake daemon: conflict retries with
// re-reads, origin pinning, the local control-plane refusal, transport
// failures before and after sending, and the delete outcomes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/delete_write.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "desktop/internal/qm/apiread/power_write.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::RecordedRequest;
using qmtest::Response;
using qmtest::Route;
using ::testing::HasSubstr;

// Takes method and target from the same request builders the tests use elsewhere, so the fake
// answers one exact request; a write sent to another origin or connection finds no route here.
Route RouteOf(const localapi::Request& r) { return Route::Exact(r.Method, r.Target); }

// Passed to Power as its clock, so the time a start stamps on its intent is the same in each run.
std::chrono::system_clock::time_point FixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
}

// Serves both as the message of the fake's 409 and as part of the expected Stderr, which shows
// that the daemon's own words reach the user.
const std::string kConflictMsg = "the object has been modified";

// The spec is spliced in unquoted, so it must itself be a JSON value. An empty origin leaves the
// member out altogether instead of writing an empty string. The resource version is fixed at "5";
// tests that need another, or none, edit that exact text in the result.
std::string Workstation(std::string_view origin, std::string_view spec) {
  return std::string(R"({"apiVersion":"workstations.)") + std::string(api::APIGroupDomain()) +
         R"(/v1","kind":"Workstation","metadata":{"name":"w1","namespace":"team",)" +
         R"("resourceVersion":"5")" +
         (origin.empty() ? "" : R"(,"origin":")" + std::string(origin) + "\"") + R"(},"spec":)" +
         std::string(spec) + R"(,"status":{"phase":"Stopped"}})";
}

// Gives each test its own daemon with the device status already served, because a write to a
// control plane needs the connection listed there. A test adds the read and write routes it
// expects; leaving one out is how it makes a request fail.
class PowerWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
    // The two origins differ in one point: hub has the write connection c7 and far has none,
    // though both are logged in. That makes a write to hub pinned and a write to far refused.
    daemon_->Serve(RouteOf(DeviceStatusRequest()),
                   Response::Json(200, R"({"daemon":{"pid":1,"version":"v"},"origins":[)"
                                       R"({"name":"hub","loggedIn":true,"writeConnection":"c7"},)"
                                       R"({"name":"far","loggedIn":true}]})"));
  }
  const std::string& Socket() const { return daemon_->SocketPath(); }
  localapi::Request Read() const { return localapi::Workstation("team", "w1"); }
  // Tests pass "self" for a workstation whose metadata has no origin, and the origin's name for
  // one that has it.
  localapi::Request Merge(std::string_view origin) const {
    return localapi::SpecMergeAt(origin, api::WorkstationsGroupVersion(), "workstations", "team",
                                 "w1");
  }
  // The nonce "n1" goes along with each verb, but it shows up in the patch of a restart alone.
  base::Expected<Doc> Run(std::string_view verb) {
    return Power(base::Context(), Socket(), 5s, verb, "n1", "team", "w1", FixedNow);
  }
  // Filters by method because reads are recorded too: a merge patch arrives as POST, a whole
  // object as PUT and a delete as DELETE. The result keeps the order of arrival, which the
  // conflict test relies on to match sends with reads.
  std::vector<RecordedRequest> Sent(const std::string& method) const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : daemon_->Requests()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }
  std::unique_ptr<FakeDaemon> daemon_;
};

// Fixes the retry limit at six sends in total and shows that the reason of a 409, not its status
// alone, decides whether the write is tried again.
TEST_F(PowerWriteTest, ConflictsAreRetriedOnAFreshRead) {
  struct Case {
    std::string name;
    int conflicts;
    std::string otherRefusal;  // a final 409 of another reason, instead of success
    std::size_t wantSends;
    Doc want;
  };
  const std::string held = "workstation start team/w1: ";
  // The limit lies between the second and third case: after five conflicts the sixth send still
  // succeeds, while a sixth conflict ends the write with the attempt count added to the daemon's
  // message. The last case has status 409 as well, yet stops after one send and shows the message
  // without that suffix.
  const std::vector<Case> cases = {
      {"two conflicts then success", 2, "", 3, {.Stdout = "workstation team/w1 is starting\n"}},
      {"five conflicts then success", 5, "", 6, {.Stdout = "workstation team/w1 is starting\n"}},
      {"six conflicts exhaust the retries",
       6,
       "",
       6,
       {.Stderr = held + kConflictMsg + " (retries exhausted after 6 attempts)\n", .ExitCode = 1}},
      {"a 409 of another reason is not retried",
       0,
       "AlreadyExists",
       1,
       {.Stderr = held + "exists\n", .ExitCode = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake goes on recording across cases, so without this the sends of the previous case
    // would be counted in this one.
    daemon_->ClearRequests();
    // Each re-read gives a newer resource version; the patch must name it.
    std::vector<Response> reads;
    // One read comes before the first send and one after each conflict that is retried. Two
    // conflicts therefore need three reads, with versions 5, 6 and 7.
    for (int i = 0; i <= c.conflicts; ++i) {
      std::string obj = Workstation("", R"({"stopped":true})");
      // Replaces three characters, the digit and both its quotes, so the version stays a JSON
      // string even when it grows to two digits, as "10" does for i = 5.
      obj.replace(obj.find("\"5\""), 3, "\"" + std::to_string(5 + i) + "\"");
      reads.push_back(Response::Json(200, obj));
    }
    daemon_->ServeInTurn(RouteOf(Read()), reads);
    // The answers are used up in order: first the conflicts, then at most one final answer. With
    // six conflicts nothing follows them, since no seventh send is expected.
    std::vector<Response> answers(c.conflicts, Response::Status(409, "Conflict", kConflictMsg));
    if (!c.otherRefusal.empty()) {
      answers.push_back(Response::Status(409, c.otherRefusal, "exists"));
    } else if (c.conflicts < 6) {
      answers.push_back(Response::Json(200, Workstation("", R"({"stopped":false})")));
    }
    daemon_->ServeInTurn(RouteOf(Merge("self")), answers);

    base::Expected<Doc> got = Run("start");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    std::vector<RecordedRequest> posts = Sent("POST");
    ASSERT_EQ(posts.size(), c.wantSends);
    // Send i must name version 5 + i. A retry that resent the first patch would name 5 again and
    // fail here, so this proves that the patch is computed anew from the latest read.
    for (std::size_t i = 0; i < posts.size(); ++i) {
      EXPECT_THAT(posts[i].body,
                  HasSubstr(R"("resourceVersion":")" + std::to_string(5 + i) + "\""));
      EXPECT_THAT(posts[i].body, HasSubstr(R"("stopped":false)"));
    }
  }
}

// The first read shows a workstation without an origin, the read after the conflict shows it at
// hub. The write must not follow it there: it gives up and reports the conflict.
TEST_F(PowerWriteTest, ConflictAfterWhichTheObjectMovedStops) {
  daemon_->ServeInTurn(RouteOf(Read()),
                       {Response::Json(200, Workstation("", R"({"stopped":true})")),
                        Response::Json(200, Workstation("hub", R"({})"))});
  daemon_->Serve(RouteOf(Merge("self")), Response::Status(409, "Conflict", kConflictMsg));
  base::Expected<Doc> got = Run("stop");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The message lacks the "retries exhausted" suffix, because the write stopped for the move and
  // not for the number of attempts.
  EXPECT_EQ(*got,
            (Doc{.Stderr = "workstation stop team/w1: " + kConflictMsg + "\n", .ExitCode = 1}));
  EXPECT_EQ(Sent("POST").size(), 1u);
}

TEST_F(PowerWriteTest, ControlPlaneWritesArePinnedOrRefused) {
  // The connection c7 comes from the device status served in SetUp. No route is served for the
  // unpinned merge, so a write that left out the connection would fail instead of passing
  // unnoticed.
  const localapi::Request pinned = *Merge("hub").WithOriginConnection("hub", "c7");
  daemon_->Serve(
      RouteOf(pinned),
      Response::Json(200, Workstation("hub", R"({"stopped":false,"restartNonce":"n1"})")));
  daemon_->Serve(RouteOf(Read()), Response::Json(200, Workstation("hub", R"({"stopped":false})")));
  base::Expected<Doc> got = Run("restart");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->ExitCode, 0) << got->Stderr;
  std::vector<RecordedRequest> posts = Sent("POST");
  ASSERT_EQ(posts.size(), 1u);
  // Compares the full target, which carries the origin and its connection.
  EXPECT_EQ(posts[0].target, pinned.Target);
  EXPECT_THAT(posts[0].body, HasSubstr(R"("restartNonce":"n1")"));

  // "far" has no write connection: nothing reaches the write route.
  daemon_->ClearRequests();
  // Serving the read route again changes its answer, so the same workstation now appears to live
  // at far.
  daemon_->Serve(RouteOf(Read()), Response::Json(200, Workstation("far", R"({"stopped":false})")));
  got = Run("stop");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The refusal is made locally, yet it comes back as a Doc with exit code 1 and not as
  // ErrNotSent, so a caller following the usual pattern shows it instead of running the tool.
  EXPECT_EQ(*got,
            (Doc{.Stderr = "workstation stop team/w1: " + std::string(controlPlaneSentence) + "\n",
                 .ExitCode = 1}));
  EXPECT_TRUE(Sent("POST").empty());
}

// When the first read fails, the write can't tell where the workstation lives, so it sends
// nothing. The expected line names plain "w1", whereas failures after a successful read name
// "team/w1".
TEST_F(PowerWriteTest, ReadBeforeWriteFailureIsTheControlPlanesRefusal) {
  const Doc want{.Stderr = "workstation start w1: " + std::string(controlPlaneSentence) + "\n",
                 .ExitCode = 1};
  // One failure is an answer and the other a transport error before the request arrived; both must
  // end in the same Doc, not in an error.
  for (Response r : {Response::Status(404, "NotFound", "not found"),
                     Response::Failing(Failure::kCloseBeforeRequest)}) {
    daemon_->Serve(RouteOf(Read()), r);
    base::Expected<Doc> got = Run("start");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, want);
  }
  // Checked once after the loop, as no case in it may send a write.
  EXPECT_TRUE(Sent("POST").empty());
}

TEST_F(PowerWriteTest, FirstSendFailuresReachTheCaller) {
  daemon_->Serve(RouteOf(Read()), Response::Json(200, Workstation("", R"({"stopped":true})")));
  // The daemon has taken the request when the connection closes, so the write may or may not have
  // been applied. The error must match ErrAnswerLost and not ErrNotSent, or the caller would run
  // the verb a second time.
  daemon_->Serve(RouteOf(Merge("self")), Response::Failing(Failure::kCloseAfterRequest));
  base::Expected<Doc> lost = Run("start");
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(base::Is(lost.error(), ErrAnswerLost)) << lost.error().Text();

  // Removes the failing merge route along with the others. Status and read are then served again
  // but the merge is not, which makes the POST meet a missing route.
  daemon_->ClearRoutes();
  daemon_->Serve(RouteOf(DeviceStatusRequest()), Response::Json(200, R"({"daemon":{"pid":1}})"));
  daemon_->Serve(RouteOf(Read()), Response::Json(200, Workstation("", R"({"stopped":true})")));
  base::Expected<Doc> noRoute = Run("start");  // the daemon lacks the write route
  ASSERT_FALSE(noRoute.has_value());
  EXPECT_TRUE(base::Is(noRoute.error(), ErrNotSent)) << noRoute.error().Text();

  // Resets the count, so that zero requests below proves an unknown verb is turned down before
  // even the read.
  daemon_->ClearRequests();
  base::Expected<Doc> pause = Run("pause");
  ASSERT_FALSE(pause.has_value());
  EXPECT_TRUE(base::Is(pause.error(), ErrNotSent));
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(PowerWriteTest, WholeObjectIsPutWithoutResourceVersionAndKeepsNumbersExact) {
  // Both numbers break if the spec passes through ordinary number types: the first has 23 digits
  // and exceeds 64 bits, and the second is 2^53 + 1, which a double rounds to 9007199254740992.
  std::string obj =
      Workstation("", R"({"stopped":true,"big":12345678901234567890123,"odd":9007199254740993})");
  // Cuts the leading comma together with the member, so the object stays valid JSON. Without a
  // version there is nothing to guard a patch with, and the whole object is sent instead.
  obj.replace(obj.find(R"(,"resourceVersion":"5")"),
              std::string(R"(,"resourceVersion":"5")").size(), "");
  daemon_->Serve(RouteOf(Read()), Response::Json(200, obj));
  const localapi::Request put =
      localapi::UpdateAt("self", api::WorkstationsGroupVersion(), "workstations", "team", "w1");
  daemon_->Serve(RouteOf(put), Response::Json(200, Workstation("", R"({"stopped":false})")));
  base::Expected<Doc> got = Run("start");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  std::vector<RecordedRequest> puts = Sent("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // Looks for the digits as text in the raw body; parsing the body first could round them and hide
  // a loss.
  EXPECT_THAT(puts[0].body, HasSubstr(R"("big":12345678901234567890123)"));
  EXPECT_THAT(puts[0].body, HasSubstr(R"("odd":9007199254740993)"));
  EXPECT_TRUE(Sent("POST").empty());
}

// Reuses the daemon, status and read helpers of the power tests; a delete also reads the
// workstation first to learn where it is held.
class DeleteWriteTest : public PowerWriteTest {
 protected:
  localapi::Request Delete(std::string_view origin) const {
    return localapi::DeleteAt(origin, api::WorkstationsGroupVersion(), "workstations", "team",
                              "w1");
  }
};

// The answer to the delete decides the Stdout line, while the spec from the read before it decides
// whether Stderr has anything to say about a node.
TEST_F(DeleteWriteTest, Outcomes) {
  struct Case {
    std::string name;
    std::string spec;
    Response answer;
    std::string wantStdout;
    bool wantNodeLines;
  };
  // An empty 200 means the object is gone, while a returned object with a deletionTimestamp means
  // the deletion is still under way. A node counts when it is a string: the number 5 yields no
  // node lines and no failure either.
  const std::vector<Case> cases = {
      {"gone at once", "{}", Response::Text(200, ""), "workstation/w1 deleted\n", false},
      {"still being deleted", "{}",
       Response::Json(200,
                      R"({"metadata":{"name":"w1","deletionTimestamp":"2024-01-01T00:00:00Z"}})"),
       "workstation/w1 is being deleted\n", false},
      {"bound to a node", R"({"node":"n1"})", Response::Text(200, ""), "workstation/w1 deleted\n",
       true},
      {"a node that is not a string", R"({"node":5})", Response::Text(200, ""),
       "workstation/w1 deleted\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->Serve(RouteOf(Read()), Response::Json(200, Workstation("", c.spec)));
    daemon_->Serve(RouteOf(Delete("self")), c.answer);
    base::Expected<Doc> got = DeleteWorkstation(base::Context(), Socket(), 5s, "team", "w1", "");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Stdout, c.wantStdout);
    EXPECT_EQ(got->ExitCode, 0);
    // Tests that the node lines are present or absent and leaves their wording open. They don't
    // change the exit code, which stays 0.
    EXPECT_EQ(!got->Stderr.empty(), c.wantNodeLines) << got->Stderr;
  }
}

// The last argument, "hub", names a second place to look. When both places hold w1 the delete must
// not pick one, so it refuses and names the command for each.
TEST_F(DeleteWriteTest, TwoHomesRefuseUnlessHomeLacksIt) {
  daemon_->Serve(RouteOf(Read()), Response::Json(200, Workstation("", "{}")));
  daemon_->Serve(RouteOf(Delete("self")), Response::Text(200, ""));
  const localapi::Request atHome =
      localapi::ReadAt("hub", api::WorkstationsGroupVersion(), "workstations", "team", "w1");
  daemon_->Serve(RouteOf(atHome), Response::Json(200, Workstation("hub", "{}")));
  base::Expected<Doc> got = DeleteWorkstation(base::Context(), Socket(), 5s, "team", "w1", "hub");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(
      *got,
      (Doc{.Stderr = "delete: workstation/w1 is held in two places: stored on this device and "
                     "at hub. Run `qm workstation delete w1 --to self` to delete the one on "
                     "this device, or `qm workstation delete w1 --to hub` to delete the one "
                     "at hub\n",
           .ExitCode = 1}));
  // Must come before the second half, which does send a DELETE to the same fake.
  EXPECT_TRUE(Sent("DELETE").empty());

  // Now the lookup at hub answers 404, which leaves the device's copy as the sole one, and the
  // delete goes ahead at "self".
  daemon_->Serve(RouteOf(atHome), Response::Status(404, "NotFound", "no"));
  got = DeleteWorkstation(base::Context(), Socket(), 5s, "team", "w1", "hub");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Stdout, "workstation/w1 deleted\n");
}

TEST_F(DeleteWriteTest, RefusalsAndControlPlanes) {
  daemon_->Serve(RouteOf(Read()), Response::Json(200, Workstation("far", "{}")));
  base::Expected<Doc> got = DeleteWorkstation(base::Context(), Socket(), 5s, "team", "w1", "");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got,
            (Doc{.Stderr = "delete: " + std::string(controlPlaneSentence) + "\n", .ExitCode = 1}));

  daemon_->Serve(RouteOf(Read()), Response::Json(200, Workstation("hub", "{}")));
  // Just the pinned delete is served, so getting the daemon's "not yours" back also proves that
  // the request carried the connection c7.
  daemon_->Serve(RouteOf(*Delete("hub").WithOriginConnection("hub", "c7")),
                 Response::Status(403, "Forbidden", "not yours"));
  got = DeleteWorkstation(base::Context(), Socket(), 5s, "team", "w1", "");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Stderr, "delete: not yours\n");
  EXPECT_EQ(got->ExitCode, 1);

  // Here the caller names the origin itself, so no read of the object is set up; the pinned
  // connection still comes from the device status.
  const localapi::Request ua =
      localapi::DeleteAt("hub", api::CoreGroupVersion(), "userauthorizations", "team", "u1");
  daemon_->Serve(RouteOf(*ua.WithOriginConnection("hub", "c7")), Response::Text(200, ""));
  got = DeleteUserAuthorization(base::Context(), Socket(), 5s, "hub", "team", "u1");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, (Doc{.Stdout = "userauthorization/u1 deleted\n"}));
}

}  // namespace
}  // namespace qm::apiread
