// The boundary between the shell's core and its platform half: what the core
// asks of the window system, and what the platform half reports back.
//
// The GTK half (gtk_*.cc) draws the real window; the headless half
// (headless_*.cc) runs without a display, for tests and for -background runs
// on machines with none:
//
//   std::unique_ptr<Platform> platform = NewPlatform();  // GTK if a display opens
//   platform->Run(options, events);                      // main thread, until quit
//
// Thread-safety: Run is called once, on the main thread. Every other method
// may be called from any thread and returns without waiting for the main
// thread, except ChooseOpen and ChooseSave, which block their (non-main)
// caller until the panel closes.
#ifndef DESKTOP_INTERNAL_SHELL_PLATFORM_H_
#define DESKTOP_INTERNAL_SHELL_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::shell {

// What the platform half reports to the core. Each callback copies what it
// needs and returns at once; longer work goes to a task of the core's.
struct PlatformEvents {
  // A "qm" message from the page, or an envelope the platform made (quit,
  // menu update check).
  std::function<void(std::string)> OnMessage;
  // One line for the app log; the core puts "shell: " in front.
  std::function<void(std::string)> Log;
  // The id of a notification the person chose.
  std::function<void(std::string)> OnNoticeChosen;
  // A page load finished.
  std::function<void()> OnReady;
  // A deep link arrived.
  std::function<void(std::string)> OnOpenURL;
  // An address to open outside the app (http, https, mailto only).
  std::function<void(std::string)> OpenExternal;
};

struct RunOptions {
  std::string title;
  std::string page;
  std::string origin;
  int width = 980;
  int height = 680;
  // Empty when there is no tray image.
  std::string icon_path;
  int launch = 0;
  bool remember_frame = true;
  bool launched_at_login = false;
  // Web inspector and context menu.
  bool developer_mode = false;
};

// Answers of PostNotice.
inline constexpr int kNoticeTaken = 0;
inline constexpr int kNoticeNoService = -1;
inline constexpr int kNoticeNotUTF8 = -2;

class Platform {
 public:
  virtual ~Platform() = default;

  // Builds the window and runs the loop on the calling (main) thread; returns
  // once the quit protocol has finished.
  virtual void Run(const RunOptions& options, PlatformEvents events) = 0;

  virtual void Eval(std::string script) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Toggle() = 0;
  // The core has closed: end the loop.
  virtual void Quit() = 0;
  virtual void SetAttention(bool on) = 0;
  virtual std::int64_t WindowID() = 0;

  // kNoticeTaken, kNoticeNoService or kNoticeNotUTF8.
  virtual int PostNotice(std::string id, std::string title, std::string body,
                         std::string action) = 0;

  // Nothing when cancelled or refused.
  virtual std::optional<std::vector<std::string>> ChooseOpen(bool folders) = 0;
  virtual std::optional<std::string> ChooseSave(std::string suggested) = 0;
  virtual void CancelChoosers() = 0;
};

// The headless half: no display needed.
std::unique_ptr<Platform> NewHeadlessPlatform();
// The GTK half, or nothing when no display can be opened.
// REQUIRES: called on the main thread.
std::unique_ptr<Platform> NewGtkPlatform();
// The GTK half when a display opens, else the headless one.
std::unique_ptr<Platform> NewPlatform();

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_PLATFORM_H_
