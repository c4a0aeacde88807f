/*
 * Connects the core's Config to a Platform. Run claims the single-instance lock, or passes the
 * launch on to the copy that holds it, then writes the tray image, fills RunOptions and
 * PlatformEvents, and gives its thread to the platform until the quit protocol ends. Page
 * messages, chosen notices, page loads and deep links come back through ShellState, which hands
 * them to tasks so that the window's loop is not held up. Most other Shell methods forward to the
 * platform.
 */
#include "desktop/internal/shell/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/files/files.h"
#include "base/log/log.h"
#include "base/task_group.h"
#include "base/unique_fd.h"
#include "desktop/internal/shell/autostart.h"
#include "desktop/internal/shell/envelope.h"
#include "desktop/internal/shell/gates.h"
#include "desktop/internal/shell/instance.h"
#include "desktop/internal/shell/launch.h"
#include "desktop/internal/shell/page_policy.h"
#include "desktop/internal/shell/platform.h"
#include "desktop/internal/shell/signals.h"

#ifndef QM_SHELL_BUILD_DIR
#define QM_SHELL_BUILD_DIR ""
#endif

namespace qm::shell {
namespace {

using namespace std::chrono_literals;

constexpr char kIconName[] = "quarrymint-desktop-menubar.png";
constexpr auto kRevealTime = 2s;

// The tray image goes into a private folder of its own, created exclusively,
// so no other user can plant or swap it.
struct IconFile {
  std::string dir;
  std::string path;
  // The file goes first, since rmdir removes only an empty folder. An empty string marks a step
  // that never happened.
  ~IconFile() {
    if (!path.empty()) unlink(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

// Failure here is logged and not fatal: icon.path stays empty, which the platform takes as no tray
// image.
void WriteIcon(const std::string& png, IconFile& icon) {
  auto dir = base::MakeTempDir("quarrymint-desktop-");
  if (!dir) {
    base::Logf("shell: the tray image was not written: {}", dir.error().Text());
    return;
  }
  // Recorded before the file is created, so the destructor removes the folder even when open
  // fails.
  icon.dir = *dir;
  std::string path = *dir + "/" + kIconName;
  base::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    base::Logf("shell: the tray image was not written: {}",
               base::Error::FromErrno("create " + path, errno).Text());
    return;
  }
  icon.path = path;
  if (auto wrote = base::WriteAll(fd.get(), png); !wrote) {
    base::Logf("shell: the tray image was not written: {}", wrote.error().Text());
    // A partly written image must not reach the tray; the cleared path also keeps the destructor
    // from unlinking it again.
    unlink(path.c_str());
    icon.path.clear();
  }
}

}  // namespace

// The event callbacks and tasks hold plain references into this state, so it must outlive both.
class ShellState {
 public:
  explicit ShellState(std::unique_ptr<Platform> p)
      : platform(std::move(p)), main_thread(std::this_thread::get_id()) {}

  std::unique_ptr<Platform> platform;
  // Taken at construction, so the Shell must be built on the thread that later calls Run; the
  // choosers compare their caller with it.
  const std::thread::id main_thread;
  ChooserGate choosers;

  // Written by Run before the loop starts, read by the platform's events.
  std::function<void(std::string)> on_message;
  std::function<void()> on_ready;
  std::unique_ptr<TerminalLinkGate> link_gate;
  base::UniqueFd lock;
  // Declared after link_gate and lock, so it is destroyed before them; its handler uses link_gate.
  std::unique_ptr<InstanceServer> server;

  // Guards the lazy creation of signals, as QuitOnSignal may be called from any thread.
  std::mutex signals_mu;
  std::unique_ptr<SignalWatchers> signals;

  // Last, so its destruction waits for running tasks before the rest goes.
  base::TaskGroup tasks;

  void Message(std::string text) {
    if (!on_message) {
      base::Logf("shell: dropped a page message, OnMessage is not wired ({} bytes)", text.size());
      return;
    }
    tasks.Go([this, text = std::move(text)] { on_message(text); });
  }

