// Test support for the process runner's integration tests: a temporary
// folder with /bin/sh scripts in it, and a check that a process group has
// really gone.
//
//   ScriptDir dir;
//   Command cmd{.program = dir.Script("hello", "echo hi")};
//   RunResult r = Run(Context(), cmd);
//   ExpectGroupGone(r.pid);
//
// Test-only: included by *_test.cc files, never by the library.
#ifndef BASE_PROCESS_TEST_SCRIPTS_H_
#define BASE_PROCESS_TEST_SCRIPTS_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "testing/timed.h"

namespace base::process_test {

class ScriptDir {
 public:
  ScriptDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "process-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScriptDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScriptDir(const ScriptDir&) = delete;
  ScriptDir& operator=(const ScriptDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes a file with the given text and mode; returns its path.
  std::string File(std::string_view name, std::string_view text, mode_t mode = 0644) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), mode);
    return file.string();
  }
  // Writes an executable /bin/sh script; returns its path.
  std::string Script(std::string_view name, std::string_view body) const {
    return File(name, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
  }

 private:
  std::filesystem::path path_;
};

// Makes this test process the reaper of orphaned grandchildren, so that a
// killed group can be seen to empty even where init does not reap them.
inline void AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Waits (briefly) until no process of group pgid exists, reaping the
// group's orphans that were handed to us.
inline void ExpectGroupGone(pid_t pgid) {
  ASSERT_GT(pgid, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int status;
    while (::waitpid(-pgid, &status, WNOHANG) > 0) {
    }
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) return;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "process group " << pgid << " is still there";
      ::kill(-pgid, SIGKILL);
      return;
    }
    // Killed orphans are reaped asynchronously by the kernel and by us.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

using qmtest::Timed;

}  // namespace base::process_test

#endif  // BASE_PROCESS_TEST_SCRIPTS_H_
