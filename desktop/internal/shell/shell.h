// The native shell of quarrymint-desktop as the core sees it: one Shell owns
// the window, the web view, the tray, notifications and file panels, keeps a
// single copy of the application per home folder, and carries page messages
// to the core and scripts back.
//
// The entry builds the Shell first (on the main thread), hands its doors to
// the core's Host, then gives the main thread to Run:
//
//   qm::shell::Shell shell;  // GTK when a display is there, headless otherwise
//   host.Eval = [&shell](std::string script) { shell.Eval(std::move(script)); };
//   host.Show = [&shell] { shell.Show(); };
//   ...
//   qm::shell::Config config;
//   config.Title = "Quarrymint";
//   config.HTML = page;
//   config.OnMessage = [&app](std::string msg) { app.Handle(msg); };
//   config.Launch = qm::shell::LaunchFor(open_flag, background_flag);
//   shell.Run(std::move(config));  // returns after a quit, or at once on a second launch
//
// Thread-safety: Run must be called once, on the main thread. Every other
// method may be called from any thread; ChooseOpen and ChooseSave block their
// caller until the person answers and refuse (answer nothing) on the main
// thread, where waiting would freeze the window.
#ifndef DESKTOP_INTERNAL_SHELL_SHELL_H_
#define DESKTOP_INTERNAL_SHELL_SHELL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::shell {

class Platform;
class ShellState;

// How the window behaves at launch. The numbers are shared with the platform half.
enum Launch : int {
  // Open the window unless the session started the application at login.
  LaunchUnlessAtLogin = 0,
  // Open the window.
  LaunchOpen = 1,
  // Stay in the tray with no window.
  LaunchBackground = 2,
};

// LaunchOpen when open is set, else LaunchBackground when background is set,
// else LaunchUnlessAtLogin.
Launch LaunchFor(bool open, bool background);

// The origin the page is served from.
inline constexpr char kPageOrigin[] = "quarrymint-desktop://app";

// True exactly for the 22 bytes "quarrymint://terminals".
bool IsTerminalsURL(std::string_view url);

struct Config {
  // The window title ("Quarrymint").
  std::string Title;
  // The assembled page, served at kPageOrigin + "/".
  std::string HTML;
  // The window's content size at creation.
  int Width = 980;
  int Height = 680;
  // Restore and save the window frame.
  bool RememberFrame = true;
  // The tray image (PNG bytes); empty means a text title instead.
  std::string IconPNG;
  // Receives every page message and every envelope the shell makes
  // ({"fn":"quitApp"}, {"fn":"checkForUpdatesFromMenu"}, {"fn":"noticeChosen",...}),
  // each on a task of its own.
  std::function<void(std::string)> OnMessage;
  // Runs after each finished page load, on a task of its own.
  std::function<void()> OnReady;
  // Opens the Terminals route; held until the first page load has finished.
  std::function<void()> OnOpenTerminals;
  // The Terminals route was asked for on the command line.
  bool TerminalsAtLaunch = false;
  shell::Launch Launch = LaunchUnlessAtLogin;
  // Whether the session started this process at login; when unset, the
  // shell looks for the autostart entry's argument in its own command line.
  std::optional<bool> LaunchedAtLogin;
  // Opens an http, https or mailto address outside the app (the core's
  // opener); when empty the platform's default handler is used. Never a shell.
  std::function<void(std::string)> OpenExternal;
};

class Shell {
 public:
  // Picks the GTK platform when a display can be opened, else the headless one.
  // REQUIRES: called on the main thread.
  Shell();
  explicit Shell(std::unique_ptr<Platform> platform);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();

  // Runs the shell on the calling (main) thread until the application quits
  // (after the core's own close called Quit), or returns at once when another
  // copy runs for the same home folder, after asking it to show its window.
  // Always succeeds; the result is there for symmetry with other entry steps.
  base::Expected<> Run(Config config);

  // Evaluates script in the page; returns at once and reads no result.
  void Eval(std::string script);
  void Show();
  void Hide();
  // Ends the run loop; the core calls it after its own close.
  void Quit();
  // The tray's attention badge.
  void SetAttention(bool on);
  // The window's X11 id, 0 before the window exists or without X11.
  std::int64_t WindowID();

  // Launch at login (an XDG autostart entry): -1 unknown, 0 off, 1 on.
  int LoginItemStatus();
  // True when the entry was written (on) or is gone (off).
  bool SetLoginItem(bool on);
  // True when an entry was removed, false when there was none.
  base::Expected<bool> ClearLoginItem();

  // A desktop notification with one action button; choosing it (or the
  // notification) brings the window forward and sends
  // {"fn":"noticeChosen","args":[id]} to OnMessage. The same id replaces the
  // earlier notification. Fails when no notification server on the session
  // bus answers within two seconds; that check waits on the caller's
  // thread, so the core calls it from a task of its own.
  base::Expected<> PostNotice(std::string id, std::string title, std::string body,
                              std::string action);

  // Open panel for files, or for folders when folders is set. An empty list
  // means cancelled or refused (a panel is already up, panels are cancelled
  // for good, or the caller is the main thread). The error is always none.
  base::Expected<std::vector<std::string>> ChooseOpen(bool folders);
  // Save panel preset to suggested; empty means cancelled or refused.
  base::Expected<std::string> ChooseSave(std::string suggested);
  // Closes an open panel and refuses every later one; the core calls it while closing.
  void CancelChoosers();

  // Turns the first SIGTERM or SIGINT after this call into message({"fn":"quitApp"});
  // a signal that reaches no watcher takes the default action.
  void QuitOnSignal(std::function<void(std::string)> message);

  // The platform half; for tests that drive the headless one.
  Platform& platform();

 private:
  std::unique_ptr<ShellState> state_;
};

// The plain modal notice of the notify verb. Needs a display, not a running shell.
base::Expected<> Notify(std::string_view title, std::string_view body);

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_SHELL_H_
