// The real program, run as installers, scripts and people run it: verbs,
// flags, the app log, and a headless application run that a signal ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/process/process.h"
#include "testing/temp_dir.h"
#include "testing/xvfb/xvfb.h"

namespace qm::quarrymint_desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kBinary[] = QM_DESKTOP_BINARY;

// A private home for one run of the program: the app's home folder, the
// user's home and config folders, and no display, so nothing of the person
// running the tests is read or changed and the shell runs headless.
class ProgramHome {
 public:
  ProgramHome() : dir_("qm-desktop-") {
    std::filesystem::create_directories(dir_.Join("user/.config"));
  }
  std::string Home() const { return dir_.Join("qm-home"); }
  std::string LogPath() const { return dir_.Join("qm-home/desktop.log"); }
  std::string ConfigHome() const { return dir_.Join("user/.config"); }

  // display, when set, is the X display the run gets.
  base::Command Command(std::vector<std::string> args, std::string display = "") const {
    base::Command cmd;
    cmd.program = kBinary;
    cmd.args = std::move(args);
    std::vector<std::string> env;
    for (std::string& kv : base::Environ()) {
      if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=")) continue;
      env.push_back(std::move(kv));
    }
    env.push_back("QUARRYMINT_HOME=" + Home());
    env.push_back("HOME=" + dir_.Join("user"));
    env.push_back("XDG_CONFIG_HOME=" + ConfigHome());
    env.push_back("XDG_DATA_HOME=" + dir_.Join("user/.local/share"));
    env.push_back("TMPDIR=" + dir_.Path());
    if (!display.empty()) {
      env.push_back("DISPLAY=" + display);
      // Software drawing under Xvfb; the web process sandbox cannot start
      // as root in a container. Test runs only.
      env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
      env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
      env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
    }
    cmd.env = std::move(env);
    return cmd;
  }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(LogPath());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  qmtest::TempDir dir_;
};

base::RunResult runProgram(const ProgramHome& home, std::vector<std::string> args) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(20));
  base::RunResult r = base::Run(ctx, home.Command(std::move(args)));
  cancel();
  return r;
}

// The processors this process may run on (a pinned run may have fewer than
// the machine).
int usableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

int exitCode(const base::RunResult& r) {
  if (!r.status) return -1000;
  return r.status->Code();
}

struct ArgvCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  std::string out;       // exact
  std::string err;       // a prefix; "{bin}" stands for the program's path
  std::string err_also;  // a further part of standard error, when set
};

