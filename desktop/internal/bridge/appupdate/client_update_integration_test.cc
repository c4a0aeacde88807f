// Update checks and installation through the page calls, with the fake tool
// answering the status read, `version --check` (which writes the record, as
// the real tool does) and `upgrade`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/gotext/rfc3339.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/signin_test_util.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using qmtest::Match;

constexpr char kCP[] = "https://cp.example";

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string statusDoc(const std::string& version) {
  return R"({"cliVersion":")" + version +
         R"(","dataDir":"/data","daemon":{"running":false,"pid":0,"version":""},)"
         R"("origins":[{"name":"prod","url":"https://cp.example","loggedIn":true,"reachable":true}]})";
}

// The record as the tool writes it, checked a minute from now.
std::string recordDoc(const std::string& latest) {
  const auto later = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now() + 1min);
  return nlohmann::json{{"controlPlaneURL", kCP}, {"latest", latest},
                        {"checkedAt", base::FormatRFC3339(later)}}
      .dump();
}

class ClientUpdateTest : public ::testing::Test {
 protected:
  ClientUpdateTest() { tool_.Default({}); }
  // The status loop only starts once a page has loaded, which no test does
  // here: one status read stands in for its first round, so the origins and
  // the notice are there before the first call.
  std::unique_ptr<App> makeApp() {
    std::unique_ptr<App> app = New(rec_.MakeHost());
    AppTestPeer::ReadStatus(*app);
    return app;
  }
  // The fake tool's `version --check` writes the record into the home.
  static void checkWrites(qmtest::FakeTool& tool, const std::string& record) {
    tool.On(Match::Exact({"version", "--check"}),
             {.exec = {"/bin/sh", "-c", "printf '%s' \"$1\" > \"$QUARRYMINT_HOME/client-update.json\"",
                       "sh", record}});
  }
  State written(App& app) { return SignInTestPeer::Written(app); }
  bool busy(App& app, const std::string& key) {
    State s = SignInTestPeer::Copy(app);
    return s.Busy && s.Busy->contains(key);
  }

  qmtest::TempHome home_;
  qmtest::FakeTool tool_;
  qmtest::ScopedEnv path_{"PATH", tool_.PathPrepended(std::getenv("PATH"))};
  HostRecorder rec_;
};

