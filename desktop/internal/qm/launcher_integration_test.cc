#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process/process.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/launcher.h"

namespace qm {
namespace {

using testapp::FakeApp;

// KeepsTheLinkItWasStartedBy starts this binary again through a link; that
// run only reports the executable path it sees, before any test runs.
constexpr char kReportExe[] = "QM_TEST_REPORT_EXE";
[[maybe_unused]] const bool kReportOnly = [] {
  if (std::getenv(kReportExe) == nullptr) return false;
  std::printf("exe=%s\n", executablePath().c_str());
  std::fflush(stdout);
  std::_Exit(0);
}();

// What to put at a path below the fake application's root.
enum class Kind {
  kTool,      // an executable file
  kPlain,     // a file without execute permission
  kFolder,    // a folder
  kSelfLink,  // a symbolic link to the application's own executable
};

struct Entry {
  std::string rel;
  Kind kind;
};

void Place(const FakeApp& app, const Entry& e) {
  switch (e.kind) {
    case Kind::kTool:
      app.WriteFile(e.rel, "#!/bin/sh\n", 0755);
      break;
    case Kind::kPlain:
      app.WriteFile(e.rel, "not a program\n", 0644);
      break;
    case Kind::kFolder:
      app.MakeDir(e.rel);
      break;
    case Kind::kSelfLink:
      app.Link(e.rel, app.Exe());
      break;
  }
}

TEST(PathTest, SearchesTheApplicationsFoldersThenPath) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string want;  // below the root; a bare name when it has no "/"
    bool exe_known = true;
  };
  const std::vector<Case> cases = {
      {"bin before PATH", {{"app/bin/qm", Kind::kTool}, {"path/qm", Kind::kTool}}, "app/bin/qm"},
      {"bin before Resources",
       {{"Resources/bin/qm", Kind::kTool}, {"app/bin/qm", Kind::kTool}},
       "app/bin/qm"},
      {"Resources before the executable's folder",
       {{"app/qm", Kind::kTool}, {"Resources/bin/qm", Kind::kTool}},
       "Resources/bin/qm"},
      {"beside the executable before PATH",
       {{"app/qm", Kind::kTool}, {"path/qm", Kind::kTool}},
       "app/qm"},
      {"PATH last", {{"path/qm", Kind::kTool}}, "path/qm"},
      {"second name in the same folder before the next folder",
       {{"app/bin/qm", Kind::kFolder},
        {"app/bin/quarrymint", Kind::kTool},
        {"Resources/bin/qm", Kind::kTool}},
       "app/bin/quarrymint"},
      {"a link to the application itself is skipped",
       {{"app/bin/qm", Kind::kSelfLink}, {"Resources/bin/qm", Kind::kTool}},
       "Resources/bin/qm"},
      {"bundled files need not be executable", {{"app/bin/qm", Kind::kPlain}}, "app/bin/qm"},
      {"PATH hits must be executable",
       {{"path/qm", Kind::kPlain}, {"path/quarrymint", Kind::kTool}},
       "path/quarrymint"},
      {"the application itself on PATH is skipped",
       {{"path/qm", Kind::kSelfLink}, {"path/quarrymint", Kind::kTool}},
       "path/quarrymint"},
      {"nothing found gives the bare name", {{"app/bin/qm", Kind::kFolder}}, "qm"},
      {"unknown executable leaves PATH only",
       {{"app/bin/qm", Kind::kTool}, {"path/qm", Kind::kTool}},
       "path/qm",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    app.MakeDir("path");
    for (const Entry& e : c.entries) Place(app, e);
    Launcher launcher = app.Launch({"PATH=" + app.At("path")});
    if (!c.exe_known) launcher.Executable = [] { return std::string(); };
    const std::string want = c.want.find('/') == std::string::npos ? c.want : app.At(c.want);
    EXPECT_EQ(Path(launcher), want);
  }
}

// Changes the working folder for a scope.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedChdir() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(PathTest, NeverTakesTheToolFromTheWorkingFolder) {
  FakeApp app;
  app.WriteFile("cwd/qm", "#!/bin/sh\n", 0755);
  ScopedChdir in(app.At("cwd"));
  // An empty PATH names no folder; an empty or relative entry names
  // whatever folder the application happens to be in.
  for (const char* path : {"PATH=", "PATH=:", "PATH=.", "PATH=/nonexistent:"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Path(app.Launch({path})), "qm");
  }
  EXPECT_EQ(Path(app.Launch({})), "qm");
}

