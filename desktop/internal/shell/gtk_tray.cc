// The tray item: a menu (show or hide, update check, quit), the attention
// badge and the tooltip. The window stays reachable without a tray: closing
// it then minimises instead of hiding, and a second start shows it.
//
// The item is made only when a status-notifier host runs on the session
// bus. Without one the tray library falls back to an old-style status icon,
// and that path reads past the end of the icon search-path list and
// crashes; its images are therefore named by absolute path, never through a
// search path of ours.
#include <cairo.h>

#include <cmath>
#include <string>

#include "desktop/internal/shell/envelope.h"
#include "desktop/internal/shell/gtk_platform.h"

namespace qm::shell {
namespace {

constexpr char kTrayID[] = "quarrymint-desktop";
constexpr char kTooltip[] = "Quarrymint";
constexpr char kTooltipWaiting[] = "Quarrymint — waiting for you";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// Asked once at start on the main thread: a watcher that does not answer
// by then counts as none.
constexpr int kWatcherTimeoutMs = 1000;

// Whether the session bus has a status-notifier watcher with a host
// registered; why not in *why.
bool StatusNotifierHostPresent(std::string* why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    *why = std::string("no session bus (") + (error != nullptr ? error->message : "unknown") + ")";
    g_clear_error(&error);
    return false;
  }
  // This may be the first user of the shared connection: a lost bus must
  // not end the app (GLib's default for it).
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    *why = "no status-notifier watcher on the session bus";
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool registered = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                    g_variant_get_boolean(value);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  if (!registered) *why = "the status-notifier watcher has no host";
  return registered;
}

void OnToggle(GtkMenuItem*, gpointer self) { static_cast<GtkPlatform*>(self)->Toggle(); }

void OnCheckForUpdates(GtkMenuItem*, gpointer self) {
  auto* p = static_cast<GtkPlatform*>(self);
  if (p->events_.OnMessage) p->events_.OnMessage(kCheckForUpdatesEnvelope);
}

void OnQuitItem(GtkMenuItem*, gpointer self) { static_cast<GtkPlatform*>(self)->RequestQuit(); }

void OnConnectionChanged(AppIndicator*, gboolean connected, gpointer self) {
  static_cast<GtkPlatform*>(self)->tray_connected_ = connected;
}

GtkWidget* Item(GtkWidget* menu, const char* label, GCallback handler, GtkPlatform* self) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", handler, self);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

std::string Stem(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  return name.ends_with(".png") ? name.substr(0, name.size() - 4) : name;
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The plain image with a dot beside it, 8/18 of its height wider: the
// badge the tray shows while the app waits for the person.
std::string WriteBadged(const std::string& plain) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(plain.c_str(), &error);
  if (image == nullptr) {
    if (error != nullptr) g_error_free(error);
    return {};
  }
  int width = gdk_pixbuf_get_width(image);
  int height = gdk_pixbuf_get_height(image);
  double unit = height / 18.0;
  int wide = width + static_cast<int>(std::lround(8 * unit));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, wide, height);
  cairo_t* cr = cairo_create(surface);
  gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_arc(cr, width + 5 * unit, height / 2.0, 3 * unit, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string out = Folder(plain) + "/" + Stem(plain) + "-attention.png";
  bool ok = cairo_surface_write_to_png(surface, out.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  g_object_unref(image);
  return ok ? out : std::string();
}

}  // namespace

void GtkPlatform::BuildTray() {
  icon_plain_ = options_.icon_path;
  if (!icon_plain_.empty()) {
    GdkPixbuf* probe = gdk_pixbuf_new_from_file(icon_plain_.c_str(), nullptr);
    if (probe == nullptr) {
      icon_plain_.clear();  // unreadable: the text title stands in
    } else {
      g_object_unref(probe);
      icon_badged_ = WriteBadged(icon_plain_);
    }
  }
  std::string why;
  if (!StatusNotifierHostPresent(&why)) {
    Log("tray: " + why + ", so the app runs without a tray item");
    return;
  }
  if (icon_plain_.empty()) {
    indicator_ = app_indicator_new(kTrayID, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_label(indicator_, "QM", "QM");
  } else {
    indicator_ =
        app_indicator_new(kTrayID, icon_plain_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!icon_badged_.empty()) {
      app_indicator_set_attention_icon_full(indicator_, icon_badged_.c_str(), kTooltipWaiting);
    }
  }
  app_indicator_set_title(indicator_, kTooltip);
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(OnConnectionChanged), this);

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* toggle = Item(menu, "Show or Hide Quarrymint", G_CALLBACK(OnToggle), this);
  Item(menu, "Check for Updates…", G_CALLBACK(OnCheckForUpdates), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  Item(menu, "Quit Quarrymint", G_CALLBACK(OnQuitItem), this);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // A middle click on the item toggles the window without the menu.
  app_indicator_set_secondary_activate_target(indicator_, toggle);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

void GtkPlatform::ApplyAttention(bool on) {
  if (indicator_ == nullptr || icon_plain_.empty()) return;
  if (on && !icon_badged_.empty()) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ATTENTION);
    app_indicator_set_title(indicator_, kTooltipWaiting);
  } else {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_title(indicator_, kTooltip);
  }
}

}  // namespace qm::shell
