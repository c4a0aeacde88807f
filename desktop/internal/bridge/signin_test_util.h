// Reaching into the App's sign-in and onboarding fields for tests.
//
//   SignInTestPeer::SetLoginWaits(*app, clock, pause);
//   EXPECT_EQ(SignInTestPeer::Copy(*app).Login.UserCode, "ABCD-1234");
//
// Test code only.
#ifndef DESKTOP_INTERNAL_BRIDGE_SIGNIN_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_SIGNIN_TEST_UTIL_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

class SignInTestPeer {
 public:
  static State Copy(App& app) {
    std::lock_guard lock(app.mu_);
    return app.state_;
  }
  // The state as the page receives it, derived words included.
  static State Written(App& app) {
    std::lock_guard lock(app.mu_);
    return app.stateCopyLocked();
  }
  static void SetLoginWaits(App& app, std::function<std::chrono::steady_clock::time_point()> clock,
                            std::function<bool(std::chrono::nanoseconds)> pause) {
    app.loginClock_ = std::move(clock);
    app.loginPause_ = std::move(pause);
  }
  static bool LoginRunning(App& app) {
    std::lock_guard lock(app.mu_);
    return static_cast<bool>(app.loginCxl_);
  }
  static std::uint64_t StatusReadGen(App& app) {
    std::lock_guard lock(app.mu_);
    return app.statusReadGen_;
  }
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SIGNIN_TEST_UTIL_H_
