// Host functions with the App's defaults for fields the host left empty,
// and the small readers of App fields that other code asks for.
#include <cstdlib>

#include "base/process/process.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/starters.h"

namespace qm::bridge {

namespace {

// A clipboard write hands the text over and returns; a command that hangs
// must not hold a page call for long.
constexpr std::chrono::seconds kClipboardWait{10};

}  // namespace

base::Expected<> App::openURL(const std::string& url) const {
  if (host_.OpenURL) return host_.OpenURL(url);
  return qm::OpenURL(url);
}

base::Expected<> App::openPath(const std::string& path) const {
  if (host_.OpenPath) return host_.OpenPath(path);
  return qm::OpenPath(path);
}

int App::loginItem() const { return host_.LoginItemStatus ? host_.LoginItemStatus() : -1; }

Clock::time_point App::now() const { return host_.Now ? host_.Now() : Clock::now(); }

base::Expected<> App::copyToClipboard(const std::string& text) const {
  base::Command cmd;
  // The Wayland tool under a Wayland session, else the X11 one.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') {
    cmd.program = "wl-copy";
  } else {
    cmd.program = "xclip";
    cmd.args = {"-selection", "clipboard"};
  }
  cmd.stdin_from = base::InputFrom::String(text);
  // Both tools leave a child behind that serves the selection; it must not
  // keep our pipes open.
  cmd.stdout_to = base::OutputTo::Discard();
  cmd.stderr_to = base::OutputTo::Discard();
  auto [ctx, cancel] = base::WithTimeout(ctx_, kClipboardWait);
  base::Defer end(cancel);
  base::RunResult r = base::Run(ctx, cmd);
  if (!r.status) return base::Fail("couldn't copy to the clipboard", r.status.error());
  if (!r.status->Success()) {
    return base::Fail("couldn't copy to the clipboard",
                      base::Error(cmd.program + " " + r.status->Text()));
  }
  return {};
}

qm::WriteGate App::writeGate() {
  std::lock_guard lock(mu_);
  return gate_;
}

bool App::managedSignInHeld() {
  std::lock_guard lock(mu_);
  return state_.ManagedSignIn.has_value();
}

void App::eval(std::string script) const {
  if (host_.Eval) host_.Eval(std::move(script));
}

}  // namespace qm::bridge
