// Accepting a model endpoint's licence end to end: the page call through
// Handle, against the fake daemon at the home's socket (write gate open)
// or the fake tool first on PATH (gate closed), with the rows read from the
// runner's snapshot in a temporary home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/bridge/actions_test_util.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/model_endpoints_test_util.h"
#include "internal/cli/localapi/socket_path.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::FakeTool;
using qmtest::Reply;
using qmtest::Response;
using qmtest::Route;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Argv = std::vector<std::string>;

// Runs one table of licence outcomes through the whole path from page call to answer. Each case
// builds a new App and recorder over a rewritten two-row snapshot, while the fake tool and daemon
// live through the test and have their records cleared per case. After the call the test compares
// the answer, the error slot, the tool's arguments, the daemon's writes, the busy marks and the
// rows.
constexpr char kAnswerLost[] =
    "The daemon received this request but its answer was lost, so the next refresh shows "
    "whether it took effect.";

std::string pathWithTool(const FakeTool& tool) {
  // getenv gives null when PATH is unset, and a string can't be built from null.
  const char* path = std::getenv("PATH");
  return tool.PathPrepended(path == nullptr ? "" : path);
}

std::string endpointObject() {
  return R"({"kind":"ModelEndpoint","metadata":{"name":"llama","namespace":"models",)"
         R"("resourceVersion":"3"},"spec":{"model":"llama-3.1-8b","runtime":{"variant":"cuda"}}})";
}

// The text of a failed answer ("false,<json string>"); nullopt for "true,true".
std::optional<std::string> failureOf(const std::string& answer) {
  // The rest of the answer is parsed as JSON, so the comparison sees the text with its escapes
  // resolved.
  constexpr std::string_view prefix = "false,";
  if (!answer.starts_with(prefix)) return std::nullopt;
  return nlohmann::json::parse(answer.substr(prefix.size())).get<std::string>();
}

// Searches all recorded pushes, so it finds a busy mark that has since been cleared. MakeApp
// starts a new recorder, so marks from an earlier case can't match.
bool pushedBusy(HostRecorder& rec, const std::string& key) {
  for (const std::string& s : rec.Get(&HostRecorder::evals)) {
    if (s.starts_with("window.__qmPush(") && s.find("\"" + key + "\":true") != std::string::npos) {
      return true;
    }
  }
  return false;
}

class ModelLicenseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The daemon listens at the socket path derived from the temporary home, so home_ has to exist
    // first.
    auto started = FakeDaemon::Start({.socket_path = localapi::socketPath("darwin", home_.Path())});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  // A fresh App that has read the snapshot with the daemon running.
  void MakeApp() {
    // The old App goes before its recorder is replaced, because its host was made by that
    // recorder.
    app_.reset();
    rec_ = std::make_unique<HostRecorder>();
    app_ = New(rec_->MakeHost());
    WriteModelSnapshot(home_, {LicenseEndpoint("u1", "llama"), ServingEndpoint("u2", "qwen")});
    // Needed before the refresh: with the daemon down, refreshModelEndpoints skips the snapshot
    // and yields no rows.
    ModelEndpointsTestPeer::SetDaemonUp(*app_, true);
    ModelEndpointsTestPeer::Refresh(*app_);
    ASSERT_EQ(ModelEndpointsTestPeer::Rows(*app_).size(), 2u);
  }

  std::size_t DaemonWrites() const {
    std::size_t n = 0;
    // Counts requests other than GET, so reads of the endpoint don't count as writes; each true
    // adds 1.
    for (const auto& r : daemon_->Requests()) n += r.method != "GET";
    return n;
  }

  // Members are destroyed in reverse order: the App first, then its recorder and the daemon, and
  // last the PATH override, the tool and the home they rely on.
  qmtest::TempHome home_;
  FakeTool tool_;
  qmtest::ScopedEnv path_{"PATH", pathWithTool(tool_)};
  std::unique_ptr<FakeDaemon> daemon_;
  std::unique_ptr<HostRecorder> rec_;
  std::unique_ptr<App> app_;
};

