// The fake companion tool: an executable POSIX shell script named "qm" that
// records every run and answers by rules the test sets.
//
//   qmtest::FakeTool tool;  // script at tool.Path(), in a folder of its own
//   tool.On(Match::Exact({"version"}), {.out = "qm 1.4.0\n"});
//   tool.On(Match::Prefix({"fleet", "ls"}), {.lines = {R"({"name":"a"})", R"({"name":"b"})"},
//                                             .line_pause = std::chrono::milliseconds(50)});
//   tool.On(Match::Glob("* --force*"), {.err = "refused\n", .exit_code = 3});
//   tool.Default({.err = "unknown command\n", .exit_code = 2});
//
//   ScopedEnv path("PATH", tool.PathPrepended(getenv("PATH")));
//   ... run the code under test ...
//   std::vector<Invocation> calls = tool.Invocations();
//   EXPECT_EQ(calls[0].args, (std::vector<std::string>{"version"}));
//   EXPECT_EQ(calls[0].Env("NO_COLOR"), "1");
//
// Rules are tried in the order they were added; the first that matches
// answers, else the default rule, else the tool exits 0 saying nothing.
// A rule's answer runs in this order: read standard input (when asked), wait
// `delay`, write `out`, write `lines` one by one `line_pause` apart, write
// `err` to standard error, then exit with `exit_code` or die by
// `kill_signal`. Outputs reach the reader byte for byte, NUL bytes included
// (testing/fake_tool/script.h tells how the script does it while starting as
// few processes as it can).
//
// Waits end early when the script is sent SIGTERM, SIGINT or SIGHUP (it then
// dies by that signal), so a runner that kills only the tool at a deadline is
// not held up; one that kills the whole process group ends them in any case.
//
// The same fake can be placed under other names and in other folders with
// InstallAs (the "quarrymint" name, an <exe folder>/bin layout); every copy
// shares the rules and the record.
//
// Records and rules live in a private state folder, removed with the fake.
// Test support, not product code: a failure to write its own files ends the
// test binary with a message instead of returning errors into every test.
//
// Thread-safety: every method may be called from any thread, and any number
// of runs of the script may overlap. Rules added while the script runs apply
// to runs that start afterwards.
#ifndef TESTING_FAKE_TOOL_FAKE_TOOL_H_
#define TESTING_FAKE_TOOL_FAKE_TOOL_H_

#include <chrono>
#include <cstddef>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "testing/fake_tool/rule.h"
#include "testing/fake_tool/script.h"
#include "testing/temp_dir.h"

namespace qmtest {

// One run of the tool, as the tool saw it.
struct Invocation {
  // The program name the run was started with ($0: the path that was run).
  std::string program;
  // The arguments after the program name, byte for byte.
  std::vector<std::string> args;
  // The environment the run was started with, every "KEY=VALUE" entry in
  // order, duplicates included.
  std::vector<std::string> env;
  // The working folder, symbolic links resolved.
  std::string cwd;
  int pid = 0;
  // Standard input, when the rule read it and it reached its end.
  std::optional<std::string> input;
  // The regular file the first "--filename=" argument named, as the run
  // found it on starting: its bytes and permission bits (0600).
  struct NamedFile {
    std::string content;
    unsigned mode = 0;
  };
  std::optional<NamedFile> file;
  // The run got through its whole answer (false while it runs, or when it
  // was killed before the end).
  bool finished = false;

  // The value of key as getenv in the tool would see it: the first entry for
  // key. Duplicates are visible in env.
  std::optional<std::string> Env(std::string_view key) const;
};

class FakeTool {
 public:
  // The script "qm" in a fresh folder of its own (Dir()).
  FakeTool();
  // The script written as dir/name; dir must exist. The folder is the
  // test's: the script is left there when the fake goes away (it then only
  // exits with status 125).
  explicit FakeTool(const std::string& dir, const std::string& name = "qm");
  FakeTool(const FakeTool&) = delete;
  FakeTool& operator=(const FakeTool&) = delete;

  // The script's path and folder.
  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_; }

  // Writes another copy of the script as dir/name (dir must exist) sharing
  // the rules and record; returns its path.
  std::string InstallAs(const std::string& dir, const std::string& name) const;

  // path_value with the script's folder put in front: a PATH under which the
  // fake is found first. An empty path_value gives the folder alone.
  std::string PathPrepended(std::string_view path_value) const;

  // Adds a rule after those already added.
  void On(const Match& match, const Reply& reply);
  // Sets the answer for runs that no rule matches, replacing an earlier one.
  void Default(const Reply& reply);

  // Every run so far, in the order they started. A run shows up once it has
  // recorded its arguments and environment, before it reads input or waits.
  std::vector<Invocation> Invocations() const;
  // The arguments of every run so far, in the same order.
  std::vector<std::vector<std::string>> InvocationArgs() const;
  // Waits until at least n runs have shown up; false when ctx ended first.
  bool WaitForInvocations(const base::Context& ctx, std::size_t n) const;
  // Forgets the runs so far, those still going on included (they are left
  // out even when they finish later).
  void ClearInvocations();

 private:
  // Rewrites the rules file from picks_, answers_ and default_answer_.
  void WriteRulesLocked();
  // Writes the side files of an answer.
  void WriteSideFiles(const AnswerCode& answer);

  TempDir root_;  // holds the state folder, and the script when no folder was given
  std::string state_;
  std::string dir_;
  std::string path_;

  std::mutex mu_;
  std::string picks_;           // guarded by mu_: the body of pick, in rule order
  std::string answers_;         // guarded by mu_: the answer functions
  std::string default_answer_;  // guarded by mu_: empty when no default is set
  int rules_ = 0;               // guarded by mu_
  int defaults_ = 0;            // guarded by mu_: numbers default replies' side folders
  // Runs numbered below this were cleared.
  std::atomic<int> first_kept_{0};
};

}  // namespace qmtest

#endif  // TESTING_FAKE_TOOL_FAKE_TOOL_H_
