// A terminal pane of the real app, typed into through the X server: the real
// quarrymint-desktop in a private X server against the sample fleet, whose
// tool runs the fake attach child as the terminal server of the session
// "shell". The page script opens the Terminals route and the session's pane
// and waits; the test types with xdotool as a person would; the script reads
// the echo back from the pane's own text, then opens the file link the
// server greeted the pane with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/process/look_path.h"
#include "base/process/process.h"
#include "desktop/e2e/app_run.h"
#include "testing/sample_fleet/sample_fleet.h"
#include "testing/temp_dir.h"
#include "testing/xvfb/xvfb.h"

namespace qm::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;

constexpr char kBinary[] = QM_DESKTOP_BINARY;
// What the test types; the terminal server sends it back as it comes.
constexpr std::string_view kTyped = "typed through x 42";

// Opens the pane of team/shell from the Terminals route, reports "ready"
// once the server greeted it, then waits for the typed text to come back.
std::string script() {
  return R"js(
(async () => {
  const panes = () => (window.__qmPage && window.__qmPage.panes) || null;
  const text = () => (panes() ? panes().viewText() : '');
  const choose = () => document.querySelector(
      '[data-testid=tree-row][data-id="session/team/shell"] [data-testid=row-choose]');
  try {
    if (!(await until(() => ((window.STATE && window.STATE.routes) || {}).terminals === true, 45000))) {
      await say('missing.route');
      return;
    }
    window.__qmPage.router.go({ route: 'terminals' });
    if (!(await until(choose, 30000))) {
      await say('missing.row');
      return;
    }
    choose().click();
    if (!(await until(() => text().includes('pane 1 ready'), 30000))) {
      await say('missing.greeting.' + text());
      return;
    }
    panes().focus();
    await say('ready');
    const echoed = await until(() => text().includes(')js" +
         std::string(kTyped) + R"js('), 40000);
    await say(echoed ? 'echoed' : 'missing.echo.' + text());
    // The greeting's file link, opened as its click does, shows the file in
    // Files through the core's lookup on the session's workstation.
    const link = 'file:///home/dev/project/main.go';
    if (!text().includes(link)) {
      await say('missing.link.' + text());
      return;
    }
    panes().openLink(link, { namespace: 'team', name: 'shell', local: false });
    const marked = await until(() => document.querySelector(
        '[data-testid=files-entry][data-marked=true][data-path="/home/dev/project/main.go"]'), 30000);
    await say(marked ? 'files.marked' : 'missing.files.' + ((document.querySelector('main') || {}).innerText || ''));
  } catch (e) {
    await say('error.' + e);
  } finally {
    window.call('quitApp');
  }
})();
)js";
}

// Runs xdotool against the display, bounded.
base::RunResult xdotool(const std::string& program, const std::string& display,
                        std::vector<std::string> args) {
  base::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  cmd.env = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 20s);
  base::Defer end(cancel);
  return base::Run(ctx, cmd);
}

TEST(TerminalE2ETest, KeysTypedThroughTheXServerComeBackFromTheTerminalServer) {
  base::Expected<std::string> typist = base::LookPath("xdotool");
  if (!typist) GTEST_SKIP() << "xdotool is not installed, so no keys can be typed";
  if (!qmtest::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  auto x = qmtest::Xvfb::Start();
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  qmtest::TempDir root("qm-e2e-");
  auto fleet = qmtest::SampleFleet::Start({.home = root.Join("home")});
  ASSERT_TRUE(fleet.has_value()) << fleet.error().Text();
  const std::string log = (*fleet)->Home() + "/desktop.log";

  base::Command cmd;
  cmd.program = kBinary;
  cmd.args = {"-open", "-eval", PageScript(script())};
  cmd.env = AppEnv(**fleet, root, (*x)->Display());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 150s);
  base::Defer end(cancel);
  base::Expected<base::Process> app = base::Process::Start(ctx, cmd);
  ASSERT_TRUE(app.has_value()) << app.error().Text();

  // The script says when the pane is up, or why it never came.
  bool ready = false;
  for (const auto giveUp = std::chrono::steady_clock::now() + 100s;
       !ready && std::chrono::steady_clock::now() < giveUp &&
       !Logged(log, "bridge <- e2e.missing") && !Logged(log, "bridge <- e2e.error");
       std::this_thread::sleep_for(100ms)) {
    ready = Logged(log, "bridge <- e2e.ready");
  }
  if (ready) {
    // The app's window takes the keyboard; keys go to whatever the page
    // focused in it, the pane.
    const std::string pid = std::to_string(app->Pid());
    base::RunResult found =
        xdotool(*typist, (*x)->Display(), {"search", "--sync", "--onlyvisible", "--pid", pid});
    std::string window = found.stdout_text.substr(0, found.stdout_text.find('\n'));
    EXPECT_FALSE(window.empty()) << "no window of the app: " << found.stderr_text;
    if (!window.empty()) {
      base::RunResult focused = xdotool(*typist, (*x)->Display(), {"windowfocus", window});
      EXPECT_TRUE(focused.status && focused.status->Success()) << focused.stderr_text;
      base::RunResult typed = xdotool(*typist, (*x)->Display(),
                                      {"type", "--delay", "30", std::string(kTyped)});
      EXPECT_TRUE(typed.status && typed.status->Success()) << typed.stderr_text;
    }
  }
  base::RunResult r = app->Wait(ctx);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_FALSE(r.killed) << "the script did not quit the app in time";
  (*fleet)->Stop();

  const std::vector<std::string> calls = PageCalls(log);
  SCOPED_TRACE(::testing::PrintToString(calls));
  const std::vector<std::string> reports = WithPrefix(calls, "e2e.");
  ASSERT_TRUE(ready) << "the pane never showed the server's greeting";
  EXPECT_THAT(reports, Contains("echoed")) << "the typed keys never came back";
  EXPECT_THAT(reports, Contains("files.marked")) << "the pane's file link did not open Files";
  EXPECT_THAT(calls, Contains("lookUpFile"));
  EXPECT_THAT(calls, Contains("openTerminalPane"));
  // The relay saw the web view's own Origin, the one it admits, not the
  // "null" of a page without one.
  EXPECT_TRUE(Logged(
      log, R"(terminal relay: the pane's ticket was presented with Origin "quarrymint-desktop://app")"));
  bool attached = false;
  for (const std::vector<std::string>& args : (*fleet)->Tool().InvocationArgs()) {
    attached |= args == std::vector<std::string>{"terminal", "attach", "shell", "-n", "team", "--streams"};
  }
  EXPECT_TRUE(attached) << "the tool never attached to the session";
}

}  // namespace
}  // namespace qm::e2e