TEST_F(ClientUpdateTest, ACheckReadsTheRecordTheToolWroteAndSaysWhatItFound) {
  struct Case {
    std::string name;
    std::string tool;
    std::string latest;  // the record the check writes; empty: it fails
    std::string line;
    bool notice;
  };
  const std::vector<Case> cases = {
      {"up to date", "1.4.0", "1.4.0", "You have the latest version.", false},
      {"newer release", "1.3.9", "1.4.0", "", true},
      {"the check fails", "1.4.0", "", "Couldn't check for updates.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_.Join("client-update.json"));
    qmtest::FakeTool tool;
    qmtest::ScopedEnv path{"PATH", tool.PathPrepended(std::getenv("PATH"))};
    tool.Default({});
    tool.On(Match::Exact({"auth", "status", "-o", "json"}), {.out = statusDoc(c.tool)});
    if (c.latest.empty()) {
      tool.On(Match::Exact({"version", "--check"}), {.err = "offline\n", .exit_code = 1});
    } else {
      checkWrites(tool, recordDoc(c.latest));
    }
    auto app = makeApp();
    ASSERT_TRUE(eventually([&] { return !SignInTestPeer::Copy(*app).Origins.empty(); }));
    EXPECT_EQ(SendCall(*app, rec_, "checkForUpdates"), "true,true");
    ASSERT_TRUE(eventually([&] { return !busy(*app, "updateCheck"); }));
    const State s = written(*app);
    EXPECT_EQ(s.UpdateCheck, c.line);
    const nlohmann::json notice = nlohmann::json::parse(s.ClientUpdate.Text);
    EXPECT_EQ(notice["available"], c.notice) << s.ClientUpdate.Text;
    if (c.notice) {
      EXPECT_EQ(notice["text"], "Quarrymint 1.4.0 is available. You have 1.3.9.");
      EXPECT_EQ(notice["action"], "install");
    }
    app->Close();
  }
}

TEST_F(ClientUpdateTest, InstallRunsTheUpgradeOnceAndReportsItsEnd) {
  std::ofstream(home_.Join("client-update.json")) << recordDoc("1.4.0");
  struct Case {
    std::string name;
    std::string out, err;
    int exitCode;
    std::string actionError, actionClass;
  };
  const std::vector<Case> cases = {
      {"success with a last line", "downloading\nInstalled Quarrymint 1.4.0.\n", "", 0,
       "Installed Quarrymint 1.4.0.", "info"},
      {"failure", "", "the installer was cancelled\n", 2,
       "Couldn't install the update: the installer was cancelled", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A tool of its own per case: the first rule for a run wins, so a later
    // rule for `upgrade` on a shared tool would never answer.
    qmtest::FakeTool tool;
    qmtest::ScopedEnv path{"PATH", tool.PathPrepended(std::getenv("PATH"))};
    tool.Default({});
    tool.On(Match::Exact({"auth", "status", "-o", "json"}), {.out = statusDoc("1.3.9")});
    // The upgrade holds until the test opens its gate, so the second call
    // surely lands while the first installation still runs.
    const std::string gate = home_.Join("upgrade-gate");
    std::filesystem::remove(gate);
    tool.On(Match::Exact({"upgrade"}),
            {.exec = {"/bin/sh", "-c",
                      "while [ ! -e \"$1\" ]; do sleep 0.02; done; "
                      "printf '%b' \"$2\"; printf '%b' \"$3\" >&2; exit \"$4\"",
                      "sh", gate, c.out, c.err, std::to_string(c.exitCode)}});
    auto app = makeApp();
    ASSERT_THAT(SignInTestPeer::Copy(*app).ClientUpdate.Text, ::testing::HasSubstr("install"));

    EXPECT_EQ(SendCall(*app, rec_, "installUpdate"), "true,true");
    EXPECT_TRUE(busy(*app, "upgrade"));
    // A second installation while one runs is a no-op.
    EXPECT_EQ(SendCall(*app, rec_, "installUpdate"), "true,true");
    EXPECT_TRUE(busy(*app, "upgrade"));
    std::ofstream(gate) << "go";
    ASSERT_TRUE(eventually([&] { return !busy(*app, "upgrade"); }));
    ASSERT_TRUE(eventually([&] { return SignInTestPeer::Copy(*app).ActionError == c.actionError; }))
        << SignInTestPeer::Copy(*app).ActionError;
    EXPECT_EQ(SignInTestPeer::Copy(*app).ActionClass, c.actionClass);
    int upgrades = 0;
    for (const auto& args : tool.InvocationArgs()) {
      upgrades += args == std::vector<std::string>{"upgrade"} ? 1 : 0;
    }
    EXPECT_EQ(upgrades, 1);
    app->Close();
  }
}

TEST_F(ClientUpdateTest, NothingToInstallWithoutANoticeThatOffersIt) {
  // The record speaks for another control plane: no notice.
  nlohmann::json other = nlohmann::json::parse(recordDoc("1.4.0"));
  other["controlPlaneURL"] = "https://other.example";
  std::ofstream(home_.Join("client-update.json")) << other.dump();
  tool_.On(Match::Exact({"auth", "status", "-o", "json"}), {.out = statusDoc("1.3.9")});
  auto app = makeApp();
  ASSERT_TRUE(eventually([&] { return !SignInTestPeer::Copy(*app).Origins.empty(); }));
  EXPECT_EQ(SendCall(*app, rec_, "installUpdate"),
            R"(false,"there is no update to install from the control plane")");
  EXPECT_FALSE(busy(*app, "upgrade"));
  app->Close();
}

}  // namespace
}  // namespace qm::bridge
