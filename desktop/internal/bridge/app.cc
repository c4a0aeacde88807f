// Building the App and taking it down.
#include "desktop/internal/bridge/app.h"

#include "desktop/internal/bridge/appupdate/appupdate.h"
#include "desktop/internal/bridge/errorlog_wiring.h"
#include "desktop/internal/bridge/tool_catalog.h"
#include "desktop/internal/bridge/urlrequests/urlrequests.h"
#include "desktop/internal/qm/bindings/forwards.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/prefs.h"
#include "desktop/internal/qm/session_reads.h"

namespace qm::bridge {

namespace {

// An empty GOOS counts as "darwin". Code that needs the platform reads goos_, not host_.GOOS, so
// that an unset value still picks a tool catalogue.
std::string platformWord(const Host& host) { return host.GOOS.empty() ? "darwin" : host.GOOS; }

}  // namespace

// Members initialise in the order the class declares them, so host_ already holds the moved
// argument when platformWord reads it. Declaring goos_ before host_ would read an unbuilt object.
App::App(Host host)
    : host_(std::move(host)), goos_(platformWord(host_)), promptExcerpts_(qm::NewPromptExcerpts()) {
  // Both contexts hang off Background, so cancelling one leaves the other live. They are made
  // first because the pool and the services below take copies.
  std::tie(ctx_, cancel_) = base::WithCancel(base::Context::Background());
  std::tie(stop_, closeStop_) = base::WithCancel(base::Context::Background());
  errorLog_ = openErrorLog(host_);
  drops_.Now = [this] { return now(); };

  binds_.host = host_.ComputerName;
  binds_.home = qm::Home();
  binds_.free = bindings::PortFree;
  binds_.settle = bindingsSettle;
  // The settle reads share the App's prompt excerpts; every other Deps
  // field keeps its default.
  sessionSettle_.Excerpts = promptExcerpts_;
  // Attachment drops go stale on the App's clock.
  sessionAttachmentDrops_.Now = [this] { return now(); };

  // Written without mu_: the object is still under construction and no task of it runs yet.
  State& s = state_;
  s.AppVersion = host_.Version;
  s.FeedbackAsksEmail = true;

  // Routes other than sessions wait for the route-flag loop when routes
  // follow flags; sessions always follow this build's switch.
  if (!host_.FollowRouteFlags) {
    s.Routes.Terminals = host_.TerminalsEnabled;
    s.Routes.Files = host_.FilesEnabled;
  }
  s.Routes.Sessions = host_.SessionsEnabled;

  s.ToolCatalog = toolCatalog(goos_);
  s.HasThirdPartyNotices = !host_.NoticesPath.empty();
  // Needs both dialogs; a host that offers just one leaves this false.
  s.FileChooser = host_.ChooseOpen && host_.ChooseSave;
  s.RuntimeActionLabel = "Create Local Container Workstation";
  s.DiagCommand = "qm troubleshoot --all --diagnostics";
  s.Account.Name = "Not signed in";
  // The page shows the login-item switch before the first status read.
  s.AutoStart = loginItem();

  dismissedDockerContext_ = qm::LoadDismissedDockerContext();
  terms_.needsAcceptance = needsDesktopTerms();

  const qm::WorkstationsViewPrefs view = qm::LoadWorkstationsViewPrefs();
  s.WorkstationsTab = view.Tab;
  s.WorkstationsGrouping = view.Grouping;

  // With sessions off, the fields keep their defaults. setSessionViewPref stores all eight values
  // together, so a value not loaded here would be overwritten with its default at the user's next
  // change.
  if (host_.SessionsEnabled) {
    const qm::SessionViewPrefs prefs = qm::LoadSessionViewPrefs();
    s.SessionTimestamps = prefs.Timestamps;
    s.SessionToolLevel = prefs.ToolLevel;
    s.SessionShowMode = prefs.ShowMode;
    s.SessionConversationWidth = prefs.ConversationWidth;
    s.SessionDrawerDock = prefs.DrawerDock;
    s.SessionDrawerWidth = prefs.DrawerWidth;
    s.SessionScope = prefs.Scope;
    s.SessionCollapsedGroups = prefs.Collapsed;
  }

  // Asks the host's switch, not s.Routes.Terminals, which is not set above when routes follow
  // flags.
  if (host_.TerminalsEnabled && !terminalClientFiles().Found) {
    s.TerminalClientNote =
        "This build carries no terminal client, so the pane shows only whether the page "
        "reached the relay.";
  }

  terminals_ = terminalpool::New(
      ctx_, host_.StartTerminalStreams,
      [this](std::function<void()> fn, std::function<bool()> prepare) {
        // prepare becomes spawn's check: it runs with mu_ held, must not lock it, and by answering
        // false keeps fn from starting.
        return spawn(std::move(fn), std::move(prepare));
      },
      host_.TerminalWarmFor, host_.TerminalViewedFor);
  tree_.folds.Load();
  buildRelays();

  github_ = std::make_unique<githubflow::Flow>(githubflow::Deps{
      .Ctx = ctx_,
      .Spawn = [this](std::function<void()> fn) { return spawn(std::move(fn)); },
      .Open = [this](const std::string& url) { return openURL(url); },
      .Push = [this] { push(); },
      .Show = host_.Show,
      .Revoke =
          [this](const base::Context& c, const githubconnect::Authorization& a) {
            return githubconnect::RunDelete(c, writeGate(), a);
          },
  });

  // The service works on the App's own lock and state through pointers. urlOpens_ is declared
  // after mu_ and state_, so it is destroyed before them. Callbacks ending in Locked run with mu_
  // already held and must not lock it again.
  urlOpens_ = std::make_unique<urlrequests::Service>(urlrequests::Deps{
      .mu = &mu_,
      .page = &state_.URLOpens,
      .ctx = ctx_,
      .stop = stop_,
      .now = [this] { return now(); },
      .push = [this] { push(); },
      .managedSignInHeld = [this] { return managedSignInHeld(); },
      .verdictLocked =
          [this] {
            // Both values are copied under one hold of mu_, so the generation belongs to the
            // verdict beside it.
            return urlrequests::DaemonVerdict{.daemonUp = models_.daemonUp,
                                              .verdictGen = models_.verdictGen};
          },
      .marks = actionMarks(),
      .noticeLocked =
          [this](std::string msg, std::string row) {
            writeActionErrorLocked(std::move(msg), std::move(row), "info");
          },
  });

  // Shares mu_ and state_ the same way. firstOriginLocked answers an empty string when there are
  // no origins, since front() needs an element.
  updates_ = std::make_unique<appupdate::Service>(appupdate::Deps{
      .mu = &mu_,
      .notice = &state_.ClientUpdate.Text,
      .checkLine = &state_.UpdateCheck,
      .version = &state_.Version,
      .firstOriginLocked =
          [this] { return state_.Origins.empty() ? std::string() : state_.Origins.front().Text; },
      .ctx = ctx_,
      .spawnAction = [this](std::string_view name,
                            std::function<void()> fn) { spawnAction(name, std::move(fn)); },
      .push = [this] { push(); },
      .refreshStatus = [this] { refreshStatus(); },
      .forgetBundledVersion = [this] { forgetBundledVersion(); },
      .marks = actionMarks(),
      .noticeLocked = [this](std::string msg) { setActionNoticeLocked(std::move(msg), {}); },
  });

  // Comes last, so whatever it registers finds the pool, the relays and the services built.
  buildCallTable();
}

// If a quit already began closing, Close returns at once while that shutdown may still be running;
// the join waits for it. Destroying the App from the quit thread or a spawned task would make it
// wait for itself.
App::~App() {
  Close();
  std::thread quitting;
  {
    std::lock_guard lock(mu_);
    // Moved out under the lock but joined after it: the quit thread runs Close, and joining with
    // mu_ held could block both for good.
    quitting = std::move(quitThread_);
  }
  if (quitting.joinable()) quitting.join();
}

// The constructor is private and New is a friend, which std::make_unique is not; hence the plain
// new.
std::unique_ptr<App> New(Host host) { return std::unique_ptr<App>(new App(std::move(host))); }

}  // namespace qm::bridge
