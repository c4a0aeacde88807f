// Test support for the page-call tests: a Host that records what the App
// asks of the shell, a way to send one call through Handle and wait for its
// answer script, and a peer that reaches the App's table and state.
//
//   HostRecorder rec;
//   auto app = New(rec.MakeHost());
//   EXPECT_EQ(SendCall(*app, rec, "showWindow"), "true");
//   EXPECT_EQ(rec.Count(&HostRecorder::shows), 1);
//
// Test code only; a failure to answer in time fails the test, it never
// hangs it.
#ifndef DESKTOP_INTERNAL_BRIDGE_DISPATCH_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_DISPATCH_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/calltable.h"

namespace qm::bridge {

// Reaches the App's private parts for tests.
class DispatchTestPeer {
 public:
  // Registers a handler before any call is sent (the table is read without
  // a lock afterwards).
  static void AddCall(App& app, std::string name, CallHandler handler) {
    app.calls_.Add(std::move(name), std::move(handler));
  }
  static const CallTable& Calls(const App& app) { return app.calls_; }
  // Swaps the App's Errors page log; only while no call runs.
  static void SetErrorLog(App& app, errorlog::Log log) { app.errorLog_ = std::move(log); }
  static errorlog::Log ErrorLog(const App& app) { return app.errorLog_; }
  static void SetSubjects(App& app, termtree::Subjects subjects) {
    std::lock_guard lock(app.mu_);
    app.subjects_ = std::move(subjects);
  }
  // Runs edit on the App's own state under its lock.
  static void EditState(App& app, const std::function<void(State&)>& edit) {
    std::lock_guard lock(app.mu_);
    edit(app.state_);
  }
  static void SetWriteGate(App& app, qm::WriteGate gate) {
    std::lock_guard lock(app.mu_);
    app.gate_ = gate;
  }
  static State CopyState(App& app) {
    std::lock_guard lock(app.mu_);
    return app.state_;
  }
};

// Records every shell function the App calls.
class HostRecorder {
 public:
  int shows = 0;
  int hides = 0;
  int quits = 0;
  std::vector<std::string> evals;
  std::vector<std::string> openedURLs;
  std::vector<std::string> openedPaths;

  // A Host whose functions record here. The recorder must outlive the App.
  Host MakeHost() {
    Host h;
    h.Eval = [this](std::string script) { record([&] { evals.push_back(std::move(script)); }); };
    h.Show = [this] { record([&] { ++shows; }); };
    h.Hide = [this] { record([&] { ++hides; }); };
    h.Quit = [this] { record([&] { ++quits; }); };
    h.OpenURL = [this](const std::string& url) -> base::Expected<> {
      record([&] { openedURLs.push_back(url); });
      return {};
    };
    h.OpenPath = [this](const std::string& path) -> base::Expected<> {
      record([&] { openedPaths.push_back(path); });
      return {};
    };
    return h;
  }

  // A copy of the recorded fields, taken under the recorder's lock.
  template <class T>
  T Get(T HostRecorder::*field) {
    std::lock_guard lock(mu_);
    return this->*field;
  }

  // Waits until done holds over the recorder (checked under its lock);
  // false after timeout.
  bool WaitFor(const std::function<bool(const HostRecorder&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return done(*this); });
  }

  // The script that answered call id, waiting for it; "" after a timeout.
  std::string AnswerOf(std::int64_t id) {
    const std::string prefix = "window.__qmResolve(" + std::to_string(id) + ",";
    std::string found;
    WaitFor([&](const HostRecorder& r) {
      for (const std::string& s : r.evals) {
        if (s.starts_with(prefix)) {
          found = s;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  void record(const std::function<void()>& change) {
    {
      std::lock_guard lock(mu_);
      change();
    }
    changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
};

// Sends {"id":<next>,"fn":fn,"args":argsJSON} through Handle and returns
// the answer script's value part: what follows "window.__qmResolve(id," up
// to the closing parenthesis, e.g. "true,true" or
// "false,\"unknown bridge function \\\"x\\\"\"". Fails the test on timeout.
inline std::string SendCall(App& app, HostRecorder& rec, std::string_view fn,
                            std::string_view argsJSON = "[]") {
  static std::atomic<std::int64_t> nextID{1};
  const std::int64_t id = nextID++;
  std::string fnJSON = "\"";
  for (char c : fn) {
    if (c == '"' || c == '\\') fnJSON += '\\';
    fnJSON += c;
  }
  fnJSON += "\"";
  app.Handle("{\"id\":" + std::to_string(id) + ",\"fn\":" + fnJSON +
             ",\"args\":" + std::string(argsJSON) + "}");
  std::string script = rec.AnswerOf(id);
  if (script.empty()) {
    ADD_FAILURE() << "no answer to " << fn << " within the wait";
    return "";
  }
  const std::string prefix = "window.__qmResolve(" + std::to_string(id) + ",";
  return script.substr(prefix.size(), script.size() - prefix.size() - 1);
}

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_DISPATCH_TEST_UTIL_H_
