/*
 * Builds the window, runs the GTK main loop and turns calls from other threads into work on that
 * loop. Run stores the options and events first, builds the web view and tray, restores the frame,
 * and only then reveals the window and enters the loop. Eval, Show, Hide, Toggle, Quit and
 * SetAttention hand lambdas to RunOnMain, since the window and web view belong to the main thread.
 * Quitting goes through quit_, which returns a step that Act carries out: a message to the core,
 * closing a panel, or ending the loop.
 */
#include "desktop/internal/shell/gtk_platform.h"

#include <gdk/gdkx.h>
#include <glib/gstdio.h>

#include <memory>

#include "desktop/internal/shell/envelope.h"
#include "desktop/internal/shell/launch.h"

namespace qm::shell {
namespace {

// The queued function lives on the heap until its source is gone; DeleteQueued frees it then,
// whether or not it ever ran.
gboolean RunQueued(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void DeleteQueued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* p = static_cast<GtkPlatform*>(self);
  // Without a tray there would be no way back to a hidden window, so it is
  // minimised instead.
  if (p->tray_connected_) {
    p->HideWindow();
  } else {
    gtk_window_iconify(GTK_WINDOW(p->window_));
  }
  // TRUE stops GTK's default handling, which would destroy the window and leave window_ pointing
  // at a dead widget.
  return TRUE;
}

gboolean OnConfigure(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkPlatform*>(self)->NoteFrame();
  return FALSE;
}

void OnRealize(GtkWidget* widget, gpointer self) {
  GdkWindow* window = gtk_widget_get_window(widget);
  // Only X11 has such an id; on Wayland window_id_ stays 0.
  if (window != nullptr && GDK_IS_X11_WINDOW(window)) {
    static_cast<GtkPlatform*>(self)->window_id_ =
        static_cast<std::int64_t>(gdk_x11_window_get_xid(window));
  }
}

gboolean OnQuitKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
  static_cast<GtkPlatform*>(self)->RequestQuit();
  return TRUE;
}

gboolean OnCloseKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
  OnDelete(nullptr, nullptr, self);
  return TRUE;
}

gboolean OnMinimizeKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
  gtk_window_iconify(GTK_WINDOW(static_cast<GtkPlatform*>(self)->window_));
  return TRUE;
}

void AddKey(GtkAccelGroup* group, guint key, GCallback handler, GtkPlatform* self) {
  // The closure passes self as the last argument, which is why the key handlers take it there.
  gtk_accel_group_connect(group, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(handler, self, nullptr));
}

}  // namespace

void RunOnMain(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, RunQueued,
                             new std::function<void()>(std::move(fn)), DeleteQueued);
}

std::unique_ptr<Platform> NewGtkPlatform() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkPlatform>();
}

GtkPlatform::GtkPlatform() = default;

GtkPlatform::~GtkPlatform() {
  // Notification callbacks hold a raw pointer to this object, so they are cut off before it goes.
  DropNotices();
  if (page_bytes_ != nullptr) g_bytes_unref(page_bytes_);
}

void GtkPlatform::Log(const std::string& line) {
  if (events_.Log) events_.Log(line);
}

