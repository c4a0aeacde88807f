// The device and single-object reads against the fake daemon: the strict
// device status, the device's view of a workstation, object reads and the
// subscription sign-in check, each through success, refusal, missing route
// and transport failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "internal/cli/localapi/objects.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The query is cut off so that the route matches by path. Without a '?' find gives npos, and
// substr then keeps the whole target, as it does for /device/v1/status.
Route RouteOf(const localapi::Request& r) {
  return Route::Exact(r.Method, r.Target.substr(0, r.Target.find('?')));
}

// Each test gets a daemon of its own, so routes and recorded requests do not pass from one test to
// the next. Within a test they stay until replaced or cleared.
class DeviceReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    // A fatal failure in SetUp keeps the test body from running, so no test uses daemon_ when the
    // start failed.
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }
  const std::string& Socket() const { return daemon_->SocketPath(); }

  std::unique_ptr<FakeDaemon> daemon_;
};

// Takes one route through success, an undecodable answer, a refusal, a missing route and a lost
// answer. Serving the same route again replaces its answer, so the order of the steps matters.
TEST_F(DeviceReadsTest, DeviceStatus) {
  const Route route = RouteOf(DeviceStatusRequest());
  daemon_->Serve(route, Response::Json(200, R"({"daemon":{"pid":7,"version":"1.0"}})"));
  base::Expected<DeviceStatusRead> ok = DeviceStatus(base::Context(), Socket(), 5s);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->Doc, Doc{});
  EXPECT_EQ(ok->Status.Daemon.PID, 7);

  // The pid is well formed, yet the one unknown field must fail the whole answer. The read still
  // has a value, since an undecodable answer is shown to the user rather than returned as an
  // error.
  daemon_->Serve(route, Response::Json(200, R"({"daemon":{"pid":7},"newField":1})"));
  base::Expected<DeviceStatusRead> newer = DeviceStatus(base::Context(), Socket(), 5s);
  ASSERT_TRUE(newer.has_value()) << newer.error().Text();
  EXPECT_EQ(newer->Doc.ExitCode, 1);
  EXPECT_THAT(newer->Doc.Stderr, StartsWith("auth status: the daemon's answer did not decode: "));
  EXPECT_THAT(newer->Doc.Stderr, HasSubstr("json: unknown field \"newField\""));
  // Nothing decoded before the failure may leak out: the Status must equal a default one.
  EXPECT_EQ(newer->Status, devicestatus::Status{});

  daemon_->Serve(route, Response::Status(503, "ServiceUnavailable", "starting"));
  base::Expected<DeviceStatusRead> refused = DeviceStatus(base::Context(), Socket(), 5s);
  // A refusal is a value with a failed Doc, so has_value() alone does not mean that a status was
  // read.
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Doc.Stderr, "auth status: starting\n");
  EXPECT_EQ(refused->Doc.Reason, "ServiceUnavailable");

  // With no routes left the daemon answers 404 by itself, which must come back as an error and not
  // as a refusal like the 503 above.
  daemon_->ClearRoutes();
  base::Expected<DeviceStatusRead> missing = DeviceStatus(base::Context(), Socket(), 5s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), ErrNotSent));
  EXPECT_THAT(missing.error().Text(),
              HasSubstr("GET /device/v1/status answered 404 from no route (404 page not found)"));

  // The daemon takes the request and closes without answering. That must match ErrAnswerLost and
  // not ErrNotSent, because the request did arrive.
  daemon_->Serve(route, Response::Failing(Failure::kCloseAfterRequest));
  base::Expected<DeviceStatusRead> lost = DeviceStatus(base::Context(), Socket(), 5s);
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(base::Is(lost.error(), ErrAnswerLost));
}

TEST_F(DeviceReadsTest, ReadDeviceStatusSaysOnlyWhetherItHasOne) {
  const Route route = RouteOf(DeviceStatusRequest());
  const Exchange send = socketExchange(Socket());
  daemon_->Serve(route, Response::Json(200, R"({"daemon":{"pid":7,"version":"1.0"}})"));
  std::optional<devicestatus::Status> ok = ReadDeviceStatus(base::Context(), send, 5s);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Daemon.Version, "1.0");

  // An undecodable body, a refusal and a lost answer must look the same to the caller: no status
  // and no reason.
  for (const Response& r :
       {Response::Json(200, R"({"unknown":1})"), Response::Status(500, "InternalError", "no"),
        Response::Failing(Failure::kCloseAfterRequest)}) {
    daemon_->Serve(route, r);
    EXPECT_FALSE(ReadDeviceStatus(base::Context(), send, 5s).has_value());
  }
}

