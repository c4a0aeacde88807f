// A test fixture for the readers and writers that ask the daemon first and
// the tool after: a temporary home whose daemon socket a fake daemon serves
// once StartDaemon runs, and a fake tool beside a fake app.
//
//   class ReadsTest : public qmtest::DaemonAndToolTest {
//     void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartDaemon()); ... }
//   };
#ifndef DESKTOP_INTERNAL_QM_DAEMON_AND_TOOL_TEST_UTIL_H_
#define DESKTOP_INTERNAL_QM_DAEMON_AND_TOOL_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/launcher.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qmtest {

class DaemonAndToolTest : public ::testing::Test {
 protected:
  void StartDaemon() {
    auto started = FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  TempDir home_{"qm-home-"};
  ScopedEnv home_env_{"QUARRYMINT_HOME", home_.Path()};
  qm::testapp::FakeApp app_;
  FakeTool tool_{app_.MakeDir("app/bin")};
  qm::Launcher launcher_ = app_.Launch({"PATH=/usr/bin:/bin"});
  std::unique_ptr<FakeDaemon> daemon_;
};

}  // namespace qmtest

#endif  // DESKTOP_INTERNAL_QM_DAEMON_AND_TOOL_TEST_UTIL_H_