void GtkPlatform::Run(const RunOptions& options, PlatformEvents events) {
  options_ = options;
  events_ = std::move(events);
  running_ = true;
  StartNotices();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(kMinWindowSize.width);
  hints.min_height = static_cast<int>(kMinWindowSize.height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(window_, "realize", G_CALLBACK(OnRealize), this);

  GtkAccelGroup* keys = gtk_accel_group_new();
  AddKey(keys, GDK_KEY_q, G_CALLBACK(OnQuitKey), this);
  AddKey(keys, GDK_KEY_w, G_CALLBACK(OnCloseKey), this);
  AddKey(keys, GDK_KEY_m, G_CALLBACK(OnMinimizeKey), this);
  gtk_window_add_accel_group(GTK_WINDOW(window_), keys);
  g_object_unref(keys);

  gtk_container_add(GTK_CONTAINER(window_), BuildWebView());
  // Realizing creates the native window without showing it, so OnRealize can store the id even
  // when the launch stays hidden.
  gtk_widget_realize(window_);
  BuildTray();
  if (!options_.developer_mode) InstallSchemeHandlerEntry();

  std::string start = options_.origin + "/";
  webkit_web_view_load_uri(web_, start.c_str());
  RestoreFrame();

  Log(LaunchLogLine(options_.launch, options_.launched_at_login));
  if (OpensAtLaunch(options_.launch, options_.launched_at_login)) Reveal();

  // The core may have closed already (a quit before the loop started).
  if (!quit_.teardown_done()) gtk_main();
  // Also covers a save still waiting on its timer, so a move made just before the quit is written.
  SaveFrame();
  // Must be false before the drain below: a panel request still in the queue then gets an empty
  // answer from OpenPanel instead of opening a panel.
  running_ = false;
  // Answer whatever was queued behind the quit (a panel request, say), so
  // no task stays blocked on a loop that will not turn again.
  loop_done_ = true;
  // Bounded: the web view may keep timers of its own going.
  for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  // The badge lives beside the plain image, in the core's private folder.
  if (!icon_badged_.empty()) g_unlink(icon_badged_.c_str());
}

void GtkPlatform::Reveal() {
  if (window_ == nullptr) return;
  if (!positioned_) {
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    positioned_ = true;
  }
  gtk_widget_show_all(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkPlatform::HideWindow() {
  if (window_ == nullptr) return;
  // Writes the last noted frame now instead of leaving it to the timer.
  SaveFrame();
  gtk_widget_hide(window_);
}

void GtkPlatform::RequestQuit() { Act(quit_.RequestQuit(panel_ != nullptr)); }

void GtkPlatform::Act(QuitStep step) {
  switch (step) {
    case QuitStep::kNothing:
      break;
    case QuitStep::kSendQuitApp:
      if (events_.OnMessage) events_.OnMessage(kQuitAppEnvelope);
      break;
    case QuitStep::kCancelPanel:
      // EndPanel calls Act again with the step from PanelClosed, so this case can lead straight
      // into another one.
      EndPanel(std::nullopt);
      break;
    case QuitStep::kEndLoop:
      // gtk_main_quit needs a running loop. Before the loop starts nothing is done here, and Run
      // skips gtk_main when teardown_done says so.
      if (running_ && gtk_main_level() > 0) gtk_main_quit();
      break;
  }
}

void GtkPlatform::OpenExternally(const std::string& uri) {
  if (events_.OpenExternal) {
    events_.OpenExternal(uri);
    return;
  }
  // The desktop's own handler for the address, started directly: no shell
  // ever sees the text.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    Log(std::string("navigation: could not open a link outside the app: ") +
        (error != nullptr ? error->message : "no handler"));
    if (error != nullptr) g_error_free(error);
  }
}

void GtkPlatform::Eval(std::string script) {
  RunOnMain([this, script = std::move(script)] {
    // A script that runs before the web view exists is dropped, not kept for later.
    if (web_ == nullptr) return;
    webkit_web_view_evaluate_javascript(web_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkPlatform::Show() {
  RunOnMain([this] { Reveal(); });
}

void GtkPlatform::Hide() {
  RunOnMain([this] { HideWindow(); });
}

void GtkPlatform::Toggle() {
  RunOnMain([this] {
    if (window_ == nullptr) return;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    bool iconified =
        gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // GTK still calls a minimised window visible, hence the separate check. A window that is
    // visible but not active is brought forward, not hidden.
    if (gtk_widget_get_visible(window_) && !iconified &&
        gtk_window_is_active(GTK_WINDOW(window_))) {
      HideWindow();
    } else {
      Reveal();
    }
  });
}

void GtkPlatform::Quit() {
  RunOnMain([this] { Act(quit_.CoreClosed()); });
}

void GtkPlatform::SetAttention(bool on) {
  RunOnMain([this, on] { ApplyAttention(on); });
}

}  // namespace qm::shell
