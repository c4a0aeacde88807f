// The whole application against a sample fleet: quarrymint-desktop in a
// private X server, its daemon and tool played by the sample fleet in a
// temporary home, the page driven by an -eval script.
//
// The script reports what it saw by calling page functions whose names carry
// the findings ("e2e.rows.api.batch..."): every page call lands in the app
// log as "bridge <- <name>#<id>", which the test reads once the app has quit
// through "quitApp". Unknown names are refused by the core, which is fine:
// only the log line matters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/process/process.h"
#include "desktop/e2e/app_run.h"
#include "testing/sample_fleet/sample_fleet.h"
#include "testing/temp_dir.h"
#include "testing/xvfb/xvfb.h"

namespace qm::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr char kBinary[] = QM_DESKTOP_BINARY;

// Waits for the routes the sample's flags show and for every row of the
// sample fleet, starts team/api, follows that row through every pushed
// state until it runs again, reports, and quits.
constexpr std::string_view kScript = R"js(
(async () => {
  const rows = () => (window.STATE && window.STATE.workstations) || [];
  // The local runtime has a card of its own beside the rows.
  const names = () => rows().map((w) => w.name).concat(
      window.STATE && window.STATE.localRuntime ? [window.STATE.localRuntime.name] : []).sort();
  const row = (ns, name) => rows().find((w) => w.namespace === ns && w.name === name);
  const marks = [];
  window.onState((s) => {
    const r = (s.workstations || []).find((w) => w.namespace === 'team' && w.name === 'api');
    if (!r) return;
    const mark = (r.busy ? 'busy.' : '') + r.statusLabel;
    if (marks[marks.length - 1] !== mark) marks.push(mark);
  });
  try {
    // The routes follow the sample control plane's flags, which show the
    // Terminals and Files routes.
    const routesOn = await until(() => {
      const r = (window.STATE && window.STATE.routes) || {};
      return r.terminals === true && r.files === true;
    }, 45000);
    await say(routesOn ? 'routes.terminals.files' : 'routes.missing');
    const want = ['api', 'batch', 'local-runtime', 'notebook', 'web'];
    if (!(await until(() => want.every((n) => names().includes(n)), 45000))) {
      await say('missing.' + names().join('.'));
      return;
    }
    // Rows that arrive later (a share given meanwhile) may or may not be in.
    await say('rows.' + names().filter((n) => want.includes(n)).join('.'));
    // team/web runs from the start: its label is the one api should reach.
    await say('runs-as.' + (row('team', 'web') || {}).statusLabel);
    await until(() => (row('team', 'api') || {}).canStart, 15000);
    const answer = await window.call('startWorkstation', 'team', 'api').then(
        (v) => String(v), (e) => 'refused.' + e.message);
    await say('started.' + answer);
    const ran = await until(() => {
      const r = row('team', 'api');
      return r && !r.busy && r.statusLabel === (row('team', 'web') || {}).statusLabel;
    }, 30000);
    for (const m of marks) await say('seen.' + m);
    await say(ran ? 'settled' : 'unsettled');
  } catch (e) {
    await say('error.' + e);
  } finally {
    window.call('quitApp');
  }
})();
)js";

// The index of the first mark at or after from that satisfies pred; -1
// when none does.
template <class Pred>
int firstFrom(const std::vector<std::string>& marks, int from, Pred pred) {
  for (int i = std::max(from, 0); i < static_cast<int>(marks.size()); ++i) {
    if (pred(marks[i])) return i;
  }
  return -1;
}

