// A desktop notification server for tests: it owns
// org.freedesktop.Notifications on a bus the test names (a PrivateBus),
// records every notification it is sent, and lets the test act as the person
// in front of the screen: invoke an action, or dismiss a notification.
//
//   auto bus = qmtest::PrivateBus::Start(ctx);
//   auto server = qmtest::NotifyServer::Start(ctx, (*bus)->Address());
//   ... the code under test posts a notification on that bus ...
//   auto notice = (*server)->WaitForNotice(ctx, 1);
//   EXPECT_EQ(notice->summary, "Build finished");
//   (*server)->InvokeAction(notice->id, "qm.notice.action");
//
// The server runs on a thread of its own with a GMainContext of its own, so
// it needs no loop of the test's and never touches the default context.
// With Options::stalled it takes calls but never answers them, like a
// server that has hung.
//
// Thread-safety: every method may be called from any thread.
#ifndef TESTING_NOTIFY_SERVER_NOTIFY_SERVER_H_
#define TESTING_NOTIFY_SERVER_NOTIFY_SERVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace qmtest {

// One Notify call as the server received it.
struct PostedNotice {
  // The id the server answered with.
  std::uint32_t id = 0;
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  // Pairs of action key and label, flat, as sent.
  std::vector<std::string> actions;
  // Each hint's value in GVariant text form ("'quarrymint-desktop'", "byte 1").
  std::map<std::string, std::string> hints;
  std::int32_t expire_timeout = -1;
};

// Closing reasons of NotificationClosed.
inline constexpr std::uint32_t kClosedExpired = 1;
inline constexpr std::uint32_t kClosedDismissed = 2;
inline constexpr std::uint32_t kClosedByCall = 3;

class NotifyServer {
 public:
  struct Options {
    // Take method calls but never answer them.
    bool stalled = false;
  };

  // Connects to the bus at address, owns the name and serves, or says why
  // not; bounded by ctx.
  static base::Expected<std::unique_ptr<NotifyServer>> Start(const base::Context& ctx,
                                                             const std::string& address,
                                                             Options options);
  static base::Expected<std::unique_ptr<NotifyServer>> Start(const base::Context& ctx,
                                                             const std::string& address) {
    return Start(ctx, address, Options{});
  }

  NotifyServer(const NotifyServer&) = delete;
  NotifyServer& operator=(const NotifyServer&) = delete;
  // Answers held calls with an error, leaves the bus and joins the thread.
  ~NotifyServer();

  // Every notification received so far, in order.
  std::vector<PostedNotice> Notices() const;
  // Waits until at least count notifications have arrived and gives the
  // count-th (1-based); nothing when ctx ends first.
  std::optional<PostedNotice> WaitForNotice(const base::Context& ctx, std::size_t count) const;
  // How many method calls of any kind arrived (answered or held).
  std::size_t Calls() const;
  // Waits until at least count method calls have arrived; false when ctx ends first.
  bool WaitForCalls(const base::Context& ctx, std::size_t count) const;
  // Ids the client closed with CloseNotification.
  std::vector<std::uint32_t> ClosedByClient() const;

  // The person chose action key (the body click is "default"): emits
  // ActionInvoked, then NotificationClosed as dismissed, as servers do.
  base::Expected<> InvokeAction(std::uint32_t id, std::string_view key);
  // The person closed the notification without choosing anything.
  base::Expected<> Dismiss(std::uint32_t id);

  struct State;

 private:
  explicit NotifyServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace qmtest

#endif  // TESTING_NOTIFY_SERVER_NOTIFY_SERVER_H_
