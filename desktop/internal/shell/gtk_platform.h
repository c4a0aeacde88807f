// The GTK 3 and WebKitGTK platform half of the shell: the window with its
// one web view, the page scheme, the tray item, notifications and file
// panels. Only the shell's own gtk_*.cc files include this header, so the
// core never sees GTK.
//
//   std::unique_ptr<Platform> platform = NewGtkPlatform();  // nullptr: no display
//
// Thread-safety: everything GTK is touched on the main thread only. The
// Platform methods hop there with RunOnMain and return at once (the panel
// calls wait for the panel's answer on their own, non-main, thread).
#ifndef DESKTOP_INTERNAL_SHELL_GTK_PLATFORM_H_
#define DESKTOP_INTERNAL_SHELL_GTK_PLATFORM_H_

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "desktop/internal/shell/chrome.h"
#include "desktop/internal/shell/frame.h"
#include "desktop/internal/shell/platform.h"
#include "desktop/internal/shell/quit_protocol.h"

namespace qm::shell {

// Runs fn on the main loop (at once when the caller is already there).
void RunOnMain(std::function<void()> fn);

class GtkPlatform : public Platform {
 public:
  GtkPlatform();
  ~GtkPlatform() override;

  void Run(const RunOptions& options, PlatformEvents events) override;
  void Eval(std::string script) override;
  void Show() override;
  void Hide() override;
  void Toggle() override;
  void Quit() override;
  void SetAttention(bool on) override;
  std::int64_t WindowID() override { return window_id_.load(); }
  int PostNotice(std::string id, std::string title, std::string body, std::string action) override;
  std::optional<std::vector<std::string>> ChooseOpen(bool folders) override;
  std::optional<std::string> ChooseSave(std::string suggested) override;
  void CancelChoosers() override;

  // Main thread only, from here on: the pieces the gtk_*.cc files share.
  void Log(const std::string& line);
  void Reveal();
  void HideWindow();
  void RequestQuit();
  void Act(QuitStep step);
  void OpenExternally(const std::string& uri);

  // gtk_webview.cc
  GtkWidget* BuildWebView();
  void OnPageMessage(WebKitJavascriptResult* result);
  void OnChromeMessage(WebKitJavascriptResult* result);
  bool DecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  bool OnButtonPress(GdkEventButton* event);
  void ServeScheme(WebKitURISchemeRequest* request);

  // gtk_tray.cc
  void BuildTray();
  void ApplyAttention(bool on);

  // gtk_frame.cc
  void RestoreFrame();
  void NoteFrame();
  void SaveFrame();

  // gtk_notices.cc
  void StartNotices();
  void PostNoticeOnMain(const std::string& id, const std::string& title, const std::string& body,
                        const std::string& action);
  void DropNotices();

  // gtk_services.cc
  using PanelDone = std::function<void(std::optional<std::vector<std::string>>)>;
  void OpenPanel(GtkFileChooserAction action, const std::string& suggested, PanelDone done);
  void EndPanel(std::optional<std::vector<std::string>> paths);
  void InstallSchemeHandlerEntry();

  RunOptions options_;
  PlatformEvents events_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::string icon_plain_;
  std::string icon_badged_;
  bool tray_connected_ = false;
  ChromeState chrome_;
  QuitProtocol quit_;
  bool running_ = false;
  bool positioned_ = false;
  std::optional<Rect> frame_;
  guint frame_timer_ = 0;
  GBytes* page_bytes_ = nullptr;

  GtkFileChooserNative* panel_ = nullptr;
  PanelDone panel_done_;
  bool choosers_canceled_ = false;

  bool notify_ready_ = false;
  std::map<std::string, NotifyNotification*> notices_;

  std::atomic<std::int64_t> window_id_{0};
  std::atomic<bool> notices_available_{false};
  // The loop has ended: nothing queued for the main thread runs any more.
  std::atomic<bool> loop_done_{false};
  const std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_GTK_PLATFORM_H_
