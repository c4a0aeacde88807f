// Test support for the SessionAttach tests: a temporary home with a fake
// tool (and a fake daemon on demand), an open write gate, and collectors of
// lines and of release and observe calls.
//
// Test-only: included by *_test.cc files, never by the library.
#ifndef DESKTOP_INTERNAL_QM_SESSION_ATTACH_TEST_UTIL_H_
#define DESKTOP_INTERNAL_QM_SESSION_ATTACH_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/session_attach.h"
#include "internal/cli/localapi/request.h"

namespace qm::sessiontest {

struct GateStatus {
  struct {
    bool Running = false;
    std::string Version{};
  } Daemon{};
  std::string CLIVersion{};
};

inline const std::string kHello =
    R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u1","inputKinds":["turn","permission","interrupt"]})";
inline const std::string kBye = R"({"v":1,"kind":"bye","reason":"rested"})";

inline std::string pathOf(const localapi::Request& r) {
  return r.Target.substr(0, r.Target.find('?'));
}

// Lines a Read hands over, readable while it runs.
struct Lines {
  std::mutex mu;
  std::vector<std::string> got;
  SessionLineFunc fn() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      got.emplace_back(l);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return got;
  }
};

// Release and observe calls of the inputs of one test.
struct Calls {
  std::mutex mu;
  std::vector<std::string> log;
  SessionRelease release(std::string name) {
    return [this, name](bool refused) { add(name + " released refused=" + (refused ? "1" : "0")); };
  }
  SessionObserve observe(std::string name) {
    return [this, name](std::int64_t input, bool accepted) {
      add(name + " observed " + std::to_string(input) + (accepted ? " accepted" : " refused"));
    };
  }
  void add(std::string s) {
    std::lock_guard lock(mu);
    log.push_back(std::move(s));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return log;
  }
  bool waitFor(std::size_t n) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < end;) {
      if (all().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

class SessionAttachTest : public qmtest::DaemonAndToolTest {
 protected:
  WriteGate Open() const {
    return WriteGateOf(
        GateStatus{.Daemon = {.Running = true, .Version = "1.2.3"}, .CLIVersion = "1.2.3"});
  }
  std::unique_ptr<SessionAttach> attach(const WriteGate& gate, std::string uid = "u1",
                                        bool readOnly = false) {
    auto started = readOnly
                       ? StartSessionLogs(base::Context(), gate, "team", "s1", uid, launcher_)
                       : StartSessionAttach(base::Context(), gate, "team", "s1", uid, launcher_);
    EXPECT_TRUE(started) << (started ? "" : started.error().Text());
    return started ? std::move(*started) : nullptr;
  }
};

}  // namespace qm::sessiontest

#endif  // DESKTOP_INTERNAL_QM_SESSION_ATTACH_TEST_UTIL_H_
