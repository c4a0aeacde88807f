// Test support for agent sign-in: a stateful fake of one namespace's
// terminal sessions on the fake daemon (create, read, list, conditional
// delete, pane search) beside one workstation, and a peer that sets up the
// App as a signed-in computer with the Terminals route on.
//
//   FakeTerminalSessions fake(*daemon);        // namespace "team", origin "self"
//   fake.SetBefore([](const qmtest::RecordedRequest& r) -> std::optional<qmtest::Response> {
//     if (r.method == "POST" && r.path == fake.Collection()) return Status(403, "PolicyRefused");
//     return std::nullopt;
//   });
//
// Test code only.
#ifndef DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_TEST_UTIL_H_

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::bridge {

class AgentSignInTestPeer {
 public:
  // This computer's node, the write gate open, the Terminals route on, and
  // the removal's back-off at zero.
  static void Ready(App& app, std::function<Clock::time_point()> now) {
    {
      std::lock_guard lock(app.mu_);
      app.ownNode_ = "node-1";
      app.gate_ = WriteGateOf(openDaemon{});
      app.state_.Routes.Terminals = true;
    }
    app.signInTiming_ = signInTiming{
        .now = std::move(now),
        .backoff = [] {
          return backoff::New({}, backoff::WithJitter([](auto) { return std::chrono::nanoseconds(0); }));
        }};
  }
  static void CloseGate(App& app) {
    std::lock_guard lock(app.mu_);
    app.gate_ = WriteGate();
  }
  static std::optional<agentSignInAttempt> Attempt(App& app) {
    std::lock_guard lock(app.agentSignInMu_);
    return app.agentSignIn_;
  }
  static void SetAttempt(App& app, agentSignInAttempt a) {
    std::lock_guard lock(app.agentSignInMu_);
    app.agentSignIn_ = std::move(a);
  }
  static std::size_t Cleanups(App& app) {
    std::lock_guard lock(app.agentSignInMu_);
    return app.agentSignInCleanup_.size();
  }
  static void AddCleanup(App& app, agentSignInCleanupKey k) {
    std::lock_guard lock(app.agentSignInMu_);
    app.agentSignInCleanup_.insert(std::move(k));
  }
  static signInTiming Timing(App& app) { return app.signInTimingNow(); }
  static base::Expected<> Close(App& app, const std::string& name, bool confirm) {
    return app.closeAgentSignIn(name, qm::Exchange, confirm);
  }

 private:
  struct openDaemon {
    struct {
      bool Running = true;
      std::string Version = "1.0";
    } Daemon;
    std::string CLIVersion = "1.0";
  };
};

// One namespace's terminal sessions at origin "self", and the workstation
// "w1" (uid "ws-uid") they run on. Sessions get uids "sess-1", "sess-2", ...
// and the subject annotation of the local user, as the daemon stamps it.
class FakeTerminalSessions {
 public:
  using Before = std::function<std::optional<qmtest::Response>(const qmtest::RecordedRequest&)>;

  explicit FakeTerminalSessions(qmtest::FakeDaemon& daemon) {
    const std::string root = "/apis/" + api::WorkstationsGroupVersion() + "/to/self/";
    daemon.Handle(qmtest::Route::Prefix("GET", root),
                  [this](const qmtest::RecordedRequest& r) { return serve(r); });
    daemon.Handle(qmtest::Route::Prefix("POST", root),
                  [this](const qmtest::RecordedRequest& r) { return serve(r); });
  }

  static std::string Collection() {
    return "/apis/" + api::WorkstationsGroupVersion() + "/to/self/namespaces/team/terminalsessions";
  }
  static std::string DeletePath(const std::string& name) {
    return "/apis/" + api::WorkstationsGroupVersion() +
           "/to/self/conditional-delete/namespaces/team/terminalsessions/" + name;
  }

  // Answers a request before the fake does, when it gives an answer.
  void SetBefore(Before b) {
    std::lock_guard lock(mu_);
    before_ = std::move(b);
  }
  void SetWorkstation(nlohmann::json ws) {
    std::lock_guard lock(mu_);
    workstation_ = std::move(ws);
  }
  // A deleted session is marked and answered on this many more reads
  // before it is gone (0: gone at once).
  void SetLinger(int reads) {
    std::lock_guard lock(mu_);
    linger_ = reads;
  }
  void SetScreen(const std::string& name, std::string text) {
    std::lock_guard lock(mu_);
    screens_[name] = std::move(text);
  }
  void SetOriginErrors(nlohmann::json errors) {
    std::lock_guard lock(mu_);
    originErrors_ = std::move(errors);
  }
  // Puts a session in place as if another run had made it.
  void Put(nlohmann::json session) {
    std::lock_guard lock(mu_);
    std::string name = session["metadata"]["name"];
    sessions_[name] = std::move(session);
  }
  std::map<std::string, nlohmann::json> Sessions() {
    std::lock_guard lock(mu_);
    return sessions_;
  }
  int Deletes() {
    std::lock_guard lock(mu_);
    return deletes_;
  }
  int Creates() {
    std::lock_guard lock(mu_);
    return creates_;
  }
  std::vector<nlohmann::json> CreateBodies() {
    std::lock_guard lock(mu_);
    return createBodies_;
  }
  // Creates a session from body as the daemon would; the stored object.
  nlohmann::json CreateLocked(const std::string& body) {
    nlohmann::json o = nlohmann::json::parse(body);
    o["metadata"]["uid"] = "sess-" + std::to_string(++uids_);
    o["metadata"]["resourceVersion"] = "1";
    o["metadata"]["annotations"][std::string(api::APIGroupDomain()) + "/subject"] = "user:local";
    sessions_[o["metadata"]["name"].get<std::string>()] = o;
    return o;
  }
  std::mutex& Mutex() { return mu_; }

  static nlohmann::json Workstation(std::string phase = "Running") {
    return {{"apiVersion", api::WorkstationsGroupVersion()},
            {"kind", "Workstation"},
            {"metadata", {{"name", "w1"}, {"namespace", "team"}, {"uid", "ws-uid"}}},
            {"spec", nlohmann::json::object()},
            {"status", {{"phase", phase}}}};
  }

 private:
  qmtest::Response serve(const qmtest::RecordedRequest& r) {
    Before before;
    {
      std::lock_guard lock(mu_);
      before = before_;
    }
    if (before) {
      if (std::optional<qmtest::Response> a = before(r)) return *a;
    }
    std::lock_guard lock(mu_);
    const std::string ws =
        "/apis/" + api::WorkstationsGroupVersion() + "/to/self/namespaces/team/workstations/w1";
    if (r.method == "GET" && r.path == ws) return qmtest::Response::Json(200, workstation_.dump());
    if (r.method == "GET" && r.path == Collection()) {
      nlohmann::json list = {{"kind", "TerminalSessionList"},
                             {"metadata", nlohmann::json::object()},
                             {"items", nlohmann::json::array()}};
      if (!originErrors_.is_null()) list["metadata"]["originErrors"] = originErrors_;
      for (auto& [n, s] : sessions_) list["items"].push_back(s);
      return qmtest::Response::Json(200, list.dump());
    }
    if (r.method == "POST" && r.path == Collection()) {
      ++creates_;
      createBodies_.push_back(nlohmann::json::parse(r.body));
      return qmtest::Response::Json(201, CreateLocked(r.body).dump());
    }
    const std::string item = Collection() + "/";
    if (r.method == "GET" && r.path.starts_with(item)) {
      auto it = sessions_.find(r.path.substr(item.size()));
      if (it == sessions_.end()) return notFound();
      if (it->second["metadata"].contains("deletionTimestamp") && lingering_[it->first]-- <= 0) {
        sessions_.erase(it);
        return notFound();
      }
      return qmtest::Response::Json(200, it->second.dump());
    }
    if (r.method == "POST" && r.path.starts_with(item) && r.path.ends_with("/search")) {
      const std::string name = r.path.substr(item.size(), r.path.size() - item.size() - 7);
      auto it = sessions_.find(name);
      if (it == sessions_.end()) return notFound();
      if (it->second["spec"].value("recording", "") != "box") {
        return qmtest::Response::Status(409, "TerminalPaneNotRecorded", "not recorded");
      }
      const nlohmann::json q = nlohmann::json::parse(r.body);
      const bool found = screens_[name].find(q.value("text", "")) != std::string::npos &&
                         !q.value("text", "").empty();
      return qmtest::Response::Json(200, nlohmann::json{{"found", found}}.dump());
    }
    const std::string del = DeletePath("");
    if (r.method == "POST" && r.path.starts_with(del)) {
      ++deletes_;
      auto it = sessions_.find(r.path.substr(del.size()));
      if (it == sessions_.end()) return notFound();
      const nlohmann::json q = nlohmann::json::parse(r.body);
      if (q["metadata"].value("resourceVersion", "") !=
          it->second["metadata"].value("resourceVersion", "")) {
        return qmtest::Response::Status(409, "Conflict", "the object has been modified");
      }
      if (linger_ == 0) {
        nlohmann::json gone = it->second;
        sessions_.erase(it);
        return qmtest::Response::Json(200, gone.dump());
      }
      it->second["metadata"]["deletionTimestamp"] = "2026-01-01T00:00:00Z";
      lingering_[it->first] = linger_;
      return qmtest::Response::Json(200, it->second.dump());
    }
    return notFound();
  }
  static qmtest::Response notFound() {
    return qmtest::Response::Status(404, "NotFound", "terminal session not found");
  }

  std::mutex mu_;
  Before before_;
  nlohmann::json workstation_ = Workstation();
  nlohmann::json originErrors_;
  std::map<std::string, nlohmann::json> sessions_;
  std::map<std::string, std::string> screens_;
  std::map<std::string, int> lingering_;
  std::vector<nlohmann::json> createBodies_;
  int linger_ = 0;
  int uids_ = 0;
  int creates_ = 0;
  int deletes_ = 0;
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_TEST_UTIL_H_
