// Test support for the tool runner's tests: an application laid out in a
// temporary folder, and a Launcher that takes it for the running one.
//
//   qm::testapp::FakeApp app;                      // <root>/app/quarrymint-desktop
//   qmtest::FakeTool tool(app.MakeDir("app/bin"));  // <root>/app/bin/qm
//   qm::Launcher l = app.Launch({"PATH=/usr/bin:/bin"});
//   qm::Result r = qm::RunContext(ctx, std::chrono::seconds(5), {"version"}, l);
//
// Test-only: included by *_test.cc files, never by the library.
#ifndef DESKTOP_INTERNAL_QM_FAKE_APP_TEST_UTIL_H_
#define DESKTOP_INTERNAL_QM_FAKE_APP_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/qm/launcher.h"
#include "testing/temp_dir.h"

namespace qm::testapp {

class FakeApp {
 public:
  FakeApp() {
    MakeDir("app");
    WriteFile("app/quarrymint-desktop", "#!/bin/sh\nexit 0\n", 0755);
  }

  const std::string& Root() const { return root_.Path(); }
  // Root() joined with rel.
  std::string At(std::string_view rel) const { return root_.Join(rel); }
  // The application's executable: <root>/app/quarrymint-desktop.
  std::string Exe() const { return At("app/quarrymint-desktop"); }

  // Creates the folder rel (and its parents); returns its path.
  std::string MakeDir(std::string_view rel) const {
    std::filesystem::create_directories(At(rel));
    return At(rel);
  }
  // Writes the file rel with mode; returns its path.
  std::string WriteFile(std::string_view rel, std::string_view text, mode_t mode = 0644) const {
    const std::string path = At(rel);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
  }
  // Makes rel a symbolic link to target; returns its path.
  std::string Link(std::string_view rel, const std::string& target) const {
    const std::string path = At(rel);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::create_symlink(target, path);
    return path;
  }

  // A Launcher for which this is the running application, with env as the
  // application's environment.
  Launcher Launch(std::vector<std::string> env) const {
    const std::string exe = Exe();
    return Launcher{.Executable = [exe] { return exe; }, .Env = std::move(env)};
  }

 private:
  qmtest::TempDir root_{"qm-app-"};
};

}  // namespace qm::testapp

#endif  // DESKTOP_INTERNAL_QM_FAKE_APP_TEST_UTIL_H_
