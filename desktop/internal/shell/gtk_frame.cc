// Window frame memory: a small key file in the user's config folder
// ("quarrymint/desktop-window.ini"), restored once at start and saved a
// moment after the last move or resize, on hide and at quit.
#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "base/log/log.h"
#include "desktop/internal/shell/autostart.h"
#include "desktop/internal/shell/gtk_platform.h"

namespace qm::shell {
namespace {

constexpr char kGroup[] = "window";
constexpr char kFrameKey[] = "frame";
constexpr guint kSaveDelayMs = 500;

// Gives no path when there is no config home; ReadSavedText then reports nothing saved and
// SaveFrame writes nothing.
std::optional<std::string> FramePath() {
  auto config = ConfigHome();
  if (!config) return std::nullopt;
  return *config + "/quarrymint/desktop-window.ini";
}

std::optional<std::string> ReadSavedText() {
  auto path = FramePath();
  if (!path) return std::nullopt;
  // Read as every placed file is (no wait on a FIFO, size capped), then
  // handed to the key-file parser.
  auto bytes = base::ReadFile(*path);
  if (!bytes) {
    if (bytes.error().Errno() != ENOENT) {
      base::Logf("shell: window: ignoring the saved frame: {}", bytes.error().Text());
    }
    return std::nullopt;
  }
  GKeyFile* file = g_key_file_new();
  // Stays empty when the text does not parse or lacks the key, so RestoreFrame treats a damaged
  // file like a missing one.
  std::optional<std::string> text;
  if (g_key_file_load_from_data(file, bytes->data(), bytes->size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* value = g_key_file_get_string(file, kGroup, kFrameKey, nullptr);
    if (value != nullptr) text = value;
    g_free(value);
  }
  g_key_file_free(file);
  return text;
}

// The work area leaves out panels and docks, so a frame fitted to it does not end up beneath them.
// Without a display the list is empty.
std::vector<Rect> WorkAreas() {
  std::vector<Rect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return areas;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    areas.push_back({double(area.x), double(area.y), double(area.width), double(area.height)});
  }
  return areas;
}

gboolean SaveLater(gpointer self) {
  auto* p = static_cast<GtkPlatform*>(self);
  // Cleared before the save: SaveFrame removes any timer whose id is set, and this one is already
  // ending through the return value.
  p->frame_timer_ = 0;
  p->SaveFrame();
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkPlatform::RestoreFrame() {
  if (!options_.remember_frame) {
    Log(
        fmt::format("window: opening at {}x{} under the menu-bar icon; the command line named a "
                    "size, so no frame is restored or saved",
                    options_.width, options_.height));
    return;
  }
  std::optional<std::string> saved = ReadSavedText();
  std::optional<Rect> frame = saved ? ParseFrame(*saved) : std::nullopt;
  // positioned_ stays false on this path, so the first Reveal asks the window manager to centre
  // the window.
  if (!frame) {
    Log(fmt::format("window: no saved frame, opening at {}x{} under the menu-bar icon",
                    options_.width, options_.height));
    return;
  }
  std::vector<Rect> areas = WorkAreas();
  Rect kept = KeepOnScreen(*frame, areas, kMinWindowSize);
  gtk_window_move(GTK_WINDOW(window_), static_cast<int>(kept.x), static_cast<int>(kept.y));
  gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(kept.width),
                    static_cast<int>(kept.height));
  // Keeps the first Reveal from centring the window over the position just restored.
  positioned_ = true;
  // A quit without any further move then saves the fitted frame, not the one read from the file.
  frame_ = kept;
  if (kept == *frame) {
    Log("window: restored the saved frame, " + DescribeFrame(kept));
  } else {
    Log("window: restored the saved frame \"" + *saved + "\" as " + DescribeFrame(kept) +
        ", moved or resized to fit a screen");
  }
}

void GtkPlatform::NoteFrame() {
  // A hidden window's events are ignored, so frame_ keeps the last place where the window was
  // visible.
  if (!options_.remember_frame || window_ == nullptr || !gtk_widget_get_visible(window_)) return;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  frame_ = Rect{double(x), double(y), double(width), double(height)};
  // Each event restarts the wait: changes at 0, 200 and 400 ms lead to a single write at about 900
  // ms.
  if (frame_timer_ != 0) g_source_remove(frame_timer_);
  frame_timer_ = g_timeout_add(kSaveDelayMs, SaveLater, this);
}

void GtkPlatform::SaveFrame() {
  // This save covers the pending one, so the timer is dropped and does not write the same frame
  // again.
  if (frame_timer_ != 0) {
    g_source_remove(frame_timer_);
    frame_timer_ = 0;
  }
  if (!options_.remember_frame || !frame_) return;
  auto path = FramePath();
  if (!path) return;
  GKeyFile* file = g_key_file_new();
  g_key_file_set_string(file, kGroup, kFrameKey, FormatFrame(*frame_).c_str());
  gsize length = 0;
  gchar* data = g_key_file_to_data(file, &length, nullptr);
  // Cuts at the last slash, so "/c/quarrymint/desktop-window.ini" gives "/c/quarrymint", the
  // folder that must exist before the write.
  std::string folder = path->substr(0, path->rfind('/'));
  if (auto made = base::MakeDirs(folder, 0700); made) {
    // The view borrows data, so g_free has to wait until the write returns.
    if (auto wrote = base::WriteFileAtomic(*path, std::string_view(data, length), 0600); !wrote) {
      Log("window: the frame was not saved: " + wrote.error().Text());
    }
  }
  g_free(data);
  g_key_file_free(file);
}

}  // namespace qm::shell