TEST(EntryTest, VerbsAndFlagsAnswerWithoutStartingTheApp) {
  const std::string windows =
      "this command is part of the Windows installer and does nothing on this platform\n";
  const std::vector<ArgvCase> cases = {
      {"version", {"version"}, 0, std::string(QM_DESKTOP_VERSION) + "\n", "", ""},
      {"help verb",
       {"help"},
       0,
       "",
       "usage: quarrymint-desktop [command] [flags]\n\n",
       "  -open, -background, -width, -height, -eval, -print-window-id\n"},
      {"dash h reaches the flag parser", {"-h"}, 0, "", "Usage of {bin}:\n  -background\n", ""},
      {"double dash help", {"--help"}, 0, "", "Usage of {bin}:\n", "  -width int\n"},
      {"empty verb", {""}, 2, "", "unknown command \"\"\n\nusage: quarrymint-desktop", ""},
      {"terminals link alone is a verb",
       {"quarrymint://terminals"},
       2,
       "",
       "unknown command \"quarrymint://terminals\"\n\n",
       ""},
      {"windows installer verb", {"post-install"}, 1, "", windows, ""},
      {"notify relative log",
       {"notify", "--result", "deleted", "--log", "r.log"},
       2,
       "",
       "notify: --log must be an absolute path, not \"r.log\"\n",
       ""},
      {"notify unknown result",
       {"notify", "--result=gone", "--log=/r.log"},
       2,
       "",
       "notify: --result must be deleted, stopped or uninstall-stopped, not \"gone\"\n",
       ""},
      {"notify extra argument",
       {"notify", "--result=deleted", "--log=/r.log", "x"},
       2,
       "",
       "notify: unexpected argument \"x\"\n",
       ""},
      {"unknown flag",
       {"-nope"},
       2,
       "",
       "flag provided but not defined: -nope\nUsage of {bin}:\n",
       ""},
      {"bad width",
       {"-width=wide"},
       2,
       "",
       "invalid value \"wide\" for flag -width: parse error\nUsage of {bin}:\n",
       ""},
      {"switch with a bad word",
       {"--open=yes"},
       2,
       "",
       "invalid boolean value \"yes\" for -open: parse error\n",
       ""},
      {"autostart off", {"autostart-status"}, 0, "off\n", "", ""},
      {"nothing to clear",
       {"clear-autostart"},
       0,
       "clear-autostart: there was no login item to remove\n",
       "",
       ""},
  };
  // Each run loads the whole GUI stack before it reads its arguments; the
  // cases run side by side so the table stays quick, but no more at once
  // than there are processors, or on a small machine (and under the
  // sanitizers, where a start costs seconds) every run would share them and
  // outlast its deadline.
  struct Outcome {
    ProgramHome home;
    base::RunResult result;
  };
  std::vector<Outcome> outcomes(cases.size());
  {
    std::atomic<size_t> next{0};
    std::vector<std::jthread> runners;
    for (int r = 0; r < usableProcessors(); ++r) {
      runners.emplace_back([&] {
        for (size_t i; (i = next++) < cases.size();) {
          outcomes[i].result = runProgram(outcomes[i].home, cases[i].args);
        }
      });
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const ArgvCase& c = cases[i];
    const base::RunResult& r = outcomes[i].result;
    EXPECT_EQ(exitCode(r), c.code) << c.name << "\n" << r.stderr_text;
    EXPECT_EQ(r.stdout_text, c.out) << c.name;
    std::string err = c.err;
    if (size_t at = err.find("{bin}"); at != std::string::npos) err.replace(at, 5, kBinary);
    EXPECT_THAT(r.stderr_text, StartsWith(err)) << c.name;
    if (!c.err_also.empty()) {
      EXPECT_THAT(r.stderr_text, HasSubstr(c.err_also)) << c.name;
    }
    // Verbs and refused command lines open no log.
    EXPECT_FALSE(std::filesystem::exists(outcomes[i].home.LogPath())) << c.name;
  }
}

TEST(EntryTest, LaunchAtLoginVerbsWorkOnTheUsersAutostartFolder) {
  ProgramHome home;
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"set-autostart", "set-autostart: launch at login is on\n"},
      {"autostart-status", "on\n"},
      {"clear-autostart", "clear-autostart: removed the login item\n"},
      {"autostart-status", "off\n"},
      {"clear-autostart", "clear-autostart: there was no login item to remove\n"},
  };
  for (const auto& [verb, out] : steps) {
    base::RunResult r = runProgram(home, {verb});
    EXPECT_EQ(exitCode(r), 0) << verb << ": " << r.stderr_text;
    EXPECT_EQ(r.stdout_text, out) << verb;
  }
}

// A running copy of the program, its standard output read line by line.
class RunningProgram {
 public:
  RunningProgram(const ProgramHome& home, std::vector<std::string> args, std::string display = "") {
    base::Command cmd = home.Command(std::move(args), std::move(display));
    cmd.stdout_to = base::OutputTo::Lines([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      cv_.notify_all();
    });
    auto p = base::Process::Start(ctx_.first, cmd);
    if (p) process_.emplace(std::move(*p));
  }
  ~RunningProgram() { ctx_.second(); }