TEST(FleetE2ETest, RoutesAndRowsArriveAndAStartedWorkstationRunsAgain) {
  if (!qmtest::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  auto x = qmtest::Xvfb::Start();
  ASSERT_TRUE(x.has_value()) << x.error().Text();

  qmtest::TempDir root("qm-e2e-");
  // Requests the sample has no answer for, shown with the outcome: what the
  // app asks that the fixture could learn to answer.
  std::mutex mu;
  std::vector<std::string> unanswered;
  auto fleet =
      qmtest::SampleFleet::Start({.home = root.Join("home"), .Note = [&](const std::string& line) {
                                    std::lock_guard lock(mu);
                                    unanswered.push_back(line);
                                  }});
  ASSERT_TRUE(fleet.has_value()) << fleet.error().Text();
  ASSERT_EQ((*fleet)->Model().Phase("team", "api"), "Stopped");

  base::Command cmd;
  cmd.program = kBinary;
  cmd.args = {"-open", "-eval", PageScript(kScript)};
  cmd.env = AppEnv(**fleet, root, (*x)->Display());

  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 100s);
  base::Defer end(cancel);
  base::RunResult r = base::Run(ctx, cmd);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_FALSE(r.killed) << "the script did not quit the app in time";
  EXPECT_EQ(r.status->Code(), 0) << r.stderr_text;

  (*fleet)->Stop();
  for (const std::string& line : unanswered) std::printf("sample fleet: %s\n", line.c_str());
  const std::vector<std::string> calls = PageCalls((*fleet)->Home() + "/desktop.log");
  SCOPED_TRACE(::testing::PrintToString(calls));
  const std::vector<std::string> reports = WithPrefix(calls, "e2e.");
  EXPECT_THAT(reports, Contains("rows.api.batch.local-runtime.notebook.web"))
      << "every workstation of the sample fleet reached the page";
  EXPECT_THAT(reports, Contains("routes.terminals.files"))
      << "the Terminals and Files routes never turned on";
  EXPECT_THAT(calls, Contains("startWorkstation"));
  EXPECT_THAT(reports, Contains("started.true"));
  EXPECT_THAT(reports, Contains("settled"));
  EXPECT_THAT(calls, Contains("quitApp"));

  // The row went busy, then showed the passing phase, then ran; pushes may
  // fold neighbouring steps together, so the marks are read in order and
  // in between other marks may come.
  const std::vector<std::string> marks = WithPrefix(reports, "seen.");
  const int busy = firstFrom(marks, 0, [](const std::string& m) { return m.starts_with("busy."); });
  const int starting = firstFrom(
      marks, busy, [](const std::string& m) { return m.find("Starting") != std::string::npos; });
  const std::vector<std::string> runs_as = WithPrefix(reports, "runs-as.");
  ASSERT_EQ(runs_as.size(), 1u);
  const int running =
      firstFrom(marks, starting, [&](const std::string& m) { return m == runs_as[0]; });
  EXPECT_GE(busy, 0) << "the row was never marked busy";
  EXPECT_GT(starting, busy) << "the passing phase never showed";
  EXPECT_GT(running, starting) << "the row never ran";

  EXPECT_EQ((*fleet)->Model().Phase("team", "api"), "Running");
  // The start reached the fleet through the daemon, or through the tool when
  // the app did not trust the daemon's version.
  bool through_daemon = false;
  for (const qmtest::RecordedRequest& req : (*fleet)->Daemon().Requests()) {
    through_daemon |=
        req.method == "POST" && req.path.ends_with("/namespaces/team/workstations/api");
  }
  bool through_tool = false;
  for (const std::vector<std::string>& args : (*fleet)->Tool().InvocationArgs()) {
    through_tool |= args == std::vector<std::string>{"workstation", "start", "api", "-n", "team"};
  }
  EXPECT_TRUE(through_daemon || through_tool);
  bool flags_read = false;
  for (const qmtest::RecordedRequest& req : (*fleet)->Daemon().Requests()) {
    flags_read |= req.path.ends_with("/flag-document") && req.QueryValue("origin") == "hub";
  }
  EXPECT_TRUE(flags_read) << "the signed-in control plane's flags were never read";
  EXPECT_TRUE(through_daemon) << "the tool and the daemon are at one version, so the write gate "
                                 "should be open";
}

}  // namespace
}  // namespace qm::e2e