TEST_F(DeviceReadsTest, DeviceWorkstationAndObjectReads) {
  const localapi::Request dev = localapi::DeviceWorkstation("team", "w1");
  // The white space around the body is there on purpose, to show that the Doc holds the trimmed
  // body and a single newline.
  daemon_->Serve(RouteOf(dev), Response::Json(200, "\n  {\"kind\":\"Workstation\"}  \n"));
  base::Expected<Doc> ok = DeviceWorkstation(base::Context(), Socket(), 5s, "team", "w1");
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(*ok, Doc{.Stdout = "{\"kind\":\"Workstation\"}\n"});

  // This 404 comes from a served route with a status body, so it is a refusal with a Reason. The
  // 404 from no route further down has the same number but is an error.
  daemon_->Serve(RouteOf(dev), Response::Status(404, "NotFound", "no such workstation"));
  base::Expected<Doc> gone = DeviceWorkstation(base::Context(), Socket(), 5s, "team", "w1");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->Stderr, "get: no such workstation\n");
  EXPECT_EQ(gone->Reason, "NotFound");

  // A route the daemon lacks: DeviceWorkstation hands it back for the tool,
  // an object read shows it as a refusal.
  daemon_->ClearRoutes();
  base::Expected<Doc> missing = DeviceWorkstation(base::Context(), Socket(), 5s, "team", "w1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), ErrNotSent));
  // The same missing route through object has a value: the plain 404 text becomes the refusal,
  // after the label.
  base::Expected<Doc> missingObject =
      WorkstationResolvedConfiguration(base::Context(), Socket(), 5s, "team", "w1");
  ASSERT_TRUE(missingObject.has_value());
  EXPECT_EQ(missingObject->ExitCode, 1);
  EXPECT_EQ(missingObject->Stderr, "get-resolved-configuration: 404 page not found\n");

  const localapi::Request resolved = localapi::WorkstationResolvedConfiguration("team", "w1");
  daemon_->Serve(RouteOf(resolved), Response::Json(200, R"({"spec":{}})"));
  base::Expected<Doc> object =
      WorkstationResolvedConfiguration(base::Context(), Socket(), 5s, "team", "w1");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(*object, Doc{.Stdout = "{\"spec\":{}}\n"});

  // Both kinds of read must return an error when the answer is lost, so neither may turn it into a
  // failed Doc.
  daemon_->Serve(RouteOf(resolved), Response::Failing(Failure::kCloseAfterRequest));
  daemon_->Serve(RouteOf(dev), Response::Failing(Failure::kCloseAfterRequest));
  EXPECT_FALSE(WorkstationResolvedConfiguration(base::Context(), Socket(), 5s, "team", "w1"));
  EXPECT_FALSE(DeviceWorkstation(base::Context(), Socket(), 5s, "team", "w1"));
}

// Runs the sign-in check through one answer that allows it and a series that must not, using the
// same workstation uid "u1" throughout.
TEST_F(DeviceReadsTest, AllowsSubscription) {
  const localapi::Request req = localapi::WorkstationCredential("hub", "team", "w1", "u1", "agent");
  struct Case {
    const char* name;
    // An empty optional differs from a refusal: nothing is served, so the daemon's own 404 is what
    // the check sees.
    std::optional<Response> answer;  // none: no route
    bool want;
  };
  // Builds a 200 answer carrying the sign-in uid, so that a case can vary the body and the uid
  // separately.
  auto with = [](const char* body, const char* uid) {
    return Response::Json(200, body).WithHeader(std::string(signInUIDHeader), uid);
  };
  // Only the first case meets every condition; each later one breaks the uid match, the state, the
  // decoding or the exchange.
  const std::vector<Case> cases = {
      {"none for this workstation", with(R"({"state":"none"})", "u1"), true},
      {"none for another workstation", with(R"({"state":"none"})", "u2"), false},
      {"no uid header", Response::Json(200, R"({"state":"none"})"), false},
      {"signed in", with(R"({"state":"subscription"})", "u1"), false},
      {"undecodable", with(R"({"state":1})", "u1"), false},
      {"refused", Response::Status(403, "Forbidden", "no"), false},
      {"missing route", std::nullopt, false},
      {"lost", Response::Failing(Failure::kCloseAfterRequest), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The daemon is shared by all cases. Without this the missing route case would still find the
    // answer of the case before it, and the request count would keep growing.
    daemon_->ClearRoutes();
    daemon_->ClearRequests();
    if (c.answer) daemon_->Serve(RouteOf(req), *c.answer);
    EXPECT_EQ(AllowsSubscription(base::Context(), socketExchange(Socket()), "hub", "team", "w1",
                                 "u1", "agent"),
              c.want);
    // Exactly one request per case, also after a refusal or a lost answer, shows that the check
    // does not try again.
    EXPECT_EQ(daemon_->RequestCount(), 1u);
  }
}

}  // namespace
}  // namespace qm::apiread
