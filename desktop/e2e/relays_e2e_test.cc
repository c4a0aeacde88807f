// The page reaches the daemon through both loopback relays, from inside the
// real web view, with the Origin the web view itself sends: the real
// quarrymint-desktop in a private X server against the sample fleet, the
// page driven by an -eval script that reports what its fetches answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/process/process.h"
#include "desktop/e2e/app_run.h"
#include "pkg/api/domain.h"
#include "testing/sample_fleet/sample_fleet.h"
#include "testing/temp_dir.h"
#include "testing/xvfb/xvfb.h"

namespace qm::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr char kBinary[] = QM_DESKTOP_BINARY;

// Opens each relay through its page call, fetches through it, and reports
// the answer's status (a fetch the web view refuses reports "refused").
std::string script() {
  return R"js(
(async () => {
  const status = (url) => fetch(url).then((r) => String(r.status), () => 'refused');
  try {
    await until(() => ((window.STATE && window.STATE.routes) || {}).files === true, 45000);
    const api = await window.call('openAPIRelay');
    await say('api.' + (await status(api.url + '/apis/)js" +
         api::WorkstationsGroupVersion() + R"js(/workstations')));
    await say('api.device.' + (await status(api.url + '/device/v1/status')));
    const files = await window.call('openFiles', 'team', 'api');
    await say('files.' + (await status(files.url + '/info')));
    await window.call('closeFiles', files.id);
  } catch (e) {
    await say('error.' + e);
  } finally {
    window.call('quitApp');
  }
})();
)js";
}

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(RelaysE2ETest, ThePageFetchesThroughBothRelaysWithItsOwnOrigin) {
  if (!qmtest::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  auto x = qmtest::Xvfb::Start();
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  qmtest::TempDir root("qm-e2e-");
  auto fleet = qmtest::SampleFleet::Start({.home = root.Join("home")});
  ASSERT_TRUE(fleet.has_value()) << fleet.error().Text();

  base::Command cmd;
  cmd.program = kBinary;
  cmd.args = {"-open", "-eval", PageScript(script())};
  cmd.env = AppEnv(**fleet, root, (*x)->Display());

  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 100s);
  base::Defer end(cancel);
  base::RunResult r = base::Run(ctx, cmd);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_FALSE(r.killed) << "the script did not quit the app in time";
  (*fleet)->Stop();

  const std::vector<std::string> log = lines((*fleet)->Home() + "/desktop.log");
  SCOPED_TRACE(::testing::PrintToString(log));
  std::vector<std::string> reports;
  for (const std::string& line : log) {
    const auto at = line.find("bridge <- e2e.");
    if (at != std::string::npos) {
      std::string word = line.substr(at + 14);
      reports.push_back(word.substr(0, word.rfind('#')));
    }
  }
  // The daemon's list answered through the API relay; a route about the
  // device was refused by the relay with its own answer, which the page
  // could still read; the file relay answered from the sample's file
  // daemon.
  EXPECT_THAT(reports, Contains("api.200"));
  EXPECT_THAT(reports, Contains("api.device.403"));
  EXPECT_THAT(reports, Contains("files.200"));
  const auto logged = [&](std::string_view text) {
    for (const std::string& line : log) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged(
      R"(api relay: the relay's ticket was presented with Origin "quarrymint-desktop://app")"));
  EXPECT_TRUE(logged(
      R"(file relay: the view's ticket was presented with Origin "quarrymint-desktop://app")"));
}

}  // namespace
}  // namespace qm::e2e
