// The device-code sign-in as the page follows it: the tool's events folded
// into the state's sign-in record, the verification page opened once per
// sign-in, and the reads that follow a success.
//
//   startLogin("");  // the default control plane; answers at once
//   awaitLogin();    // the onboarding step's wait, at most 10 minutes
//
// Every sign-in has a generation (loginGen_); a cancel or a newer start
// moves it on, so events, opens and outcomes of an older run are dropped.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/web_link.h"

namespace qm::bridge {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kLoginWaitLimit = 10min;
constexpr std::chrono::nanoseconds kLoginPoll = 500ms;

}  // namespace

base::Expected<> App::startLogin(const std::string& originURL) {
  std::unique_lock lock(mu_);
  // A cancel function never runs under mu_; another start may slip in
  // while it runs, so look again.
  while (loginCxl_) {
    base::CancelFunc previous = std::exchange(loginCxl_, nullptr);
    lock.unlock();
    previous();
    lock.lock();
  }
  auto [child, cancel] = base::WithCancel(ctx_);
  state_.Login = Login{.Active = true};
  loginOutcome_ = {};
  const std::uint64_t gen = ++loginGen_;
  loginCxl_ = cancel;
  lock.unlock();
  push();

  const bool started = spawn([this, gen, child, cancel, originURL] {
    std::string target = originURL;
    if (!target.empty()) {
      // The address comes from the page: only a plain web address reaches
      // the tool, never anything it could read as an option.
      base::Expected<std::string> link = qm::WebLink(target);
      if (!link) {
        onLoginEvent(gen,
                     qm::LoginEvent{.Done = true,
                                    .ErrMsg = "the control plane address must be an http or https "
                                              "address with a host"});
        cancel();
        return;
      }
      target = *link;
    }
    qm::RunLoginSession(child, target,
                        [this, gen](const qm::LoginEvent& e) { onLoginEvent(gen, e); });
    cancel();
  });
  if (!started) {
    cancel();
    base::Logf("bridge login: work dropped, the app is shutting down");
    {
      std::lock_guard relock(mu_);
      if (loginGen_ == gen) {
        state_.Login = Login{};
        loginCxl_ = nullptr;
      }
    }
    push();
  }
  return {};
}

void App::onLoginEvent(std::uint64_t gen, const qm::LoginEvent& event) {
  std::string open;
  {
    std::lock_guard lock(mu_);
    if (gen != loginGen_) return;
    Login& login = state_.Login;
    if (!event.UserCode.empty()) login.UserCode = event.UserCode;
    if (!event.VerifyURL.empty()) login.VerifyURL = event.VerifyURL;
    if (event.Done) {
      login.Done = true;
      login.OK = event.OK;
      login.Error = event.ErrMsg;
      login.Active = false;
      loginCxl_ = nullptr;
      loginOutcome_ = {event.OK, event.ErrMsg};
      if (event.OK) loginDoneRead_ = statusReadGen_;
    } else if (gen != verifyOpenedGen_) {
      // An address that is not a plain web page stays on screen unopened.
      if (std::optional<std::string> link = event.OpenableVerifyURL()) {
        open = std::move(*link);
        verifyOpenedGen_ = gen;
      }
    }
  }
  const bool signedIn = event.Done && event.OK;
  if (signedIn && host_.Show) host_.Show();
  push();
  if (!open.empty()) openVerifyPage(gen, open);
  if (signedIn) {
    refreshStatus();
    refreshFleet();
  }
}

void App::openVerifyPage(std::uint64_t gen, const std::string& url) {
  {
    std::lock_guard lock(mu_);
    if (loginGen_ != gen) return;
  }
  // The address itself stays out of the log: it carries the user's code.
  if (base::Expected<> opened = openURL(url); !opened) {
    base::Logf("bridge login: could not open the verification page: {}", opened.error().Text());
  }
}

void App::awaitLogin() {
  const auto clock = loginClock_ ? loginClock_ : [] { return std::chrono::steady_clock::now(); };
  const auto deadline = clock() + kLoginWaitLimit;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (state_.Login.Done || !state_.Login.Active) return;
    }
    const std::chrono::nanoseconds left = deadline - clock();
    if (left <= std::chrono::nanoseconds::zero()) return;
    const std::chrono::nanoseconds pause = std::min(kLoginPoll, left);
    const bool waited = loginPause_ ? loginPause_(pause) : stop_.Wait(pause);
    // Only a full poll interval loops; the deadline and the stop end the wait.
    if (!waited || pause < kLoginPoll) return;
  }
}

}  // namespace qm::bridge
