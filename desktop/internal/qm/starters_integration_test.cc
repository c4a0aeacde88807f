/*
 * Runs real child processes and writes real files to test the starters, the terminal script and
 * the search for the notices. A FakeTool stands in for the started program and records the
 * arguments, environment, folder and pid of each run. The starters return before the child has
 * done anything, so a test waits for a run through AwaitRun before it reads the record. That a
 * refused input started nothing is shown by the number of runs staying the same. TMPDIR and PATH
 * are changed through scoped objects, because they belong to the whole process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/process/process.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/notices.h"
#include "desktop/internal/qm/starters.h"
#include "desktop/internal/qm/terminal.h"
#include "desktop/internal/qm/web_link.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeTool;
using qmtest::Invocation;
using testapp::FakeApp;

// Waits for the fake's run number n (counting from 1) and returns it.
Invocation AwaitRun(const FakeTool& tool, std::size_t n) {
  auto [ctx, cancel] = base::WithTimeout(base::Context(), 5s);
  base::Defer end(cancel);
  EXPECT_TRUE(tool.WaitForInvocations(ctx, n)) << "run " << n << " never came";
  std::vector<Invocation> runs = tool.Invocations();
  // After a timeout the list can be shorter than n. An empty record then lets the caller's
  // comparisons fail instead of reading past the end.
  return runs.size() >= n ? runs[n - 1] : Invocation{};
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StartDetachedTest, ExactlyTheGivenEnvironmentAndFolderInASessionOfItsOwn) {
  qmtest::TempDir dir;
  FakeTool program;
  // The delay keeps the child alive while its session and process group are looked up below; the
  // test kills it at the end.
  program.Default({.delay = 30s});
  const std::vector<std::string> env = {"ONLY=this", "PATH=/usr/bin:/bin"};
  ASSERT_TRUE(StartDetached(env, dir.Path(), program.Path(), {"--finish", "it's"}).has_value());
  const Invocation run = AwaitRun(program, 1);
  EXPECT_EQ(run.env, env);
  // The child reports its folder with links resolved, so the expected path has to be resolved too.
  EXPECT_EQ(run.cwd, std::filesystem::canonical(dir.Path()).string());
  EXPECT_EQ(run.args, (std::vector<std::string>{"--finish", "it's"}));
  // Has to stop the test: with pid 0, getsid would describe the test itself and the kill at the
  // end would signal the test's own process group.
  ASSERT_GT(run.pid, 0);
  // Its own session, so neither the application's group nor its terminal
  // takes it down.
  EXPECT_EQ(::getsid(run.pid), run.pid);
  EXPECT_NE(::getpgid(run.pid), ::getpgrp());
  ::kill(-run.pid, SIGKILL);
}

TEST(StartDetachedTest, ReturnsTheStartError) {
  qmtest::TempDir dir;
  // The folder exists and only the program is missing, so ENOENT can come only from the program.
  base::Expected<> started = StartDetached({}, dir.Path(), dir.Join("missing"), {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().Errno(), ENOENT);
}

TEST(OpenPathTest, NoPathReachesTheOpenerAsAnOption) {
  FakeTool opener;
  const std::string cwd = std::filesystem::current_path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-rf", cwd + "/-rf"},
      {"--help", cwd + "/--help"},
      {"docs/a b.txt", cwd + "/docs/a b.txt"},
      {"/srv/notes.md", "/srv/notes.md"},
  };
  std::size_t n = 0;
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(openPathWith(opener.Path(), path).has_value());
    // Each run is awaited before the next one starts. Otherwise two openers could record
    // themselves in either order and run number n would not belong to case n.
    EXPECT_EQ(AwaitRun(opener, ++n).args, std::vector<std::string>{want});
  }
  EXPECT_FALSE(openPathWith(opener.Path(), "").has_value());
  EXPECT_FALSE(openPathWith(opener.Path() + "-missing", "/x").has_value());
  // Still four, one for each path in the table: the empty path was refused before any opener was
  // started.
  EXPECT_EQ(opener.Invocations().size(), n);
}

TEST(OpenURLTest, OnlyWebLinksReachTheOpener) {
  FakeTool opener;
  ASSERT_TRUE(openURLWith(opener.Path(), "HTTPS://example.com/a?b=c").has_value());
  // The scheme went in as "HTTPS" and arrives as "https", so the opener receives the checked form
  // of the link.
  EXPECT_EQ(AwaitRun(opener, 1).args, std::vector<std::string>{"https://example.com/a?b=c"});
  for (const char* refused : {"-https://example.com/", "file:///etc/passwd", "mailto:a@b.c",
                              "https://user@example.com/", "--new-window"}) {
    SCOPED_TRACE(refused);
    base::Expected<> opened = openURLWith(opener.Path(), refused);
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(base::Is(opened.error(), ErrNotAWebLink));
  }
  EXPECT_EQ(opener.Invocations().size(), 1u);
}

TEST(TerminalScriptTest, QuotesEveryWord) {
  const std::string args[] = {"it's", "$HOME", "", "a b"};
  EXPECT_EQ(terminalScript("/opt/q m/qm", args),
            "#!/bin/sh\n"
            "rm -- \"$0\"\n"
            "rmdir -- \"${0%/*}\" 2>/dev/null\n"
            "'/opt/q m/qm' 'it'\\''s' '$HOME' '' 'a b'\n");
}

class WriteTerminalScriptTest : public ::testing::Test {
 protected:
  // Declared before tmpdir_, which reads its path during construction. Destruction runs in
  // reverse, so TMPDIR is restored before the folder object goes.
  qmtest::TempDir tmp_;
  qmtest::ScopedEnv tmpdir_{"TMPDIR", tmp_.Path()};
};

TEST_F(WriteTerminalScriptTest, PrivateFolderAndFileOfItsOwn) {
  base::Expected<std::string> script = writeTerminalScript("#!/bin/sh\necho hi\n");
  ASSERT_TRUE(script.has_value()) << script.error().Text();
  const std::filesystem::path folder = std::filesystem::path(*script).parent_path();
  EXPECT_EQ(folder.parent_path(), std::filesystem::path(tmp_.Path()));
  EXPECT_EQ(ReadAll(*script), "#!/bin/sh\necho hi\n");

  struct stat st;
  // lstat does not follow links, so a link in place of the folder or the script would fail the
  // type checks. The mask 07777 also covers the set-id and sticky bits, so the mode has to be 0700
  // exactly.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  ASSERT_EQ(::lstat(script->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Names are not predictable: a second script gets a folder of its own.
  base::Expected<std::string> other = writeTerminalScript("x");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(std::filesystem::path(*other).parent_path(), folder);
  EXPECT_NE(std::filesystem::path(*other).filename(), std::filesystem::path(*script).filename());
}

TEST_F(WriteTerminalScriptTest, ScriptRunsTheCommandUnchangedAndRemovesItself) {
  FakeTool command;
  // Each word would change if the shell read it unquoted: it would be split, expanded, run as a
  // command, dropped or stripped of its backslash.
  const std::vector<std::string> args = {"it's",        "a b", "$HOME", "`id`",
                                         "line\nbreak", "",    "-x",    "\\"};
  base::Expected<std::string> script = writeTerminalScript(terminalScript(command.Path(), args));
  ASSERT_TRUE(script.has_value()) << script.error().Text();
  const std::string folder = std::filesystem::path(*script).parent_path().string();

  // What the terminal does with it: run it.
  base::Command cmd;
  cmd.program = *script;
  // The script calls rm and rmdir by bare name, so it needs a PATH that holds them.
  cmd.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  base::RunResult r = base::Run(base::Context(), cmd);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_TRUE(r.status->Success()) << r.stderr_text;

  EXPECT_EQ(AwaitRun(command, 1).args, args);
  // The script and its folder are gone once the run is over, with no clean-up by the caller.
  EXPECT_FALSE(std::filesystem::exists(*script));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(WriteTerminalScriptTest, NoTerminalInstalledLeavesNothingBehind) {
  qmtest::TempDir empty;
  // With PATH set to an empty folder no terminal can be found, whatever this machine has
  // installed.
  qmtest::ScopedEnv path("PATH", empty.Path());
  base::Expected<> opened = runInTerminal("/bin/true", {"x"});
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().Text().find("xterm"), std::string::npos) << opened.error().Text();
  for (const auto& entry : std::filesystem::directory_iterator(tmp_.Path())) {
    // Only names with this prefix count, so other entries in the temporary folder do not fail the
    // test.
    EXPECT_FALSE(entry.path().filename().string().starts_with("quarrymint-terminal-"))
        << entry.path() << " was left behind";
  }
}

// Set but empty counts as unset. This test does without the fixture, whose TMPDIR is never empty,
// so it has to remove the script's folder from /tmp itself.
TEST(WriteTerminalScriptDefaultTest, EmptyTmpdirMeansTmp) {
  qmtest::ScopedEnv tmpdir("TMPDIR", "");
  base::Expected<std::string> script = writeTerminalScript("x");
  ASSERT_TRUE(script.has_value()) << script.error().Text();
  EXPECT_TRUE(script->starts_with("/tmp/")) << *script;
  std::filesystem::remove_all(std::filesystem::path(*script).parent_path());
}

TEST(TerminalCommandTest, PrefersTheSystemsChoiceThenTheCommonOnes) {
  struct Case {
    const char* name;
    std::vector<std::string> installed;
    std::vector<std::string> plain;  // present but not executable
    std::string want_program;        // "" for none
    std::string want_flag;
  };
  // xterm comes first in every installed list that has it, yet wins only when it is alone, so the
  // preference does not follow the order of the list. A konsole without the execute bit is passed
  // over. The flag that introduces the command differs: "--" for gnome-terminal, "-x" for
  // xfce4-terminal and "-e" for the rest.
  const std::vector<Case> cases = {
      {"system's choice",
       {"xterm", "x-terminal-emulator", "gnome-terminal"},
       {},
       "x-terminal-emulator",
       "-e"},
      {"gnome", {"xterm", "gnome-terminal"}, {}, "gnome-terminal", "--"},
      {"konsole", {"xterm", "konsole", "xfce4-terminal"}, {}, "konsole", "-e"},
      {"xfce", {"xterm", "xfce4-terminal"}, {}, "xfce4-terminal", "-x"},
      {"xterm", {"xterm"}, {"konsole"}, "xterm", "-e"},
      {"none", {}, {"x-terminal-emulator"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    const std::string bin = app.MakeDir("bin");
    for (const std::string& p : c.installed) app.WriteFile("bin/" + p, "#!/bin/sh\n", 0755);
    for (const std::string& p : c.plain) app.WriteFile("bin/" + p, "", 0644);
    // The search path is the fake bin folder alone, so terminals installed on this machine cannot
    // affect the result.
    std::optional<base::Command> cmd = terminalCommand("/tmp/x/script.sh", bin);
    if (c.want_program.empty()) {
      EXPECT_FALSE(cmd.has_value());
      continue;
    }
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->program, bin + "/" + c.want_program);
    EXPECT_EQ(cmd->args, (std::vector<std::string>{c.want_flag, "/tmp/x/script.sh"}));
  }
}

TEST(NoticesPathTest, BesideTheResolvedExecutableThenInResources) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, char>> entries;  // 'f' file, 'd' folder, 'l' link to a file
    std::string want;                                   // below the resolved root; "" for none
  };
  const std::string here = "app/THIRD-PARTY-NOTICES.txt";
  const std::string res = "Resources/THIRD-PARTY-NOTICES.txt";
  // The place beside the executable wins over Resources, but only a file counts there: a folder of
  // that name is skipped and the search goes on. A link is judged by what it points to.
  const std::vector<Case> cases = {
      {"beside", {{here, 'f'}, {res, 'f'}}, here},
      {"resources", {{res, 'f'}}, res},
      {"folder skipped", {{here, 'd'}, {res, 'f'}}, res},
      {"a link to a file counts", {{here, 'l'}}, here},
      {"folders only", {{here, 'd'}, {res, 'd'}}, ""},
      {"missing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    for (const auto& [rel, kind] : c.entries) {
      if (kind == 'f') app.WriteFile(rel, "notices\n");
      if (kind == 'd') app.MakeDir(rel);
      if (kind == 'l') app.Link(rel, app.WriteFile("elsewhere/notices.txt", "notices\n"));
    }
    // Started through a link elsewhere: the notices go with the real file.
    const std::string link = app.Link("links/quarrymint-desktop", app.Exe());
    // The result is built from the resolved executable, so the expected root has to be resolved as
    // well in case the temporary folder is reached through a link.
    const std::string root = std::filesystem::canonical(app.Root()).string();
    EXPECT_EQ(noticesPathFor(link), c.want.empty() ? "" : root + "/" + c.want);
  }
  // An empty path and one that does not exist both give an empty result.
  EXPECT_EQ(noticesPathFor(""), "");
  EXPECT_EQ(noticesPathFor("/nonexistent/quarrymint-desktop"), "");
}

}  // namespace
}  // namespace qm
