// Test support: a fake daemon per test and the route of a request builder.
//
// Test-only: included by *_test.cc files, never by the library.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_DAEMON_TEST_UTIL_H_
#define DESKTOP_INTERNAL_QM_APIREAD_DAEMON_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/cli/localapi/request.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::apiread {

// The route that serves req: its method and its path without the query.
inline qmtest::Route RouteOf(const localapi::Request& req) {
  return qmtest::Route::Exact(req.Method, req.Target.substr(0, req.Target.find('?')));
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = qmtest::FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }
  const std::string& Socket() const { return daemon_->SocketPath(); }

  std::unique_ptr<qmtest::FakeDaemon> daemon_;
};

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_DAEMON_TEST_UTIL_H_
