// The platform half without a display: no window, no tray, no panels. It
// serves -background runs on machines with no display and lets tests drive
// the shell's core: it records what the core asked for and can play the
// person's part (a page message, a quit from the menu).
//
//   auto headless = std::make_unique<HeadlessPlatform>(/*keep_evals=*/true);
//   HeadlessPlatform* view = headless.get();
//   Shell shell(std::move(headless));
//   ... shell.Run(config) on one thread; view->Evals() on another ...
//
// Run reports one finished page load at start, so the core's ready work
// (signal watchers, -eval) happens as with a window.
//
// Thread-safety: every method may be called from any thread.
#ifndef DESKTOP_INTERNAL_SHELL_HEADLESS_PLATFORM_H_
#define DESKTOP_INTERNAL_SHELL_HEADLESS_PLATFORM_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/internal/shell/platform.h"
#include "desktop/internal/shell/quit_protocol.h"

namespace qm::shell {

class HeadlessPlatform : public Platform {
 public:
  // A headless run evaluates nothing: the scripts are kept only when a
  // test asks for them, or a long -background run would grow without end.
  explicit HeadlessPlatform(bool keep_evals = false) : keep_evals_(keep_evals) {}

  void Run(const RunOptions& options, PlatformEvents events) override;
  void Eval(std::string script) override;
  void Show() override;
  void Hide() override;
  void Toggle() override;
  void Quit() override;
  void SetAttention(bool on) override;
  std::int64_t WindowID() override { return 0; }
  int PostNotice(std::string id, std::string title, std::string body, std::string action) override;
  std::optional<std::vector<std::string>> ChooseOpen(bool folders) override;
  std::optional<std::string> ChooseSave(std::string suggested) override;
  void CancelChoosers() override {}

  // What the core asked to evaluate so far; empty unless keep_evals.
  std::vector<std::string> Evals() const;
  bool Visible() const;
  bool Attention() const;
  // The options of the running loop (empty before Run).
  RunOptions Options() const;
  // Whether Run has started and not yet returned.
  bool Running() const;
  // Waits until Run has started, up to timeout.
  bool WaitRunning(std::chrono::milliseconds timeout) const;

  // The person's side: a "qm" message from the page, a quit from the menu.
  void DeliverMessage(std::string text);
  void ChooseNotice(std::string id);
  void OpenURL(std::string url);
  void RequestQuit();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  PlatformEvents events_;
  RunOptions options_;
  QuitProtocol quit_;
  bool running_ = false;
  bool end_loop_ = false;
  bool visible_ = false;
  bool attention_ = false;
  const bool keep_evals_;
  std::vector<std::string> evals_;
};

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_HEADLESS_PLATFORM_H_
