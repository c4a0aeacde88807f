// Licence acceptance against the fake daemon: the write, the unchanged and
// refused outcomes, conflict retries with re-reads, and refused writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/model_license_write.h"
#include "desktop/internal/qm/apiread/origin_write.h"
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

constexpr std::string_view kLicense = "nvidia-cuda-eula";

// Builds the endpoint around runtime, which is spliced in as raw JSON and so must be a complete
// value. The 23-digit size fits neither a 64-bit integer nor a double exactly, so it shows whether
// a rewrite keeps unrelated numbers digit for digit.
std::string Endpoint(std::string_view runtime) {
  return R"({"kind":"ModelEndpoint","metadata":{"name":"e1","namespace":"team","resourceVersion":"3"},)"
         R"("spec":{"model":"m","size":12345678901234567890123,"runtime":)" +
         std::string(runtime) + "}}";
}

// Starts a fake daemon for each test and runs the real client against its socket, so the tests see
// both the returned Doc and the requests that were made.
class AcceptLicenseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }
  // Builds the route with the same request functions as the code under test, so the paths agree
  // without being spelled out. Anything but "GET" gives the update route.
  Route At(std::string_view method) const {
    const std::string& gv = api::WorkstationsGroupVersion();
    localapi::Request r = method == "GET"
                              ? localapi::ReadAt("self", gv, "modelendpoints", "team", "e1")
                              : localapi::UpdateAt("self", gv, "modelendpoints", "team", "e1");
    return Route::Exact(r.Method, r.Target);
  }
  // The empty origin stands for "self", so no device status is read. The 5s limit spans all
  // attempts and their waits, so the six-attempt cases must finish within it.
  base::Expected<Doc> Accept() {
    return AcceptModelLicense(base::Context(), daemon_->SocketPath(), 5s, "", "team", "e1",
                              kLicense);
  }
  // Counts writes alone; the GETs made before the first write and after each conflict are left
  // out.
  std::vector<RecordedRequest> Puts() const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : daemon_->Requests()) {
      if (r.method == "PUT") out.push_back(r);
    }
    return out;
  }
  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(AcceptLicenseTest, Outcomes) {
  const std::string conflict = "the object has been modified";
  struct Case {
    std::string name;
    std::string runtime;
    std::vector<Response> writes;
    // Tells a real write from an unchanged or refused outcome: those must send nothing, even
    // though a 200 is ready for them.
    std::size_t wantPuts;
    Doc want;
  };
  // The runtime gives the starting licences and writes gives the PUT answers in order. In the
  // folded case the list of four entries shrinks to one: the duplicate and the number 7 go
  // silently, while x gets its own line. The two retry cases mark the limit from both sides: five
  // conflicts leave a sixth attempt that succeeds, and six use them all up.
  const std::vector<Case> cases = {
      {"first acceptance",
       R"({"variant":"cuda"})",
       {Response::Json(200, "{}")},
       1,
       {.Stdout = "modelendpoint/e1 accepted nvidia-cuda-eula\n"}},
      {"already accepted",
       R"({"variant":"cuda","acceptedLicenses":["nvidia-cuda-eula"]})",
       {Response::Json(200, "{}")},
       0,
       {.Stdout = "modelendpoint/e1 unchanged: nvidia-cuda-eula is already accepted\n"}},
      {"unknown name dropped, duplicate folded",
       R"({"variant":"cuda","acceptedLicenses":["nvidia-cuda-eula","x",7,"nvidia-cuda-eula"]})",
       {Response::Json(200, "{}")},
       1,
       {.Stdout = "modelendpoint/e1 accepted nvidia-cuda-eula\n"
                  "modelendpoint/e1 removed x from spec.runtime.acceptedLicenses, because "
                  "variant cuda does not need it\n"}},
      {"variant that needs no licence",
       R"({"variant":"metal"})",
       {Response::Json(200, "{}")},
       0,
       {.Stderr = "modelendpoint accept-license: modelendpoint/e1 does not need license "
                  "\"nvidia-cuda-eula\". Variant metal needs no license.\n",
        .ExitCode = 2}},
      {"five conflicts then success",
       R"({"variant":"cuda"})",
       {Response::Status(409, "Conflict", conflict), Response::Status(409, "Conflict", conflict),
        Response::Status(409, "Conflict", conflict), Response::Status(409, "Conflict", conflict),
        Response::Status(409, "Conflict", conflict), Response::Json(200, "{}")},
       6,
       {.Stdout = "modelendpoint/e1 accepted nvidia-cuda-eula\n"}},
      {"six conflicts",
       R"({"variant":"cuda"})",
       {Response::Status(409, "Conflict", conflict)},
       6,
       {.Stderr = "modelendpoint accept-license team/e1: " + conflict +
                  " (retries exhausted after 6 attempts)\n",
        .ExitCode = 1}},
      {"a 409 of another reason",
       R"({"variant":"cuda"})",
       {Response::Status(409, "AlreadyExists", "taken")},
       1,
       {.Stderr = "modelendpoint accept-license team/e1: taken\n", .ExitCode = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The daemon lives through the whole table, so requests of the previous case must be dropped
    // before PUTs are counted.
    daemon_->ClearRequests();
    daemon_->Serve(At("GET"), Response::Json(200, Endpoint(c.runtime)));
    // The "six conflicts" case lists one answer yet expects six PUTs, so the last answer has to
    // serve the later requests too.
    daemon_->ServeInTurn(At("PUT"), c.writes);
    base::Expected<Doc> got = Accept();
    // Even failed and refused outcomes are Docs here; an error would mean the transport failed.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    std::vector<RecordedRequest> puts = Puts();
    EXPECT_EQ(puts.size(), c.wantPuts);
    for (const RecordedRequest& put : puts) {
      // Checked on each PUT, retries included, since each one is built again from a fresh read.
      // The exact list also proves that unknown names and duplicates are gone.
      EXPECT_THAT(put.body, HasSubstr(R"("acceptedLicenses":["nvidia-cuda-eula"])"));
      EXPECT_THAT(put.body, HasSubstr(R"("size":12345678901234567890123)"));
    }
  }
}

// Covers which failures stay errors and which become a Doc. The PUT route is served anew for each
// part, while the GET answer stays the same.
TEST_F(AcceptLicenseTest, TransportFailures) {
  daemon_->Serve(At("GET"), Response::Json(200, Endpoint(R"({"variant":"cuda"})")));
  daemon_->Serve(At("PUT"), Response::Failing(Failure::kCloseAfterRequest));
  // The daemon took the request and closed without answering, so the write may have been made and
  // must not be reported as unsent.
  base::Expected<Doc> lost = Accept();
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(base::Is(lost.error(), ErrAnswerLost)) << lost.error().Text();

  // The daemon lacks the route: nothing was sent.
  daemon_->Serve(At("PUT"), Response::Text(404, "404 page not found"));
  // A plain-text 404 comes from the router rather than from an object lookup, which is why it
  // counts as not sent.
  base::Expected<Doc> unsent = Accept();
  ASSERT_FALSE(unsent.has_value());
  EXPECT_TRUE(base::Is(unsent.error(), ErrNotSent)) << unsent.error().Text();

  // Writes that go nowhere after a conflict reached the daemon report that
  // conflict, never a request that was not sent: the caller must not run
  // the tool over a write the daemon may hold.
  daemon_->ServeInTurn(At("PUT"), {Response::Status(409, "Conflict", "modified"),
                                   Response::Text(404, "404 page not found")});
  // The first PUT gets the 409 and the later ones go nowhere. Each of those returns the saved
  // conflict, which counts as a conflict again, so the retries run to the sixth attempt and the
  // text says so.
  base::Expected<Doc> after = Accept();
  ASSERT_TRUE(after.has_value()) << after.error().Text();
  EXPECT_EQ(after->ExitCode, 1);
  EXPECT_EQ(
      after->Stderr,
      "modelendpoint accept-license team/e1: modified (retries exhausted after 6 attempts)\n");
}

// For an origin other than "self" a missing object must not become ErrNotSent, which would invite
// the caller to run the tool instead.
TEST_F(AcceptLicenseTest, ControlPlaneReadFailureIsRefusal) {
  const std::string& gv = api::WorkstationsGroupVersion();
  localapi::Request read = localapi::ReadAt("hub", gv, "modelendpoints", "team", "e1");
  // Only the object read is served. Its 404 ends the call before any write, so the result does not
  // depend on a known connection.
  daemon_->Serve(Route::Exact(read.Method, read.Target), Response::Status(404, "NotFound", "no"));
  base::Expected<Doc> got =
      AcceptModelLicense(base::Context(), daemon_->SocketPath(), 5s, "hub", "team", "e1", kLicense);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The daemon's own message "no" is replaced by the control plane sentence, and the exit code is
  // 1, not the 2 of a licence refusal.
  EXPECT_EQ(
      *got,
      (Doc{.Stderr = "modelendpoint accept-license: " + std::string(controlPlaneSentence) + "\n",
           .ExitCode = 1}));
}

}  // namespace
}  // namespace qm::apiread
