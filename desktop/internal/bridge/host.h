// Host: everything the page bridge needs from outside itself: the window
// shell's functions, readers built over the home folder, paths, switches and
// a few seams for tests.
//
// The entry code fills it once and hands it to New, which keeps a copy:
//
//   bridge::Host host;
//   host.Eval = [&](std::string script) { shell.Eval(std::move(script)); };
//   host.Show = [&] { shell.Show(); };
//   host.Hide = [&] { shell.Hide(); };
//   host.Quit = [&] { shell.Quit(); };
//   host.Version = version;
//   host.SessionsEnabled = true;
//   std::unique_ptr<bridge::App> app = bridge::New(host);
//
// Only Eval, Show, Hide and Quit must be set. Every other function field may
// stay empty: its user tests it at the point of use and takes the default
// written beside it, so the App runs (and is tested) with a partly filled
// record.
//
// Thread-safety: the record is plain data. The App calls its functions from
// any of its tasks, several at once, and never with its own lock held; a
// function must not call back into the App.
#ifndef DESKTOP_INTERNAL_BRIDGE_HOST_H_
#define DESKTOP_INTERNAL_BRIDGE_HOST_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/bridge/feedback/feedback.h"
#include "desktop/internal/bridge/terminalpool/terminalpool.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/hostsize/hostsize.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/routes.h"
#include "desktop/internal/qm/starters.h"
#include "desktop/internal/qm/terminal_upload.h"
#include "desktop/internal/winsvc/winsvc.h"
#include "internal/dockersock/defaultsocket/defaultsocket.h"
#include "internal/sshinclude/sshinclude.h"
#include "internal/telemetry/telemetry.h"

namespace qm::bridge {

using Clock = std::chrono::system_clock;

// The page's terminal client: the glue script, the module, and whether a
// client was found at all.
struct TerminalClientFiles {
  std::string Glue{};
  std::string Module{};
  bool Found = false;
};

// Starts the attach child of a terminal session.
using TerminalStreamStarter = terminalpool::Start;

// What the tool answers after uploading dropped files to a terminal
// session.
using TerminalUploadReply = qm::TerminalUploadReply;

// The answer of a feedback post.
using FeedbackAnswer = feedback::Answer;

struct Host {
  // Evaluates script in the page without waiting for a result; texts are
  // evaluated in call order. Required.
  std::function<void(std::string script)> Eval;
  // Shows and focuses the window. Required.
  std::function<void()> Show;
  // Hides the window. Required.
  std::function<void()> Hide;
  // Lets the native run loop end, after Close. Required.
  std::function<void()> Quit;
  // The status item's badge on or off. Empty: no badge.
  std::function<void(bool on)> Attention;
  // Launch at login: -1 unavailable, 1 on, 0 off. Empty: -1.
  std::function<int()> LoginItemStatus;
  // Turns launch at login on or off; true when the system took it. Empty:
  // the change is refused.
  std::function<bool(bool on)> SetLoginItem;
  // Empty: the desktop's opener.
  std::function<base::Expected<>(const std::string& url)> OpenURL;
  // Empty: the desktop's opener.
  std::function<base::Expected<>(const std::string& path)> OpenPath;
  // The open panel; no paths means cancelled. Empty: no open panel.
  std::function<base::Expected<std::vector<std::string>>(bool folders)> ChooseOpen;
  // The save panel; an empty path means cancelled. Empty: no save panel.
  std::function<base::Expected<std::string>(const std::string& suggestedName)> ChooseSave;
  // Closes any open panel and refuses new ones, during Close. Empty: skipped.
  std::function<void()> CancelChoosers;
  // The workstation file pick. Empty: ChooseOpen for files.
  std::function<base::Expected<std::vector<std::string>>()> ChooseWorkstationFile;
  // The file-operations socket. Empty: the owner socket in the home folder.
  std::string FilesSocket;
  // The licence notices file; empty hides the link.
  std::string NoticesPath;
  // The clock. Empty: the system clock. Unlike every other Host function it
  // is called with the App's lock held, so it must only read a time: never
  // block, never call into the App.
  std::function<Clock::time_point()> Now;
  // The platform word. Empty: "darwin".
  std::string GOOS;
  // This computer's name, for the binding reads.
  std::string ComputerName;
  bool SessionsEnabled = false;
  bool TerminalsEnabled = false;
  bool FilesEnabled = false;
  // Routes other than sessions come from the route-flag loop instead of the
  // switches above.
  bool FollowRouteFlags = false;
  // This computer's own route settings, overrides for the route flags.
  qm::Routes RouteSettings;
  // This application's version.
  std::string Version;
  // The route-flag reads. Empty: the daemon exchange.
  apiread::Exchange FlagExchange;
  // Page origins the loopback relays admit.
  std::vector<std::string> TerminalOrigins;
  // Empty: the built-in terminal client.
  std::function<TerminalClientFiles()> TerminalClient;
  // Empty: the attach pool's own starter.
  TerminalStreamStarter StartTerminalStreams;
  // Zero: the attach pool's defaults (60 s warm, 2 h viewed).
  std::chrono::nanoseconds TerminalWarmFor{0};
  std::chrono::nanoseconds TerminalViewedFor{0};
  // Uploads dropped files to a terminal session. Empty: the tool's upload.
  std::function<std::pair<TerminalUploadReply, qm::Result>(
      const base::Context& ctx, const std::string& ns, const std::string& session,
      const std::vector<std::string>& paths)>
      TerminalUpload;
  // Empty: no Windows-services loop.
  std::function<winsvc::States()> WindowsServices;
  // Host readers (desktop/internal/qm/hostread). Empty: "this host has no
  // reader for it". DefaultSocket is read only where the setting exists.
  std::function<base::Expected<sshinclude::Report>()> SSHConfig;
  std::function<base::Expected<defaultsocket::Report>()> DefaultSocket;
  std::function<base::Expected<telemetry::Settings>()> UsageSummary;
  // The local workstation size limits. Empty: measured over the home
  // folder for the platform word (measured once, then cached). Like Now,
  // it is called with the App's lock held: it must only read.
  std::function<hostsize::LocalSize()> LocalSize;
  // Restarts Windows to finish turning on the VM platform. Empty: refused.
  std::function<base::Expected<>()> RestartWindows;
  // How long the "vmPlatform" busy mark stays after a restart was asked.
  // Zero: 120 s.
  std::chrono::nanoseconds RestartWait{0};
  // Starts a program that outlives the app. Empty: self removal is refused.
  qm::DetachedStarter StartDetached;
  // A system notification with one action button. Empty: skipped.
  std::function<base::Expected<>(const std::string& id, const std::string& title,
                                 const std::string& body, const std::string& action)>
      PostNotice;
  // Posts a feedback note to the endpoint; feedback::Post in the app.
  // Empty: notes are not sent.
  feedback::Poster PostFeedback;
};

// The error of a host reader that was left empty.
inline constexpr std::string_view kNoHostReader = "this host has no reader for it";

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_HOST_H_
