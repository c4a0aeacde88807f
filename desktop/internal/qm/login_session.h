// The device-code sign-in: runs the tool's `auth login -o json` and reports
// its progress as LoginEvents.
//
//   qm::RunLoginSession(ctx, "https://cp.example.test", [&](const qm::LoginEvent& e) {
//     if (!e.Done) return ShowCode(e.UserCode, e.VerifyURL);
//     if (std::optional<std::string> link = e.OpenableVerifyURL()) Open(*link);
//     Finish(e.OK, e.ErrMsg);
//   });
//
// The verification address comes from the tool's output, so it is opened
// only in the form OpenableVerifyURL gives (a plain http or https address
// with a host); any other address is shown, never opened.
//
// Thread-safety: RunLoginSession blocks its caller for the whole sign-in and
// calls onEvent on the caller's thread, one event at a time.
#ifndef DESKTOP_INTERNAL_QM_LOGIN_SESSION_H_
#define DESKTOP_INTERNAL_QM_LOGIN_SESSION_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "desktop/internal/qm/launcher.h"

namespace qm {

// One report of a sign-in in progress.
struct LoginEvent {
  std::string UserCode{};
  std::string VerifyURL{};
  // The last event of the sign-in.
  bool Done = false;
  // With Done: the sign-in succeeded.
  bool OK = false;
  // With Done and not OK: why it did not.
  std::string ErrMsg{};

  // VerifyURL in the form to open when it is a plain http or https address
  // with a host (qm::WebLink); nothing otherwise, so that an address the
  // tool reported that is not a web page is shown but never opened.
  std::optional<std::string> OpenableVerifyURL() const;

  bool operator==(const LoginEvent&) const = default;
};

// Runs `auth login [originURL] -o json` until the tool exits or ctx ends
// (which kills it), calling onEvent for every code the tool reports and
// exactly once more, last, with Done set. An originURL beginning with "-"
// is refused without a run (one final event), so that it cannot reach the
// tool as an option.
void RunLoginSession(const base::Context& ctx, std::string_view originURL,
                     const std::function<void(const LoginEvent&)>& onEvent,
                     const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_LOGIN_SESSION_H_
