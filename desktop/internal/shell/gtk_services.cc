// The shell's services besides the window: the notify verb's modal notice,
// file panels (one at a time, the calling task blocked until the person
// answers) and the deep-link handler entry. Notifications are in
// gtk_notices.cc.
#include <gio/gdesktopappinfo.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "desktop/internal/shell/autostart.h"
#include "desktop/internal/shell/gtk_platform.h"
#include "desktop/internal/shell/shell.h"

namespace qm::shell {
namespace {

constexpr char kSchemeHandlerType[] = "x-scheme-handler/quarrymint";

// With an explicit length, g_utf8_validate also rejects embedded zero bytes, so the later c_str()
// calls cannot cut the text short.
bool ValidUTF8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

void OnPanelResponse(GtkNativeDialog* dialog, gint response, gpointer self) {
  auto* p = static_cast<GtkPlatform*>(self);
  // Stays empty for a cancel or a closed panel; a value means the person accepted.
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it != nullptr; it = it->next) {
      // push_back copies the name into a std::string, so GLib's copy can be freed at once.
      paths->push_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  p->EndPanel(std::move(paths));
}

}  // namespace

std::optional<std::vector<std::string>> GtkPlatform::ChooseOpen(bool folders) {
  // On the main thread the wait below would block the very loop that has to deliver the answer;
  // after the loop has ended, nothing would deliver it.
  if (std::this_thread::get_id() == main_thread_ || loop_done_) return std::nullopt;
  std::promise<std::optional<std::vector<std::string>>> answer;
  auto result = answer.get_future();
  RunOnMain([this, folders, &answer] {
    OpenPanel(folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "",
              [&answer](std::optional<std::vector<std::string>> paths) {
                // Must run exactly once per request: a second set_value would throw, and without
                // one get() would wait for ever.
                answer.set_value(std::move(paths));
              });
  });
  return result.get();
}

std::optional<std::string> GtkPlatform::ChooseSave(std::string suggested) {
  if (std::this_thread::get_id() == main_thread_ || loop_done_) return std::nullopt;
  std::promise<std::optional<std::vector<std::string>>> answer;
  auto result = answer.get_future();
  RunOnMain([this, suggested = std::move(suggested), &answer] {
    OpenPanel(GTK_FILE_CHOOSER_ACTION_SAVE, suggested,
              [&answer](std::optional<std::vector<std::string>> paths) {
                answer.set_value(std::move(paths));
              });
  });
  auto paths = result.get();
  // No value means cancelled or refused. A save panel selects one file, so the first path is the
  // whole answer.
  if (!paths || paths->empty()) return std::nullopt;
  return paths->front();
}

void GtkPlatform::OpenPanel(GtkFileChooserAction action, const std::string& suggested,
                            PanelDone done) {
  // Refused: cancelled for good, one is up already, or no window to hold it.
  if (choosers_canceled_ || panel_ != nullptr || window_ == nullptr || !running_) {
    // Answers at once, since the calling thread is blocked until done runs.
    done(std::nullopt);
    return;
  }
  // The window may be hidden or minimised, and the modal panel belongs over a visible parent.
  Reveal();
  bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  panel_ = gtk_file_chooser_native_new(save ? "Save" : "Open", GTK_WINDOW(window_), action,
                                       save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel_);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel_), TRUE);
  if (save) {
    // GTK then asks before accepting the name of an existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!suggested.empty()) gtk_file_chooser_set_current_name(chooser, suggested.c_str());
  } else {
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
  }
  // Stored before the panel is shown, so that EndPanel finds it for any response.
  panel_done_ = std::move(done);
  g_signal_connect(panel_, "response", G_CALLBACK(OnPanelResponse), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel_));
}

void GtkPlatform::EndPanel(std::optional<std::vector<std::string>> paths) {
  // CancelChoosers calls this even when no panel is up.
  if (panel_ == nullptr) return;
  // Clears the members before anything is called, so a nested EndPanel returns early and the
  // answer is given once.
  GtkFileChooserNative* panel = std::exchange(panel_, nullptr);
  PanelDone done = std::move(panel_done_);
  panel_done_ = nullptr;
  // Hiding aborts the panel without a response, so the caller is answered here.
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(panel));
  // A late response from this panel would otherwise reach EndPanel and could end the next one.
  g_signal_handlers_disconnect_by_data(panel, this);
  g_object_unref(panel);
  if (done) done(std::move(paths));
  // Comes after the caller's answer, as the step may end the loop.
  Act(quit_.PanelClosed());
}

void GtkPlatform::CancelChoosers() {
  RunOnMain([this] {
    // Set before EndPanel, so panel requests that run after this one are refused.
    choosers_canceled_ = true;
    EndPanel(std::nullopt);
  });
}

void GtkPlatform::InstallSchemeHandlerEntry() {
  auto data = DataHome();
  auto text = SchemeHandlerEntryText(ExecutablePath());
  if (!data || !text) return;
  std::string folder = *data + "/applications";
  std::string path = folder + "/" + kDesktopEntryName;
  auto current = base::ReadFile(path);
  // Writes only when the file is missing, unreadable or different, so a start that finds the right
  // text leaves it alone.
  if (!current || *current != *text) {
    if (auto made = base::MakeDirs(folder, 0755); !made) return;
    if (auto wrote = base::WriteFileAtomic(path, *text, 0644); !wrote) {
      Log("deep links: the handler entry was not written: " + wrote.error().Text());
      return;
    }
  }
  // Another program the person chose for these links keeps them.
  GAppInfo* current_handler = g_app_info_get_default_for_uri_scheme("quarrymint");
  if (current_handler != nullptr) {
    g_object_unref(current_handler);
    return;
  }
  // Loaded by its full path, so the entry just written need not be looked up by name.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
  if (info == nullptr) return;
  GError* error = nullptr;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), kSchemeHandlerType, &error)) {
    Log(std::string("deep links: the handler was not registered: ") +
        (error != nullptr ? error->message : "no reason given"));
    if (error != nullptr) g_error_free(error);
  }
  g_object_unref(info);
}

// Runs without a GtkPlatform: it starts GTK itself and blocks in gtk_dialog_run until the notice
// is closed, so it needs no main loop from the caller.
base::Expected<> Notify(std::string_view title, std::string_view body) {
  std::string t(title), b(body);
  if (!ValidUTF8(t) || !ValidUTF8(b)) return base::Fail("the notice's text is not UTF-8");
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::Fail("there is no display to show the notice on");
  }
  // The text goes in as an argument to "%s", so a percent sign in a title such as "50% done" is
  // not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", t.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", b.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Quarrymint");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // The loop after this handles the events still pending, so the dialog can leave the screen
  // before the caller goes on.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return {};
}

}  // namespace qm::shell