  void NoticeChosen(std::string id) {
    if (!on_message) {
      base::Log("shell: dropped a chosen notice, OnMessage is not wired");
      return;
    }
    tasks.Go([this, envelope = NoticeChosenEnvelope(id)] { on_message(envelope); });
  }

  // No null check is needed: Run sets on_ready before it starts the loop, even when Config.OnReady
  // is empty.
  void Ready() {
    tasks.Go([this] { on_ready(); });
  }

  void OpenURL(const std::string& url) {
    if (!IsTerminalsURL(url)) return;
    tasks.Go([this] { link_gate->Request(); });
  }
};

Shell::Shell() : Shell(NewPlatform()) {}

Shell::Shell(std::unique_ptr<Platform> platform)
    : state_(std::make_unique<ShellState>(std::move(platform))) {}

Shell::~Shell() = default;

Platform& Shell::platform() { return *state_->platform; }

base::Expected<> Shell::Run(Config config) {
  ShellState& s = *state_;
  s.link_gate = std::make_unique<TerminalLinkGate>(config.TerminalsAtLaunch,
                                                   std::move(config.OnOpenTerminals));
  s.on_message = std::move(config.OnMessage);
  // OnReady runs before the gate is told, so a held Terminals request is released only after the
  // core has handled the page load.
  s.on_ready = [ready = std::move(config.OnReady), gate = s.link_gate.get()] {
    if (ready) ready();
    gate->PageReady();
  };

  std::optional<std::string> dir = DataDir();
  if (!dir) {
    base::Log("shell: no home folder, so this copy runs without single-instance protection");
  } else {
    InstanceClaim claim = ClaimSingleInstance(*dir);
    // The launch ends here as a success, whether or not the reveal worked, before a tray image is
    // written.
    if (claim.result == Claim::kAnother) {
      auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kRevealTime);
      base::Defer end(cancel);
      (void)RevealRunningInstance(ctx, *dir,
                                  config.TerminalsAtLaunch ? kTerminalsRequest : kShowRequest);
      base::Log("another instance is already running — asked it to show its window");
      return {};
    }
    if (claim.result == Claim::kUnprotected) {
      base::Logf("shell: running without single-instance protection: {}", claim.reason);
    } else {
      // The claim moves into ShellState, so it lasts past this block until the Shell is destroyed.
      s.lock = std::move(claim.lock);
      auto server = InstanceServer::Serve(*dir, [&s](std::string_view request) {
        s.platform->Show();
        if (request == kTerminalsRequest) s.link_gate->Request();
      });
      if (server) {
        s.server = std::move(*server);
      } else {
        // The lock stays held, so a later copy still finds this one running and exits.
        base::Logf("shell: a later copy cannot reach this one: {}", server.error().Text());
      }
    }
  }

  // Lives until Run returns, so the image stays on disk for as long as the platform's loop runs.
  IconFile icon;
  if (!config.IconPNG.empty()) WriteIcon(config.IconPNG, icon);

  RunOptions options;
  options.title = config.Title;
  options.page = std::move(config.HTML);
  options.origin = kPageOrigin;
  options.width = config.Width;
  options.height = config.Height;
  options.icon_path = icon.path;
  // A value outside the enum, such as 7, becomes LaunchUnlessAtLogin (0), so the platform gets
  // only 0, 1 or 2.
  options.launch = (config.Launch == LaunchOpen || config.Launch == LaunchBackground)
                       ? static_cast<int>(config.Launch)
                       : static_cast<int>(LaunchUnlessAtLogin);
  options.remember_frame = config.RememberFrame;
  options.launched_at_login =
      config.LaunchedAtLogin ? *config.LaunchedAtLogin : LaunchedAtLoginFrom(OwnArguments());
  options.developer_mode = DeveloperMode(ExecutablePath(), QM_SHELL_BUILD_DIR);

