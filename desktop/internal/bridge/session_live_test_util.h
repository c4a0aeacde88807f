// Reaches into an App's held sessions for tests and benchmarks: a record
// held as an open leaves it (without a stream), its line pushes and its
// window, without an attach or a reader.
//
//   auto live = LiveSessionsTestPeer::Hold(*app, "team", "s1", "u1");
//   LiveSessionsTestPeer::Push(*app, live, R"({"v":1,"kind":"frame",...})");
//   auto st = LiveSessionsTestPeer::StreamState(*app, "team", "s1", 0, "u1");
#ifndef DESKTOP_INTERNAL_BRIDGE_SESSION_LIVE_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_SESSION_LIVE_TEST_UTIL_H_

#include <memory>
#include <mutex>
#include <string_view>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/session_live.h"

namespace qm::bridge {

class LiveSessionsTestPeer {
 public:
  static std::shared_ptr<liveSession> Hold(App& app, std::string_view ns, std::string_view name,
                                           std::string_view uid) {
    auto live = std::make_shared<liveSession>();
    live->key = sessionKey(ns, name, uid);
    live->ns = ns;
    live->name = name;
    live->uid = uid;
    // Started and opened: stopping it waits for nothing.
    live->startFinished = true;
    live->startDone->Close();
    live->openFinished = true;
    live->openDone->Close();
    std::lock_guard lock(app.mu_);
    std::tie(live->ctx, live->cancel) = base::WithCancel(app.ctx_);
    live->used = ++app.sessionUse_;
    app.liveSessions_[live->key] = live;
    app.sessionLifetimes_[live->key] = live;
    return live;
  }
  static void Push(App& app, const std::shared_ptr<liveSession>& live, std::string_view line) {
    app.pushSessionLine(live, line);
  }
  // What a push does under the App lock: the number and the window.
  static void PushLocked(App& app, const std::shared_ptr<liveSession>& live,
                         std::string_view line) {
    std::lock_guard lock(app.mu_);
    appendToWindow(live->deliveries, live->deliveryBytes, ++live->delivery,
                   std::make_shared<const std::string>(line));
  }
  static base::Expected<sessionStreamState> StreamState(App& app, std::string_view ns,
                                                        std::string_view name, std::uint64_t after,
                                                        std::string_view uid) {
    return app.streamStateOf(ns, name, after, uid);
  }
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSION_LIVE_TEST_UTIL_H_
