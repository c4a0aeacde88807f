// A share's notice end to end: the page of the real app asks the core to
// post it, the notice reaches a notification server on a private session
// bus, the person chooses it there, the shell hands its id back to the core
// as "noticeChosen", and the core opens the shared place in the page through
// __qmOpenShare. The -eval script reports through page call names, as in the
// fleet test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/process/process.h"
#include "desktop/e2e/app_run.h"
#include "testing/notify_server/notify_server.h"
#include "testing/notify_server/private_bus.h"
#include "testing/sample_fleet/sample_fleet.h"
#include "testing/temp_dir.h"
#include "testing/xvfb/xvfb.h"

namespace qm::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

constexpr char kBinary[] = QM_DESKTOP_BINARY;

// Once the fleet is on the page: posts the notice of shareJS, notes what
// the core opens through __qmOpenShare (still opening it as the page
// would), reports it and quits; afterJS runs once it was opened.
std::string script(std::string_view shareJS, std::string_view afterJS = "") {
  return R"js(
(async () => {
  const opened = [];
  try {
    const rows = () => (window.STATE && window.STATE.workstations) || [];
    if (!(await until(() => rows().some((w) => w.name === 'web'), 45000))) {
      await say('no-rows');
      return;
    }
    const page = window.__qmOpenShare;
    window.__qmOpenShare = (t) => {
      opened.push(t);
      if (page) page(t);
    };
    const posted = await window.call('postShareNotice', )js" +
         std::string(shareJS) + R"js().then(() => 'posted', (e) => 'refused.' + e.message);
    await say('notice.' + posted);
    const came = await until(() => opened.length > 0, 45000);
    // Anything opened twice would show up meanwhile.
    await sleep(500);
    for (const t of opened) await say('opened.' + t.namespace + '.' + t.name + '.' + (t.session || '-'));
    if (!came) await say('never-opened');
    )js" +
         std::string(afterJS) + R"js(
  } catch (e) {
    await say('error.' + e);
  } finally {
    window.call('quitApp');
  }
})();
)js";
}

struct NoticeRun {
  // The notice as the notification server got it, when it did.
  std::optional<qmtest::PostedNotice> notice;
  // The page calls of the app's log.
  std::vector<std::string> calls;
};

// Runs the real app against the sample fleet with a notification server on
// a private bus, waits for the notice whose body is body and chooses it.
void runChoosingNotice(const std::string& script, std::string_view body, NoticeRun* out) {
  if (!qmtest::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (!qmtest::PrivateBus::DaemonPath()) GTEST_SKIP() << "dbus-daemon is not installed";
  auto x = qmtest::Xvfb::Start();
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  auto [setup, end_setup] = base::WithTimeout(base::Context::Background(), 10s);
  base::Defer end_setup_later(end_setup);
  auto bus = qmtest::PrivateBus::Start(setup);
  ASSERT_TRUE(bus.has_value()) << bus.error().Text();
  auto server = qmtest::NotifyServer::Start(setup, (*bus)->Address());
  ASSERT_TRUE(server.has_value()) << server.error().Text();

  qmtest::TempDir root("qm-e2e-");
  // The shared terminal session is there from the start: the page's own
  // notices come only for shares that arrive later.
  auto fleet =
      qmtest::SampleFleet::Start({.home = root.Join("home"), .terminal_shared_after = 0ms});
  ASSERT_TRUE(fleet.has_value()) << fleet.error().Text();

  base::Command cmd;
  cmd.program = kBinary;
  cmd.args = {"-open", "-eval", PageScript(script)};
  cmd.env =
      AppEnv(**fleet, root, (*x)->Display(), {"DBUS_SESSION_BUS_ADDRESS=" + (*bus)->Address()});
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 100s);
  base::Defer end(cancel);
  auto app = base::Process::Start(ctx, cmd);
  ASSERT_TRUE(app.has_value()) << app.error().Text();

  // The page may post notices of its own (a share arriving in the sample
  // fleet); the script's is the one with the body asked for.
  for (std::size_t n = 1; !out->notice; ++n) {
    auto [wait, end_wait] = base::WithTimeout(ctx, 60s);
    auto got = (*server)->WaitForNotice(wait, n);
    end_wait();
    if (!got) break;
    if (got->body == body) out->notice = *got;
  }
  if (out->notice) {
    EXPECT_TRUE((*server)->InvokeAction(out->notice->id, "qm.notice.action"));
  }
  base::RunResult r = app->Wait(ctx);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_FALSE(r.killed) << "the script did not quit the app in time";
  EXPECT_EQ(r.status->Code(), 0) << r.stderr_text;
  (*fleet)->Stop();
  out->calls = PageCalls((*fleet)->Home() + "/desktop.log");
}

TEST(ShareNoticeE2ETest, AChosenNoticeOpensItsPlaceInThePage) {
  NoticeRun run;
  runChoosingNotice(script(R"({
      title: 'A workstation was shared with you', body: 'team/web', action: 'Open',
      namespace: 'team', name: 'web', session: '' })"),
                    "team/web", &run);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(run.notice) << "the notice never reached the notification server";
  EXPECT_EQ(run.notice->summary, "A workstation was shared with you");
  EXPECT_THAT(run.notice->actions, Contains("Open"));

  SCOPED_TRACE(::testing::PrintToString(run.calls));
  const std::vector<std::string> reports = WithPrefix(run.calls, "e2e.");
  EXPECT_THAT(reports, Contains("notice.posted"));
  EXPECT_THAT(run.calls, Contains("noticeChosen"));
  // Opened once, with no session: the workstation itself.
  EXPECT_THAT(WithPrefix(reports, "opened."), ElementsAre("team.web.-"));
}

// A terminal session's notice joins it: the Terminals route shows the shared
// session selected, with its pane's terminal server greeting it.
TEST(ShareNoticeE2ETest, AChosenJoinNoticeOpensTheSharedTerminalSession) {
  NoticeRun run;
  runChoosingNotice(script(R"({
      title: 'A terminal session was shared with you', body: 'pair on team/web', action: 'Join',
      namespace: 'team', name: 'web', session: 'pair' })",
                           R"js(
    const text = () => ((window.__qmPage && window.__qmPage.panes) ? window.__qmPage.panes.viewText() : '');
    const shown = await until(() => (window.STATE.terminalSelected || '') === 'session/team/pair' &&
        text().includes('pane 1 ready'), 30000);
    await say(shown ? 'joined' : 'not-joined.' + (window.STATE.terminalSelected || '-'));
)js"),
                    "pair on team/web", &run);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(run.notice) << "the notice never reached the notification server";
  EXPECT_THAT(run.notice->actions, Contains("Join"));

  SCOPED_TRACE(::testing::PrintToString(run.calls));
  const std::vector<std::string> reports = WithPrefix(run.calls, "e2e.");
  EXPECT_THAT(WithPrefix(reports, "opened."), ElementsAre("team.web.pair"));
  EXPECT_THAT(reports, Contains("joined"));
}

}  // namespace
}  // namespace qm::e2e