  PlatformEvents events;
  events.OnMessage = [&s](std::string text) { s.Message(std::move(text)); };
  events.Log = [](std::string line) { base::Log("shell: " + line); };
  events.OnNoticeChosen = [&s](std::string id) { s.NoticeChosen(std::move(id)); };
  events.OnReady = [&s] { s.Ready(); };
  events.OnOpenURL = [&s](std::string url) { s.OpenURL(url); };
  events.OpenExternal = std::move(config.OpenExternal);

  s.platform->Run(options, std::move(events));
  return {};
}

void Shell::Eval(std::string script) { state_->platform->Eval(std::move(script)); }
void Shell::Show() { state_->platform->Show(); }
void Shell::Hide() { state_->platform->Hide(); }
void Shell::Quit() { state_->platform->Quit(); }
void Shell::SetAttention(bool on) { state_->platform->SetAttention(on); }
std::int64_t Shell::WindowID() { return state_->platform->WindowID(); }

int Shell::LoginItemStatus() { return Autostart::ForUser().Status(); }

bool Shell::SetLoginItem(bool on) {
  auto set = Autostart::ForUser().Set(on);
  if (!set) base::Logf("shell: login item set({}) failed: {}", on ? 1 : 0, set.error().Text());
  return set.has_value();
}

base::Expected<bool> Shell::ClearLoginItem() { return Autostart::ForUser().Clear(); }

base::Expected<> Shell::PostNotice(std::string id, std::string title, std::string body,
                                   std::string action) {
  int answer = state_->platform->PostNotice(std::move(id), std::move(title), std::move(body),
                                            std::move(action));
  if (answer == kNoticeTaken) return {};
  if (answer == kNoticeNoService) {
    return base::Fail(
        "this session has no notification service, so the notice shows only in the window");
  }
  return base::Fail("the notice's text is not UTF-8");
}

base::Expected<std::vector<std::string>> Shell::ChooseOpen(bool folders) {
  ShellState& s = *state_;
  // The panel runs on the main thread; waiting for it there would freeze it.
  if (std::this_thread::get_id() == s.main_thread) return std::vector<std::string>{};
  // End is deferred only after Begin succeeds, so a refused call does not release the gate for a
  // panel that another caller holds.
  if (!s.choosers.Begin()) return std::vector<std::string>{};
  base::Defer end([&s] { s.choosers.End(); });
  auto paths = s.platform->ChooseOpen(folders);
  std::vector<std::string> out;
  if (paths) {
    for (auto& p : *paths) {
      // Empty entries are left out: {"", "/a"} gives {"/a"}, and a cancelled panel gives an empty
      // list.
      if (!p.empty()) out.push_back(std::move(p));
    }
  }
  return out;
}

base::Expected<std::string> Shell::ChooseSave(std::string suggested) {
  ShellState& s = *state_;
  if (std::this_thread::get_id() == s.main_thread) return std::string();
  if (!s.choosers.Begin()) return std::string();
  base::Defer end([&s] { s.choosers.End(); });
  auto path = s.platform->ChooseSave(std::move(suggested));
  return path ? *path : std::string();
}

void Shell::CancelChoosers() {
  // The gate closes first. In the other order a caller could pass Begin after the platform had
  // closed its panel and open one that this call no longer cancels.
  state_->choosers.Cancel();
  state_->platform->CancelChoosers();
}

void Shell::QuitOnSignal(std::function<void(std::string)> message) {
  ShellState& s = *state_;
  std::lock_guard lock(s.signals_mu);
  if (!s.signals) s.signals = std::make_unique<SignalWatchers>();
  // The signal only asks the core to close; the loop ends later, when the core calls Quit. With an
  // empty message the signal is logged and nothing is sent.
  s.signals->Add([message = std::move(message)](std::string_view name) {
    base::Logf("received {} — quitting", name);
    if (message) message(kQuitAppEnvelope);
  });
}

}  // namespace qm::shell
