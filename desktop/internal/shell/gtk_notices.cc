// Desktop notifications with one action, through libnotify on the session
// bus. A post is checked on the caller's thread (is a notification server
// there and answering?) with a bounded wait, then shown on the main thread;
// choosing the notification or its button comes back as OnNoticeChosen.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/internal/shell/gtk_platform.h"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;

constexpr char kNoticeAction[] = "qm.notice.action";
constexpr char kDefaultAction[] = "default";
constexpr char kNoticeService[] = "org.freedesktop.Notifications";
// Lets the notification server find our name and icon.
constexpr char kDesktopEntry[] = "quarrymint-desktop";
// How long a post may wait for the bus and the server: a session without a
// server must fail the post, not hold up the core's task.
constexpr auto kNoticeServiceWait = 2s;

struct NoticeTarget {
  GtkPlatform* platform;
  std::string id;
};

void OnNoticeAction(NotifyNotification* notice, char*, gpointer data) {
  auto* target = static_cast<NoticeTarget*>(data);
  GtkPlatform* p = target->platform;
  // The person asked for the app: bring the window forward, with the
  // server's token so the window manager lets it take the focus.
  const char* token = notify_notification_get_activation_token(notice);
  if (token != nullptr && p->window_ != nullptr && gtk_widget_get_realized(p->window_)) {
    gtk_window_set_startup_id(GTK_WINDOW(p->window_), token);
  }
  p->Reveal();
  if (p->events_.OnNoticeChosen) p->events_.OnNoticeChosen(target->id);
}

void FreeNoticeTarget(gpointer data) { delete static_cast<NoticeTarget*>(data); }
void FreeNoticeTargetClosure(gpointer data, GClosure*) { FreeNoticeTarget(data); }

// A closed notification is forgotten, so the map does not grow with every
// id ever posted; a later post with the same id starts a new one.
void OnNoticeClosed(NotifyNotification* notice, gpointer data) {
  auto* target = static_cast<NoticeTarget*>(data);
  auto& notices = target->platform->notices_;
  auto it = notices.find(target->id);
  if (it == notices.end() || it->second != notice) return;
  notices.erase(it);
  // libnotify may still touch the object once the signal returns, so our
  // reference goes on the next turn of the loop.
  g_idle_add(
      [](gpointer object) -> gboolean {
        g_object_unref(object);
        return G_SOURCE_REMOVE;
      },
      notice);
}

bool ValidUTF8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string TakeMessage(GError* error) {
  std::string text = error != nullptr ? error->message : "no reason given";
  if (error != nullptr) g_error_free(error);
  return text;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 1));
}

// Empty when a notification server is there to take a post, else why not.
// A server that owns the name must answer within the wait, so a hung one
// counts as absent; one that the bus would start on demand is trusted.
std::optional<std::string> NoticeServiceMissing() {
  auto deadline = std::chrono::steady_clock::now() + kNoticeServiceWait;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return "no session bus: " + TakeMessage(error);
  // As in StartNotices, for a post that comes before its answer.
  g_dbus_connection_set_exit_on_close(bus, FALSE);

  auto ask_bus = [&](const char* method, GVariant* args, const GVariantType* type) {
    return g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        type, G_DBUS_CALL_FLAGS_NONE, RemainingMs(deadline), nullptr, &error);
  };
  std::optional<std::string> missing;
  GVariant* owned =
      ask_bus("NameHasOwner", g_variant_new("(s)", kNoticeService), G_VARIANT_TYPE("(b)"));
  if (owned == nullptr) {
    missing = "the session bus did not answer: " + TakeMessage(error);
  } else {
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (has_owner) {
      GVariant* info = g_dbus_connection_call_sync(
          bus, kNoticeService, "/org/freedesktop/Notifications", kNoticeService,
          "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
          G_DBUS_CALL_FLAGS_NO_AUTO_START, RemainingMs(deadline), nullptr, &error);
      if (info == nullptr) {
        missing = "the notification server did not answer: " + TakeMessage(error);
      } else {
        g_variant_unref(info);
      }
    } else {
      GVariant* names = ask_bus("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
      bool startable = false;
      if (names != nullptr) {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &name)) {
          if (std::string_view(name) == kNoticeService) startable = true;
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
      } else {
        g_clear_error(&error);
      }
      if (!startable) missing = "no notification server on the session bus";
    }
  }
  g_object_unref(bus);
  return missing;
}

}  // namespace

void GtkPlatform::StartNotices() {
  notices_available_ = notify_init("Quarrymint");
  // The shared session connection (libnotify's, the tray's, ours) would
  // otherwise end the whole program when the session bus goes away; losing
  // notifications is no reason to quit. Asked without waiting, so a slow
  // bus does not hold up the window.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (bus == nullptr) return;
        // The reference is kept for the life of the process: once the last
        // one goes, GLib makes a new shared connection that would end the
        // program again.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
      },
      nullptr);
}

int GtkPlatform::PostNotice(std::string id, std::string title, std::string body,
                            std::string action) {
  // Not running yet, or no longer: nothing would show it.
  if (!notices_available_ || loop_done_) return kNoticeNoService;
  if (!ValidUTF8(id) || !ValidUTF8(title) || !ValidUTF8(body) || !ValidUTF8(action)) {
    return kNoticeNotUTF8;
  }
  if (auto missing = NoticeServiceMissing()) {
    RunOnMain([this, reason = std::move(*missing)] { Log("notice: " + reason); });
    return kNoticeNoService;
  }
  RunOnMain([this, id = std::move(id), title = std::move(title), body = std::move(body),
             action = std::move(action)] { PostNoticeOnMain(id, title, body, action); });
  return kNoticeTaken;
}

void GtkPlatform::PostNoticeOnMain(const std::string& id, const std::string& title,
                                   const std::string& body, const std::string& action) {
  // The same id reuses its notification, so the desktop replaces it.
  NotifyNotification* notice = nullptr;
  if (auto it = notices_.find(id); it != notices_.end()) {
    notice = it->second;
    notify_notification_update(notice, title.c_str(), body.c_str(), nullptr);
    notify_notification_clear_actions(notice);
  } else {
    notice = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    notices_[id] = notice;
    g_signal_connect_data(notice, "closed", G_CALLBACK(OnNoticeClosed), new NoticeTarget{this, id},
                          FreeNoticeTargetClosure, static_cast<GConnectFlags>(0));
  }
  notify_notification_set_app_name(notice, "Quarrymint");
  notify_notification_set_hint_string(notice, "desktop-entry", kDesktopEntry);
  // Clicking the notification itself counts as choosing it.
  notify_notification_add_action(notice, kDefaultAction, action.c_str(), OnNoticeAction,
                                 new NoticeTarget{this, id}, FreeNoticeTarget);
  if (!action.empty()) {
    notify_notification_add_action(notice, kNoticeAction, action.c_str(), OnNoticeAction,
                                   new NoticeTarget{this, id}, FreeNoticeTarget);
  }
  GError* error = nullptr;
  if (!notify_notification_show(notice, &error)) {
    Log("notice: the notification service did not take it: " + TakeMessage(error));
  }
}

void GtkPlatform::DropNotices() {
  for (auto& [id, notice] : notices_) {
    // libnotify may keep the object alive; nothing of ours may run after this.
    g_signal_handlers_disconnect_matched(notice, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(OnNoticeClosed), nullptr);
    notify_notification_clear_actions(notice);
    g_object_unref(notice);
  }
  notices_.clear();
}

}  // namespace qm::shell
