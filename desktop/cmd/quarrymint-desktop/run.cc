#include "desktop/cmd/quarrymint-desktop/run.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/heap_settings.h"
#include "base/log/log.h"
#include "desktop/cmd/quarrymint-desktop/app_flags.h"
#include "desktop/cmd/quarrymint-desktop/app_log.h"
#include "desktop/cmd/quarrymint-desktop/callbacks.h"
#include "desktop/cmd/quarrymint-desktop/verbs.h"
#include "desktop/cmd/quarrymint-desktop/windowframe.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/feedback/feedback.h"
#include "desktop/internal/bridge/host.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/hostread/hostread.h"
#include "desktop/internal/qm/notices.h"
#include "desktop/internal/qm/prefs.h"
#include "desktop/internal/qm/routes.h"
#include "desktop/internal/qm/starters.h"
#include "desktop/internal/shell/autostart.h"
#include "desktop/internal/shell/shell.h"
#include "desktop/ui/choices.h"
#include "desktop/ui/fs.h"
#include "desktop/ui/menubar.h"
#include "desktop/ui/page.h"

namespace qm::quarrymint_desktop {
namespace {

// Whole writes to a standard stream, unbuffered, so that a line printed just
// before the process ends is never lost.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}
void writeOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeErr(std::string_view text) { writeAll(STDERR_FILENO, text); }

VerbHost verbHost() {
  VerbHost host;
  host.LoginItemStatus = [] { return shell::Autostart::ForUser().Status(); };
  host.SetLoginItem = [](bool on) { return shell::Autostart::ForUser().Set(on).has_value(); };
  host.ClearLoginItem = [] { return shell::Autostart::ForUser().Clear(); };
  host.Notify = [](std::string_view title, std::string_view body) {
    return shell::Notify(title, body);
  };
  host.Version = Version();
  host.Out = writeOut;
  host.Err = writeErr;
  return host;
}

bridge::Host hostFor(shell::Shell& shell) {
  bridge::Host host;
  host.GOOS = std::string(kPlatformWord);
  host.SessionsEnabled = true;
  host.TerminalsEnabled = true;
  host.FilesEnabled = true;
  host.FollowRouteFlags = true;

  host.Eval = [&shell](std::string script) { shell.Eval(std::move(script)); };
  host.Show = [&shell] { shell.Show(); };
  host.Hide = [&shell] { shell.Hide(); };
  host.Quit = [&shell] { shell.Quit(); };
  host.Attention = [&shell](bool on) { shell.SetAttention(on); };
  host.LoginItemStatus = [&shell] { return shell.LoginItemStatus(); };
  host.SetLoginItem = [&shell](bool on) { return shell.SetLoginItem(on); };
  host.ChooseOpen = [&shell](bool folders) { return shell.ChooseOpen(folders); };
  host.ChooseSave = [&shell](const std::string& suggested) { return shell.ChooseSave(suggested); };
  host.CancelChoosers = [&shell] { shell.CancelChoosers(); };
  host.PostNotice = [&shell](const std::string& id, const std::string& title,
                             const std::string& body, const std::string& action) {
    return shell.PostNotice(id, title, body, action);
  };
  host.PostFeedback = [](const base::Context& ctx, const std::string& endpoint,
                         const std::string& body) {
    return qm::feedback::Post(ctx, endpoint, body);
  };
  host.Version = Version();
  host.TerminalOrigins = {shell::kPageOrigin};
  host.StartDetached = qm::StartDetached;
  // The host readers look at the home folder afresh on every status read.
  host.SSHConfig = qm::hostread::SSHConfig(qm::Home);
  host.DefaultSocket =
      qm::hostread::DefaultSocket(qm::defaultsocket::System(kPlatformWord), qm::Home);
  host.UsageSummary = qm::hostread::UsageSummary(qm::Home);
  // WindowsServices and RestartWindows stay empty: there is no Windows here.
  return host;
}

// The page with the saved view choices and the tour mark written in.
std::string assemblePage() {
  std::string page = ui::PageFrom(ui::Embedded(), kPlatformWord);
  page = ui::WithThemeChoice(std::move(page), qm::LoadThemeChoice());
  page = ui::WithPaletteChoice(std::move(page), qm::LoadPaletteChoice());
  page = ui::WithRailChoice(std::move(page), qm::LoadRailChoice());
  return ui::WithTourSeen(std::move(page), qm::LoadTourSeen());
}

}  // namespace

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // A first argument that is empty or not a flag names a verb.
  if (!args.empty() && (args[0].empty() || args[0][0] != '-')) {
    return runVerb(args[0], std::vector<std::string>(args.begin() + 1, args.end()), verbHost());
  }