TEST_F(ModelLicenseTest, Outcomes) {
  // Longer than the limit on a reason: the refusal case expects 400 of these 600 letters and an
  // ellipsis, with the leading sentence not counted.
  const std::string longReason(600, 'r');
  const std::string snapshot = modelrunner::snapshotfile::Path(home_.Path());
  // The runner's snapshot after the write: the endpoint now loads.
  modelrunner::snapshotfile::Endpoint loading = LicenseEndpoint("u1", "llama");
  // This document is copied over the real snapshot by the tool in the first case, so the refresh
  // that follows the write finds the label "Loading".
  loading.Phase = "Loading";
  loading.Reason = "";
  loading.Message = "";
  const std::string after = home_.Join("after.status");
  (void)base::WriteFileAtomic(after,
                              ModelSnapshotDocument({loading, ServingEndpoint("u2", "qwen")}), 0600);

  // Built from the row's own fields: name, licence, namespace "models" and origin "self".
  const Argv toolAccept = {"modelendpoint", "accept-license", "llama", kLicenseName,
                           "-n",            "models",         "--to",  "self"};
  struct Case {
    std::string name;
    std::string key;
    bool open;                // the write gate
    Reply tool;               // while the gate is closed
    Response put;             // the daemon's answer to the write
    std::string wantFailure;  // empty: the call answers true
    Argv wantTool;            // empty: the tool must not run
    bool wantDaemonWrite;
    // Changes only in the first case. The fake daemon accepts a write without touching the
    // snapshot file, so even its success leaves the old label.
    std::string wantLabel;  // of row u1 once the call answered
  };
  const std::vector<Case> cases = {
      {"accepted by the tool, the rows follow the new snapshot",
       "self/u1",
       false,
       {.exec = {"/bin/sh", "-c", "cp \"$1\" \"$2\"; echo accepted", "sh", after, snapshot}},
       Response::Json(200, "{}"),
       "",
       toolAccept,
       false,
       "Loading"},
      {"accepted through the daemon",
       "self/u1",
       true,
       {},
       Response::Json(200, "{}"),
       "",
       {},
       true,
       "Needs a license in its manifest"},
      {"the tool refuses at length",
       "self/u1",
       false,
       {.err = longReason + "\n", .exit_code = 1},
       Response::Json(200, "{}"),
       "Couldn't accept the license: " + std::string(400, 'r') + "\u2026",
       toolAccept,
       false,
       "Needs a license in its manifest"},
      {"the daemon refuses",
       "self/u1",
       true,
       {},
       Response::Status(403, "Forbidden", "not yours"),
       "Couldn't accept the license: modelendpoint accept-license models/llama: not yours",
       {},
       true,
       "Needs a license in its manifest"},
      {"the daemon's answer is lost",
       "self/u1",
       true,
       {},
       Response::Failing(Failure::kCloseAfterRequest),
       kAnswerLost,
       {},
       true,
       "Needs a license in its manifest"},
      {"a row without a licence",
       "self/u2",
       false,
       {},
       Response::Json(200, "{}"),
       "this model endpoint has no license to accept",
       {},
       false,
       "Needs a license in its manifest"},
      {"an unknown key",
       "self/nope",
       true,
       {},
       Response::Json(200, "{}"),
       "this model endpoint has no license to accept",
       {},
       false,
       "Needs a license in its manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeApp();
    tool_.ClearInvocations();
    tool_.Default(c.tool);
    daemon_->ClearRoutes();
    daemon_->ClearRequests();
    // The prefix "/" matches any path, so each GET gets the endpoint object and each PUT gets the
    // case's answer.
    daemon_->Serve(Route::Prefix("GET", "/"), Response::Json(200, endpointObject()));
    daemon_->Serve(Route::Prefix("PUT", "/"), c.put);
    // A new App is left as it is for the closed cases, where the write goes to the tool.
    if (c.open) ActionsTestPeer::SetGate(*app_, OpenGateForTest());
    const std::string busyKey = "model:" + c.key;
    // An earlier failure of the row, which a clean outcome clears.
    ActionsTestPeer::SetError(*app_, "an earlier failure", busyKey);

    const std::string answer = SendCall(*app_, *rec_, "acceptModelLicense", "[\"" + c.key + "\"]");
    const std::optional<std::string> failure = failureOf(answer);
    const actionSlot slot = ActionsTestPeer::Slot(*app_);
    // True for the two cases turned away before the row is marked busy, recognized by their
    // wording. They must leave no write, no busy mark and no change to the error slot.
    const bool refused = c.wantFailure.starts_with("this model endpoint");
    if (c.wantFailure.empty()) {
      EXPECT_EQ(answer, "true,true");
      EXPECT_EQ(slot.message, "");
    } else {
      ASSERT_TRUE(failure.has_value()) << answer;
      EXPECT_EQ(*failure, c.wantFailure);
      // A refusal before any write leaves the row's earlier error alone.
      EXPECT_EQ(slot.message, refused ? "an earlier failure" : c.wantFailure);
      // Holds for refusals too, since the earlier error was stored under the same key.
      EXPECT_EQ(slot.row, busyKey);
      if (!refused) {
        EXPECT_EQ(slot.cls, "error");
      }
    }

    if (c.wantTool.empty()) {
      EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
    } else {
      EXPECT_THAT(tool_.InvocationArgs(), ElementsAre(c.wantTool));
    }
    // Exactly one write, so a lost answer must not lead to a second attempt.
    EXPECT_EQ(DaemonWrites(), c.wantDaemonWrite ? 1u : 0u);

    EXPECT_EQ(pushedBusy(*rec_, busyKey), !refused) << "busy mark seen by the page";
    EXPECT_FALSE(ModelEndpointsTestPeer::Busy(*app_, busyKey));
    const std::vector<modelrows::Row> rows = ModelEndpointsTestPeer::Rows(*app_);
    ASSERT_EQ(rows.size(), 2u);
    // The snapshot lists u1 first, so it is row 0.
    EXPECT_EQ(rows[0].Label, c.wantLabel);
    for (const modelrows::Row& r : rows) EXPECT_FALSE(r.Busy) << r.Key;
    // The encoded rows are expected to leave out "busy" altogether when it is false, so finding
    // the name at all means that a mark was left behind.
    for (const std::string& pushed : ModelEndpointsTestPeer::Pushed(*app_)) {
      EXPECT_EQ(pushed.find("\"busy\""), std::string::npos) << pushed;
    }
  }
}

}  // namespace
}  // namespace qm::bridge