TEST(FindBundledTest, NeverLooksOnPath) {
  FakeApp app;
  app.WriteFile("path/kind", "#!/bin/sh\n", 0755);
  app.WriteFile("Resources/bin/helm", "#!/bin/sh\n", 0755);
  const Launcher launcher = app.Launch({"PATH=" + app.At("path")});
  const std::string_view kind[] = {"kind"};
  const std::string_view helm[] = {"helm"};
  EXPECT_EQ(findBundled(kind, launcher), std::nullopt);
  EXPECT_EQ(findBundled(helm, launcher), app.At("Resources/bin/helm"));
  EXPECT_EQ(findOnPath(kind, launcher), app.At("path/kind"));
}

TEST(ChildEnvTest, PutsTheExistingToolFoldersInFrontOfPath) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // which tool folders exist
    std::optional<std::string> path;   // the application's PATH; nullopt: unset
    std::string want;                  // "$bin" and "$res" stand for the folders
  };
  const std::vector<Case> cases = {
      {"both folders", {"app/bin", "Resources/bin"}, "/usr/bin:/bin", "$bin:$res:/usr/bin:/bin"},
      {"Resources only", {"Resources/bin"}, "/usr/bin", "$res:/usr/bin"},
      {"neither", {}, "/usr/bin", "/usr/bin"},
      {"neither, empty PATH", {}, "", ""},
      {"neither, no PATH", {}, std::nullopt, ""},
      {"folder, empty PATH", {"app/bin"}, "", "$bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    for (const std::string& f : c.folders) app.MakeDir(f);
    std::vector<std::string> env = {"HOME=/home/u", "PATH=/stale"};
    if (c.path) {
      env.push_back("PATH=" + *c.path);
    } else {
      env.pop_back();
    }
    const std::string extra[] = {"NO_COLOR=1", "PATH=/from/extra"};
    std::vector<std::string> got = childEnv(extra, app.Launch(env));

    std::string want = c.want;
    for (auto [mark, rel] : {std::pair{"$bin", "app/bin"}, std::pair{"$res", "Resources/bin"}}) {
      if (auto at = want.find(mark); at != std::string::npos) want.replace(at, 4, app.At(rel));
    }
    // The application's environment, the new PATH, then the extras, in
    // that order: the child takes the last entry of a key.
    std::vector<std::string> expected = env;
    expected.push_back("PATH=" + want);
    expected.insert(expected.end(), std::begin(extra), std::end(extra));
    EXPECT_EQ(got, expected);
  }
}

TEST(ExecutablePathTest, IsTheRunningProgramUnresolved) {
  const std::string exe = executablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  struct stat got;
  struct stat want;
  ASSERT_EQ(::stat(exe.c_str(), &got), 0) << exe;
  ASSERT_EQ(::stat("/proc/self/exe", &want), 0);
  EXPECT_EQ(got.st_ino, want.st_ino);
  EXPECT_EQ(got.st_dev, want.st_dev);
}

TEST(ExecutablePathTest, KeepsTheLinkItWasStartedBy) {
  FakeApp app;
  const std::string link =
      app.Link("links/test-binary", std::filesystem::read_symlink("/proc/self/exe"));
  struct Case {
    std::string program;
    std::string dir;
  };
  // Started by absolute path, and by a path relative to the start folder.
  for (const Case& c : {Case{link, ""}, Case{"./test-binary", app.At("links")}}) {
    SCOPED_TRACE(c.program);
    base::Command cmd;
    cmd.program = c.program;
    cmd.dir = c.dir;
    cmd.env = base::Environ();
    cmd.env->push_back(std::string(kReportExe) + "=1");
    base::RunResult r = base::Run(base::Context(), cmd);
    ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
    EXPECT_EQ(r.stdout_text, "exe=" + link + "\n");
  }
}

}  // namespace
}  // namespace qm