  FlagSet flags(argc > 0 ? argv[0] : "quarrymint-desktop");
  const AppFlags f = defineAppFlags(flags);
  if (auto parsed = flags.Parse(args); !parsed) {
    if (base::Is(parsed.error(), ErrHelp)) {
      writeErr(flags.Usage());
      return 0;
    }
    writeErr(parsed.error().Text() + "\n" + flags.Usage());
    return 2;
  }
  const bool terminals_at_launch =
      flags.Args().size() == 1 && shell::IsTerminalsURL(flags.Args()[0]);

  const std::function<void()> close_log = openAppLog();
  base::Logf("quarrymint-desktop starting on {} ({}x{})", kPlatformWord, *f.width, *f.height);
  if (auto kept = base::KeepFreedMemoryForReuse(); !kept) base::Log(kept.error().Text());

  qm::Routes routes = qm::LoadRoutes([](std::string line) { base::Log(line); });

  // The shell first: the core's host record holds its doors, so the shell
  // must outlive the App (see the end of Main).
  shell::Shell shell;
  bridge::Host host = hostFor(shell);
  host.RouteSettings = routes;
  host.NoticesPath = qm::NoticesPath();
  host.ComputerName = bridge::ComputerName();
  // Nothing of the App runs yet; a second launch builds it and closes it again.
  std::shared_ptr<bridge::App> app = bridge::New(std::move(host));

  shell::Config config;
  config.Title = "Quarrymint";
  config.HTML = assemblePage();
  config.Width = *f.width;
  config.Height = *f.height;
  config.RememberFrame = rememberFrame(flags);
  config.IconPNG = std::string(ui::MenubarPNG());
  // The shell keeps its callbacks until it goes, so they hold the App weakly:
  // one that fires after the App is gone does nothing.
  const std::weak_ptr<bridge::App> weak_app = app;
  auto handle = [weak_app](std::string message) {
    if (auto a = weak_app.lock()) a->Handle(message);
  };
  config.OnMessage = handle;
  PageReady ready;
  ready.StartLoops = [weak_app] {
    if (auto a = weak_app.lock()) a->Start();
  };
  ready.QuitOnSignal = [handle, &shell] { shell.QuitOnSignal(handle); };
  ready.Eval = [&shell](std::string script) { shell.Eval(std::move(script)); };
  ready.WindowID = [&shell] { return shell.WindowID(); };
  ready.Out = writeOut;
  ready.EvalText = *f.eval;
  ready.PrintWindowID = *f.print_window_id;
  config.OnReady = [ready] { ready.Run(); };
  config.OnOpenTerminals = [&shell] {
    openTerminals([&shell] { shell.Show(); },
                  [&shell](std::string script) { shell.Eval(std::move(script)); });
  };
  config.TerminalsAtLaunch = terminals_at_launch;
  config.Launch = shell::LaunchFor(*f.open, *f.background);

  // Run returns after a quit (the core has closed already) or at once on a
  // second launch.
  auto ran = shell.Run(std::move(config));
  if (!ran) base::Logf("fatal: {}", ran.error().Text());
  app->Close();
  // The App goes while the shell still stands: its destruction waits for a
  // quit that may still be returning from the shell's Quit.
  app.reset();
  close_log();
  return ran ? 0 : 1;
}

}  // namespace qm::quarrymint_desktop
