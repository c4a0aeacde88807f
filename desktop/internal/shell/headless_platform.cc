/*
 * Stands in for a windowed platform by keeping the requested state in plain fields and blocking
 * Run until a quit is agreed. Run stores the options and callbacks, reports ready, then waits on
 * cv_ for end_loop_, which Quit or RequestQuit sets from another thread. The mutable state is
 * shared under mu_. Callbacks are called with mu_ released, because the core may call straight
 * back into a method that takes it.
 */
#include "desktop/internal/shell/headless_platform.h"

#include "desktop/internal/shell/envelope.h"
#include "desktop/internal/shell/launch.h"

namespace qm::shell {

std::unique_ptr<Platform> NewHeadlessPlatform() { return std::make_unique<HeadlessPlatform>(); }

void HeadlessPlatform::Run(const RunOptions& options, PlatformEvents events) {
  {
    std::lock_guard lock(mu_);
    options_ = options;
    events_ = std::move(events);
    running_ = true;
    visible_ = OpensAtLaunch(options.launch, options.launched_at_login);
  }
  cv_.notify_all();
  // The lock is released by now: OnReady may call Eval or Show, and locking a std::mutex twice on
  // one thread is undefined.
  if (events_.Log) events_.Log(LaunchLogLine(options.launch, options.launched_at_login));
  if (events_.OnReady) events_.OnReady();
  std::unique_lock lock(mu_);
  // The predicate is checked before sleeping, so a quit that came during OnReady is not lost.
  // Nothing clears end_loop_ again.
  cv_.wait(lock, [&] { return end_loop_; });
  running_ = false;
}

void HeadlessPlatform::Eval(std::string script) {
  if (!keep_evals_) return;
  std::lock_guard lock(mu_);
  evals_.push_back(std::move(script));
}

void HeadlessPlatform::Show() {
  std::lock_guard lock(mu_);
  visible_ = true;
}

void HeadlessPlatform::Hide() {
  std::lock_guard lock(mu_);
  visible_ = false;
}

void HeadlessPlatform::Toggle() {
  std::lock_guard lock(mu_);
  visible_ = !visible_;
}

void HeadlessPlatform::Quit() {
  {
    std::lock_guard lock(mu_);
    // The loop ends only if the quit protocol agrees; waiters woken without that recheck their
    // condition and sleep on.
    if (quit_.CoreClosed() == QuitStep::kEndLoop) end_loop_ = true;
  }
  cv_.notify_all();
}

void HeadlessPlatform::SetAttention(bool on) {
  std::lock_guard lock(mu_);
  attention_ = on;
}

int HeadlessPlatform::PostNotice(std::string, std::string, std::string, std::string) {
  return kNoticeNoService;
}

std::optional<std::vector<std::string>> HeadlessPlatform::ChooseOpen(bool) { return std::nullopt; }

std::optional<std::string> HeadlessPlatform::ChooseSave(std::string) { return std::nullopt; }

std::vector<std::string> HeadlessPlatform::Evals() const {
  std::lock_guard lock(mu_);
  return evals_;
}

bool HeadlessPlatform::Visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}

bool HeadlessPlatform::Attention() const {
  std::lock_guard lock(mu_);
  return attention_;
}

RunOptions HeadlessPlatform::Options() const {
  std::lock_guard lock(mu_);
  return options_;
}

bool HeadlessPlatform::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

// Also true when the loop was already told to end, so a very short run does not cost the caller
// the whole timeout. False means the timeout passed.
bool HeadlessPlatform::WaitRunning(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return running_ || end_loop_; });
}

// Copies the callback under the lock and calls the copy outside it. Before Run the callback is
// empty and the text is dropped.
void HeadlessPlatform::DeliverMessage(std::string text) {
  std::function<void(std::string)> deliver;
  {
    std::lock_guard lock(mu_);
    deliver = events_.OnMessage;
  }
  if (deliver) deliver(std::move(text));
}

void HeadlessPlatform::ChooseNotice(std::string id) {
  std::function<void(std::string)> chosen;
  {
    std::lock_guard lock(mu_);
    chosen = events_.OnNoticeChosen;
  }
  if (chosen) chosen(std::move(id));
}

void HeadlessPlatform::OpenURL(std::string url) {
  std::function<void(std::string)> open;
  {
    std::lock_guard lock(mu_);
    open = events_.OnOpenURL;
  }
  if (open) open(std::move(url));
}

// Asks the protocol for the next step under the lock, then acts on it: either the loop ends, or
// the core is sent the quit message and is expected to answer through Quit. There are no panels
// here, so panel_open is false.
void HeadlessPlatform::RequestQuit() {
  QuitStep step;
  std::function<void(std::string)> deliver;
  {
    std::lock_guard lock(mu_);
    step = quit_.RequestQuit(/*panel_open=*/false);
    deliver = events_.OnMessage;
    if (step == QuitStep::kEndLoop) end_loop_ = true;
  }
  cv_.notify_all();
  if (step == QuitStep::kSendQuitApp && deliver) deliver(kQuitAppEnvelope);
}

}  // namespace qm::shell