  bool Started() const { return process_.has_value(); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  base::Process& Process() { return *process_; }

  // Waits for a line of standard output that begins with prefix.
  bool WaitForLine(std::string_view prefix, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const std::string& l : lines_) {
        if (l.starts_with(prefix)) return true;
      }
      return false;
    });
  }

 private:
  // Ends a copy that outlives its test, killing it.
  std::pair<base::Context, base::CancelFunc> ctx_ =
      base::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::optional<base::Process> process_;
};

size_t countContaining(const std::vector<std::string>& lines, std::string_view text) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

TEST(EntryTest, SigtermQuitsTheRunningAppOnce) {
  ProgramHome home;
  RunningProgram app(home, {"-background", "-print-window-id"});
  ASSERT_TRUE(app.Started());
  // The window-id line comes after the ready callback installed the signal
  // watcher, so the signal below reaches it.
  ASSERT_TRUE(app.WaitForLine("window-id ", std::chrono::seconds(20)));

  ASSERT_TRUE(app.Process().Signal(SIGTERM));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(20));
  base::RunResult r = app.Process().Wait(ctx);
  cancel();
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(exitCode(r), 0) << r.stderr_text;

  const std::vector<std::string> log = home.LogLines();
  ASSERT_FALSE(log.empty());
  // The first line is the start line, behind the date and time stamp.
  EXPECT_THAT(log[0], HasSubstr(" quarrymint-desktop starting on linux (980x680)"));
  EXPECT_EQ(countContaining(log, "received SIGTERM"), 1u);
  EXPECT_EQ(countContaining(log, "quarrymint-desktop starting on"), 1u);
}

TEST(EntryTest, SecondLaunchHandsOverAndExits) {
  ProgramHome home;
  RunningProgram first(home, {"-background", "-print-window-id", "-width=700"});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(first.WaitForLine("window-id ", std::chrono::seconds(20)));

  base::RunResult second = runProgram(home, {"-open"});
  EXPECT_EQ(exitCode(second), 0) << second.stderr_text;
  EXPECT_EQ(countContaining(home.LogLines(), "another instance is already running"), 1u);

  ASSERT_TRUE(first.Process().Signal(SIGINT));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(20));
  base::RunResult r = first.Process().Wait(ctx);
  cancel();
  EXPECT_EQ(exitCode(r), 0) << r.stderr_text;

  const std::vector<std::string> log = home.LogLines();
  // Both runs appended to the same log, each with its own start line.
  EXPECT_EQ(countContaining(log, "quarrymint-desktop starting on linux (700x680)"), 1u);
  EXPECT_EQ(countContaining(log, "quarrymint-desktop starting on linux (980x680)"), 1u);
}

// The whole application in a real window: the -eval script runs in the
// carried page, whose call goes through the web view and the shell to the
// core, and the core's quit ends the process. The page reloads once first,
// so the ready callback runs twice.
TEST(EntryTest, EvalScriptDrivesThePageInARealWindow) {
  if (!qmtest::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  auto x = qmtest::Xvfb::Start();
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  const std::string display = (*x)->Display();

  ProgramHome home;
  RunningProgram app(home,
                     {"-open", "-print-window-id", "-eval",
                      "if (window.name !== 'again') { window.name = 'again'; location.reload(); }"
                      " else { window.call('quitApp'); }"},
                     display);
  ASSERT_TRUE(app.Started());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
  base::RunResult r = app.Process().Wait(ctx);
  cancel();
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(exitCode(r), 0) << r.stderr_text;

  // One window-id line per load, the same window both times.
  const std::vector<std::string> out = app.Lines();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_THAT(out[0], StartsWith("window-id "));
  EXPECT_NE(out[0], "window-id 0");
  EXPECT_EQ(out[0], out[1]);
  const std::vector<std::string> log = home.LogLines();
  EXPECT_EQ(countContaining(log, "bridge <- quitApp#"), 1u);
}

}  // namespace
}  // namespace qm::quarrymint_desktop
