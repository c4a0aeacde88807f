// A bridge App with the Files route, a file fake behind its file socket and
// scripted file panels, for the tests of the Files route's page calls.
#ifndef DESKTOP_INTERNAL_BRIDGE_FILES_CALLS_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_FILES_CALLS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/routeflags/routes.h"
#include "desktop/internal/bridge/route_flags_test_util.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_files/fake_files.h"
#include "testing/temp_dir.h"
#include "testing/temp_home.h"

namespace qm::bridge {

// Builds an App whose surroundings are all fakes and keeps them alive for as long as it runs. The
// constructor starts the daemon, puts the file fake on it and gives the App a Host whose panels
// log what they were asked and return what the test put in chosen or saveTo.
struct FilesApp {
  FilesApp() {
    auto d = qmtest::FakeDaemon::Start();
    EXPECT_TRUE(d);
    daemon = std::move(*d);
    files = std::make_unique<qmtest::FakeFiles>(*daemon, "ns1", "w1", "/home/u");
    Host h = rec.MakeHost();
    h.FilesEnabled = true;
    h.FilesSocket = daemon->SocketPath();
    // Both panel callbacks hold this, so a FilesApp must stay where it was built. They take mu
    // because they append to logs kept on the fixture.
    h.ChooseOpen = [this](bool folders) -> base::Expected<std::vector<std::string>> {
      std::lock_guard lock(mu);
      openedFolders.push_back(folders);
      return chosen;
    };
    h.ChooseSave = [this](const std::string& suggested) -> base::Expected<std::string> {
      std::lock_guard lock(mu);
      suggestions.push_back(suggested);
      return saveTo;
    };
    app = New(std::move(h));
  }
  ~FilesApp() { app->Close(); }

  void setFiles(bool on) {
    // Starts from the current routes so that only Files changes.
    routeflags::Routes r = DispatchTestPeer::CopyState(*app).Routes;
    r.Files = on;
    RouteFlagsTestPeer::Publish(*app, r);
  }

  qmtest::TempHome home;
  qmtest::TempDir dir;
  std::unique_ptr<qmtest::FakeDaemon> daemon;
  std::unique_ptr<qmtest::FakeFiles> files;
  HostRecorder rec;
  std::mutex mu;
  std::vector<bool> openedFolders;
  std::vector<std::string> suggestions;
  std::vector<std::string> chosen;
  std::string saveTo;
  // Declared last and so destroyed first, while the fakes and logs it uses still exist.
  std::unique_ptr<App> app;
};

// The quotes around the name stay escaped, as in JSON: refused("x") is false,"unknown bridge
// function \"x\"".
inline std::string refused(std::string_view fn) {
  return R"(false,"unknown bridge function \")" + std::string(fn) + R"(\"")";
}

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_FILES_CALLS_TEST_UTIL_H_
