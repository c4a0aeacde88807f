// The credential and configuration calls through the bridge's one door:
// every call of both families answers a value, and no secret value, from
// the daemon's Secrets or from the page's own arguments, comes back in an
// answer, a pushed state, an app-log line or an error-log entry, on the
// success paths and the failure paths alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/qm/configs/call.h"
#include "desktop/internal/qm/credentials/call.h"
#include "desktop/internal/qm/write_gate.h"
#include "internal/cli/localapi/devicestatus/status.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The two markers differ so that a failed check tells which side a value leaked from: the daemon's
// stored Secrets or the page's own arguments.
constexpr std::string_view daemonMarker = "DAEMON-VALUE-7c1f";
constexpr std::string_view pageMarker = "PAGE-VALUE-93ab";

// A running daemon whose version equals the CLI's, from which WriteGateOf builds the test's gate.
struct openDaemon {
  struct {
    bool Running = true;
    std::string Version = "1.0";
  } Daemon;
  std::string CLIVersion = "1.0";
};

// The marker sits in spec.data.token, so an answer that passes a Secret on whole would carry it.
// The resourceVersion is the same 5 that the rollback call sends.
std::string secretJSON(std::string_view name, std::string_view origin) {
  nlohmann::json o = {{"apiVersion", api::CoreGroupVersion()},
                      {"kind", "Secret"},
                      {"metadata",
                       {{"name", name},
                        {"namespace", "team"},
                        {"origin", origin},
                        {"resourceVersion", "5"},
                        {"annotations", {{api::DomainKey("subject"), "user:ana"}}}}},
                      {"spec", {{"data", {{"token", daemonMarker}}}, {"type", "opaque"}}}};
  return o.dump();
}

// A daemon whose every object is a Secret carrying daemonMarker, and whose
// writes echo what they were sent, when healthy; whose writes lose their
// answers and whose reads are refused, when not.
void ServeStores(qmtest::FakeDaemon& daemon, bool healthy) {
  // The test calls this once per pass on the same daemon, so the routes of the healthy pass have
  // to go before the failing ones are set.
  daemon.ClearRoutes();
  // Served in both passes, which is why one call can still succeed against the failing daemon. The
  // origin, namespace and user match the scope that the calls send.
  devicestatus::Status status{.Origins = {{.Name = "hub",
                                           .URL = "https://hub.example",
                                           .User = "ana",
                                           .DefaultNamespace = "team",
                                           .LoggedIn = true,
                                           .WriteConnection = "c1"}}};
  daemon.Serve(qmtest::Route::Exact("GET", "/device/v1/status"),
               qmtest::Response::Json(200, status.MarshalJSON()));
  daemon.Handle(qmtest::Route::Prefix("GET", "/apis/"), [healthy](
                                                            const qmtest::RecordedRequest& r) {
    if (!healthy) return qmtest::Response::Status(500, "InternalError", "the store failed");
    // The special paths are tested before the general answers: without this order a references or
    // access read would get a Secret back.
    if (r.path.ends_with("/references")) {
      return qmtest::Response::Json(
          200,
          R"({"secret":"k","references":[{"kind":"WorkstationConfig","name":"c","variable":"V"}]})");
    }
    if (r.path.ends_with("/access")) {
      return qmtest::Response::Json(200, R"({"subject":"user:ana"})");
    }
    // A limit in the query marks a list read. Its two items differ in origin, and both carry the
    // marker; a read without a limit gets a single Secret.
    if (r.QueryValue("limit")) {
      return qmtest::Response::Json(
          200, "{\"items\":[" + secretJSON("a", "hub") + "," + secretJSON("b", "self") + "]}");
    }
    return qmtest::Response::Json(200, secretJSON("k", "hub"));
  });
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    daemon.Handle(
        qmtest::Route::Prefix(method, "/apis/"), [healthy](const qmtest::RecordedRequest& r) {
          // The connection closes once the request is in, so the caller cannot tell whether the
          // write took effect.
          if (!healthy) return qmtest::Response::Failing(qmtest::Failure::kCloseAfterRequest);
          // Has to come before the echo, which would otherwise answer a review with its own
          // request.
          if (r.path.ends_with("/access-review")) {
            return qmtest::Response::Json(200, R"({"allowed":[],"denied":[]})");
          }
          // The echo sends the page's marker back from the daemon when a Secret is written. A
          // request without a body, as a delete may be, gets a Secret with the daemon's marker
          // instead.
          return qmtest::Response::Json(200, r.body.empty() ? secretJSON("k", "hub") : r.body);
        });
  }
}

class StoreCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The socket lies in the directory that QUARRYMINT_HOME names, so the app under test finds
    // this daemon and not one running on the machine.
    auto started = qmtest::FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  // Order matters: homeEnv_ uses the path of home_, and since members are destroyed in reverse,
  // the daemon goes first and the directory last.
  qmtest::TempDir home_{"qm-home-"};
  qmtest::ScopedEnv homeEnv_{"QUARRYMINT_HOME", home_.Path()};
  HostRecorder rec_;
  std::unique_ptr<qmtest::FakeDaemon> daemon_;
};

// Encodes a string as JSON text, quotes and escapes included: k becomes "k", and an empty string
// becomes a pair of quotes.
std::string q(std::string_view s) { return nlohmann::json(s).dump(); }

TEST_F(StoreCallsTest, NoSecretValueLeavesThroughAnyCall) {
  // Declared before the app so that it also catches lines logged while the app is built and while
  // it is torn down.
  qmtest::LogCapture appLog;
  std::unique_ptr<App> app = New(rec_.MakeHost());
  // With a shut gate the writes could be refused before they reached the daemon, and the sweep
  // would say little about them.
  DispatchTestPeer::SetWriteGate(*app, WriteGateOf(openDaemon{}));

  const std::string scope =
      R"({"origin":"hub","namespace":"team","subject":"user:ana","consoleUrl":"https://hub.example"})";
  const std::string secret =
      R"({"kind":"Secret","metadata":{"name":"k"},"spec":{"data":{"token":")" +
      std::string(pageMarker) + R"("}}})";
  // Configurations and Grants hold no secret values: the page may see them
  // as the daemon stores them.
  const std::string config = R"({"metadata":{"name":"c"},"spec":{"env":{"A":"b"}}})";
  const std::string grant = R"({"metadata":{"name":"g"}})";
  // Joins items that are already JSON: q("k") and q("") give ["k",""]. A bare word put in without
  // q would make the array invalid.
  auto args = [](std::vector<std::string> a) {
    std::string out = "[";
    for (std::size_t i = 0; i < a.size(); ++i) out += (i ? "," : "") + a[i];
    return out + "]";
  };
  // The rows that send the secret put the page's marker at risk; the others test what the daemon's
  // answers let through.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"credentials", "[]"},
      {"createCredential", args({q("secret"), secret, scope})},
      {"createCredentialIn", args({q("secret"), q("ops"), secret, scope})},
      {"deleteCredential", args({q("secret"), q("k"), q(""), scope})},
      {"updateCredentialSecret", args({secret, scope})},
      {"credentialIntegration", args({q("k"), scope})},
      {"updateCredentialIntegration", args({secret, scope})},
      {"credentialSecretReferences", args({q("k"), scope})},
      {"agentCredentials", args({q("hub"), q("team")})},
      {"createAgentCredential", args({q("hub"), q("team"), q("user:ana"), q("secret"), secret})},
      {"deleteAgentCredential", args({q("hub"), q("team"), q("user:ana"), q("secret"), q("k")})},
      {"rollbackAgentCredential", args({q("hub"), q("team"), q("user:ana"), q("k"), q("5")})},
      {"agentCredentialIntegration", args({q("hub"), q("team"), q("k")})},
      {"configurationScope", "[]"},
      {"configurations", args({scope, q("")})},
      {"allConfigurations", args({scope, q("")})},
      {"configuration", args({scope, q(""), q("c")})},
      {"dryRunCreateConfiguration", args({scope, config})},
      {"dryRunUpdateConfiguration", args({scope, config})},
      {"createConfiguration", args({scope, config})},
      {"updateConfiguration", args({scope, config})},
      {"deleteConfiguration", args({scope, q(""), q("c")})},
      {"configurationAccess", args({scope})},
      {"configurationSecretReview", args({scope, q(""), q("k"), R"(["user:bo"])"})},
      {"configurationWorkstations", args({scope, q(""), "true"})},
      {"configurationSecrets", args({scope, q("")})},
      {"configurationGrants", args({scope, q("")})},
      {"configurationGroups", args({scope})},
      {"configurationGrant", args({scope, q(""), q("g")})},
      {"createConfigurationSecret", args({scope, secret})},
      {"createConfigurationGrant", args({scope, grant})},
  };
  // Every name of both families is swept.
  std::size_t families = credentials::Functions.size() + configs::Functions.size();
  // A function added to either family without a row here stops the test before any call is sent.
  ASSERT_EQ(calls.size(), families);

  // Both passes use one app, so the pushes, log lines and error entries checked after the loop
  // come from the successes and the failures together.
  for (bool healthy : {true, false}) {
    SCOPED_TRACE(healthy ? "healthy daemon" : "failing daemon");
    ServeStores(*daemon_, healthy);
    int okAnswers = 0;
    for (const auto& [fn, argsJSON] : calls) {
      SCOPED_TRACE(fn);
      std::string answer = SendCall(*app, rec_, fn, argsJSON);
      // Resolved, never rejected, with a JSON value.
      ASSERT_TRUE(answer.starts_with("true,")) << answer;
      // The last argument turns parse exceptions off: bad JSON gives a discarded value, which the
      // next line reports with the answer's text. The offset 5 skips the "true," in front.
      auto value = nlohmann::json::parse(answer.substr(5), nullptr, false);
      ASSERT_FALSE(value.is_discarded()) << answer;
      // Only an object whose ok is true counts. An answer of another shape passes the checks but
      // adds nothing to the tally.
      if (value.is_object() && value.value("ok", false)) ++okAnswers;
      EXPECT_THAT(answer, Not(HasSubstr(daemonMarker)));
      EXPECT_THAT(answer, Not(HasSubstr(pageMarker)));
    }
    if (healthy) {
      // Keeps the marker checks from passing for nothing: if the calls were refused early, no
      // marker could turn up. At least 21 of the 31 calls have to succeed.
      EXPECT_GT(okAnswers, 20);
    } else {
      EXPECT_LE(okAnswers, 1);  // only the scope itself reads fine
    }
  }

  for (const std::string& script : rec_.Get(&HostRecorder::evals)) {
    // Scripts that resolve a call carry its answer, which the loop has already checked; what is
    // left includes the pushed states.
    if (script.starts_with("window.__qmResolve(")) continue;
    EXPECT_THAT(script, Not(HasSubstr(daemonMarker)));
    EXPECT_THAT(script, Not(HasSubstr(pageMarker)));
  }
  for (const std::string& line : appLog.Lines()) {
    EXPECT_THAT(line, Not(HasSubstr(daemonMarker)));
    EXPECT_THAT(line, Not(HasSubstr(pageMarker)));
  }
  // Asked for last, when the failing pass has had its chance to add entries.
  const std::string errors = SendCall(*app, rec_, "readErrors");
  EXPECT_THAT(errors, Not(HasSubstr(daemonMarker)));
  EXPECT_THAT(errors, Not(HasSubstr(pageMarker)));
}

}  // namespace
}  // namespace qm::bridge
