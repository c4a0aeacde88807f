// Reaching into the App's settle reads for tests.
//
//   SessionSettleTestPeer::SetDeps(*app, deps);  // before the first settle
//   std::uint64_t id = SessionSettleTestPeer::Settle(*app, "team", "a", "u-a", 2);
//   EXPECT_TRUE(SessionSettleTestPeer::WaitIdle(*app, 5s));
//
// Test code only.
#ifndef DESKTOP_INTERNAL_BRIDGE_SESSION_SETTLE_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_SESSION_SETTLE_TEST_UTIL_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

// Gives tests a way into the App's private settle state, by static calls that read or change it in
// place. The calls that touch fields take mu_ themselves, so a test must not already hold it,
// while Settle and Receipt go straight to the App's own methods without it. A test usually swaps
// the dependencies in, sets up rows or held sessions, starts a settle, feeds it receipts and polls
// until the loop is idle before it inspects what is left.
class SessionSettleTestPeer {
 public:
  static void SetDeps(App& app, sessionsettleread::Deps deps) {
    std::lock_guard lock(app.mu_);
    // The App's own Excerpts is carried over, so whatever the caller put in that field is
    // overwritten.
    deps.Excerpts = app.sessionSettle_.Excerpts;
    app.sessionSettle_ = std::move(deps);
  }
  static std::uint64_t Settle(App& app, const std::string& ns, const std::string& name,
                              const std::string& uid, int kind, std::int64_t pending = 0) {
    return app.settleSession(ns, name, uid, static_cast<App::settleKind>(kind), pending);
  }
  static void Receipt(App& app, std::uint64_t id, std::int64_t input, bool accepted,
                      std::int64_t answers = 0, std::uint64_t answersRun = 0) {
    app.setSessionInputReceipt(id, input, accepted, answers, answersRun);
  }
  // Shows rows as if a list read of them had landed.
  static void ShowRows(App& app, std::vector<qm::AgentSession> rows) {
    std::lock_guard lock(app.mu_);
    app.state_.Routes.Sessions = true;
    // A fresh generation is taken and marked applied under one lock hold, so these rows count as
    // the newest read and one begun earlier carries a lower number.
    const std::uint64_t gen = ++app.sessionReadGen_;
    app.sessionAppliedGen_ = gen;
    app.applySessionPageLocked(qm::AgentSessionPage{.Sessions = std::move(rows)}, app.sessionsSearch_,
                               gen, true, qm::Result{});
  }
  static bool Running(App& app) {
    std::lock_guard lock(app.mu_);
    return app.sessionSettleRunning_;
  }
  static std::size_t Requests(App& app) {
    std::lock_guard lock(app.mu_);
    return app.sessionSettles_.size();
  }
  static std::set<std::string> FenceUIDs(App& app, const std::string& ns, const std::string& name) {
    std::lock_guard lock(app.mu_);
    auto f = app.sessionReadFences_.find({ns, name});
    // The set is copied out while the lock is held. No fence and a fence without UIDs both come
    // back empty.
    return f == app.sessionReadFences_.end() ? std::set<std::string>{} : f->second.UIDs;
  }
  static void SetSearch(App& app, const std::string& search) {
    std::lock_guard lock(app.mu_);
    app.sessionsSearch_ = search;
    app.invalidateSessionQueryLocked();
  }
  static void SetWatchLive(App& app, bool live) {
    std::lock_guard lock(app.mu_);
    app.fleetLive_.active = live;
  }
  static std::size_t DirectCancels(App& app) {
    std::lock_guard lock(app.mu_);
    return app.sessionDirectCancels_.size();
  }
  // Holds a record of ns/name/uid with no stream, as a session whose
  // stream is read-only (canSend false) or has ended (canSend true).
  static void HoldSession(App& app, const std::string& ns, const std::string& name,
                          const std::string& uid, bool canSend) {
    std::lock_guard lock(app.mu_);
    // The record goes into liveSessions_ but not sessionLifetimes_, so sessionCanSend answers
    // false for it even when canSend is true here.
    auto rec = std::make_shared<liveSession>();
    rec->key = sessionKey(ns, name, uid);
    rec->ns = ns;
    rec->name = name;
    rec->uid = uid;
    rec->canSend = canSend;
    rec->ended = true;
    app.liveSessions_[rec->key] = rec;
  }
  static std::vector<std::uint64_t> PendingInputs(App& app) {
    std::lock_guard lock(app.mu_);
    std::vector<std::uint64_t> out;
    for (const auto& [id, req] : app.sessionSettles_) out.push_back(req.pending);
    return out;
  }
  // Waits until no settle loop runs.
  static bool WaitIdle(App& app, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      if (!Running(app)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the deadline catches a loop that stopped during the final sleep, and
    // lets a zero wait still check once.
    return !Running(app);
  }
  // pred runs on the calling thread with no lock held, so it may use the locking calls above. It
  // can run many times and should have no side effects that matter.
  template <class Pred>
  static bool WaitFor(std::chrono::milliseconds within, Pred pred) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSION_SETTLE_TEST_UTIL_H_
