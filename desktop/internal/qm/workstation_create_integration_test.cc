// Create, update and copy against the fake tool, with the workstation files
// written to a temporary home folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/workstation_create.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm {
namespace {

using qmtest::FakeTool;
using qmtest::Match;
using ::testing::ElementsAre;
using Args = std::vector<std::string>;

// The smallest text that SaveWorkstationFile accepts. The kind and metadata lines come first so
// that both declarations have a line break before them, and the last line ends with one.
std::string File(std::string_view ns, std::string_view name) {
  return "kind: Workstation\nmetadata:\n  name: " + std::string(name) +
         "\n  namespace: " + std::string(ns) + "\n";
}

// A file that can't be opened reads as empty text, so a missing file shows up as a failed
// comparison.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An application with a fake tool of its own, so that each case starts
// from rules of its own.
struct ToolApp {
  // The order of the members matters: the tool is placed in a folder of app, and the launcher is
  // made from app, so app has to be built first.
  testapp::FakeApp app;
  FakeTool tool{app.MakeDir("app/bin")};
  Launcher launcher = app.Launch({"PATH=/usr/bin:/bin"});
};

class CreateTest : public ::testing::Test {
 protected:
  // Replaces the application and its launcher together; a launcher kept from the application
  // before would not belong to the new tool. The returned reference is valid until the next call,
  // which destroys the tool it points to. The home folder stays the same, so files saved by an
  // earlier case remain.
  FakeTool& Fresh() {
    app_ = std::make_unique<ToolApp>();
    launcher_ = app_->launcher;
    return app_->tool;
  }
  std::vector<std::vector<std::string>> ToolArgs() const { return app_->tool.InvocationArgs(); }
  std::string Saved(std::string_view ns, std::string_view name) const {
    return home_.Join("workstations/" + std::string(ns) + "/" + std::string(name) + ".yaml");
  }

  // home_ comes before home_env_, whose value is its path, and app_ comes before launcher_, which
  // is copied from it. Members are built in this order.
  qmtest::TempDir home_{"qm-home-"};
  qmtest::ScopedEnv home_env_{"QUARRYMINT_HOME", home_.Path()};
  std::unique_ptr<ToolApp> app_ = std::make_unique<ToolApp>();
  Launcher launcher_ = app_->launcher;
  base::Context ctx_;
};

TEST_F(CreateTest, SaveChecksNamesAndDeclarations) {
  struct Case {
    const char* name;
    std::string ns, ws, file;
    std::string want_error;  // empty: saved
  };
  // The refused texts fall into two groups. Three have valid names but lack an exact declaration
  // line: a wrong indent, a missing line break at the end, or a longer name that starts with the
  // wanted one. The last two declare exactly what is asked, so the name check alone can refuse
  // them.
  const std::vector<Case> cases = {
      {"declared", "team", "dev", File("team", "dev"), ""},
      {"four blanks", "team", "dev", "metadata:\n    name: dev\n    namespace: team\n",
       "the workstation file does not declare dev in team"},
      {"no final line break", "team", "dev", "metadata:\n  name: dev\n  namespace: team",
       "the workstation file does not declare dev in team"},
      {"other name", "team", "dev", File("team", "devx"),
       "the workstation file does not declare dev in team"},
      {"namespace leaves the folder", "..", "dev", File("..", "dev"),
       R"("dev" is not a workstation name in a namespace "..")"},
      {"name with a slash", "team", "a/b", File("team", "a/b"),
       R"("a/b" is not a workstation name in a namespace "team")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Expected<std::string> got = SaveWorkstationFile(c.ns, c.ws, c.file);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, Saved(c.ns, c.ws));
      EXPECT_EQ(Read(*got), c.file);
      struct stat st {};
      ASSERT_EQ(::stat(got->c_str(), &st), 0);
      // The mode is masked to the permission bits, because st_mode also holds the file type.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      ASSERT_EQ(::stat(home_.Join("workstations/team").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

// A write cut short (here by a file-size limit, as a full disk would) must
// leave the previous file whole. The limit is set in a child process so the
// test process keeps writing freely.
TEST_F(CreateTest, FailedSaveKeepsThePreviousFile) {
  const std::string old_file = File("team", "dev");
  ASSERT_TRUE(SaveWorkstationFile("team", "dev", old_file).has_value());
  // 0640 differs from the 0600 of a new file, so the last check of this test can tell a kept mode
  // from a default one.
  ASSERT_EQ(::chmod(Saved("team", "dev").c_str(), 0640), 0);
  // More than 64 KiB of text, far above the 4096 bytes the child may write, so the write can't
  // complete there.
  const std::string big = File("team", "dev") + "# " + std::string(64 * 1024, 'x') + "\n";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // SIGXFSZ would end the child at the limit; once it is ignored, the write fails with an error
  // that the save can report. The child leaves through _exit so that it runs no destructors or
  // exit handlers of the test process it was copied from. Its status 3 stands for a save that
  // returned an error.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(SaveWorkstationFile("team", "dev", big).has_value() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal would fail here, before its exit status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the cut save was reported as success";
  EXPECT_EQ(Read(Saved("team", "dev")), old_file);
  std::vector<std::string> names;
  // The listing would also show a partly written temporary file if the failed save had left one in
  // this folder.
  for (const auto& e : std::filesystem::directory_iterator(home_.Join("workstations/team"))) {
    names.push_back(e.path().filename());
  }
  EXPECT_THAT(names, ElementsAre("dev.yaml")) << "no temporary file is left behind";

  // A save that succeeds keeps the mode the user gave the file.
  ASSERT_TRUE(SaveWorkstationFile("team", "dev", big).has_value());
  EXPECT_EQ(Read(Saved("team", "dev")), big);
  struct stat st {};
  ASSERT_EQ(::stat(Saved("team", "dev").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(CreateTest, CreateChecksTheNameThenSavesAndApplies) {
  // These are the complete argument lists in their order, so an added option or a changed order in
  // CreateWorkstation fails the cases.
  const Args check = {"get", "workstation", "dev", "--namespace=team", "-o", "json"};
  const Args apply_uid = {"apply", "--filename=" + Saved("team", "dev"),
                          "--output=jsonpath={.metadata.uid}"};
  struct Case {
    const char* name;
    qmtest::Reply get;
    qmtest::Reply apply;
    std::string want_error;  // empty: created
    std::vector<Args> want_runs;
    bool want_file;
  };
  // The cases follow the order of the steps. When the lookup finds the name or fails for another
  // reason, there is one run and no file. When the name is free, the file is saved before the
  // apply, so it exists even where the apply is refused. The blanks around "uid-1" show that the
  // output is trimmed.
  const std::vector<Case> cases = {
      {"free name",
       {.err = "workstation dev not found in namespace team\n", .exit_code = 1},
       {.out = "  uid-1\n"},
       "",
       {check, apply_uid},
       true},
      {"taken",
       {.out = "{}\n"},
       {},
       "You already have a workstation named dev in team. Choose another name.",
       {check},
       false},
      {"check failed otherwise",
       {.err = "connection refused\n", .exit_code = 1},
       {},
       "Couldn't check whether the name dev is free: connection refused",
       {check},
       false},
      {"node owned by another subject",
       {.err = "not found in namespace team\n", .exit_code = 1},
       {.err = "refused to register this device's node: node n1 is owned by another subject\n",
        .exit_code = 1},
       "Another Quarrymint account registered this computer, so workstations for your account "
       "can't run on it. Sign in with that account to use this computer, or create the "
       "workstation in your team's cloud.",
       {check, apply_uid},
       true},
      {"only one phrase",
       {.err = "not found in namespace team\n", .exit_code = 1},
       {.err = "node n1 is owned by another subject\n", .exit_code = 1},
       "node n1 is owned by another subject",
       {check, apply_uid},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one home folder, so without this the file from "free name" would still be
    // there when "taken" expects none.
    std::filesystem::remove_all(home_.Join("workstations"));
    FakeTool& tool = Fresh();
    // Both rules are set in each case, even where no apply is expected; the recorded runs then
    // show whether one was made.
    tool.On(Match::Prefix({"get"}), c.get);
    tool.On(Match::Prefix({"apply"}), c.apply);
    base::Expected<Created> got =
        CreateWorkstation(ctx_, "team", "dev", File("team", "dev"), true, launcher_);
    EXPECT_EQ(ToolArgs(), c.want_runs);
    EXPECT_EQ(std::filesystem::exists(Saved("team", "dev")), c.want_file);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->Output, "uid-1");
      EXPECT_EQ(got->Path, Saved("team", "dev"));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

TEST_F(CreateTest, UpdateAppliesTheSavedFile) {
  Fresh().On(Match::Prefix({"apply"}), {.out = "workstation/dev configured\n"});
  base::Expected<std::string> got =
      UpdateWorkstation(ctx_, "team", "dev", File("team", "dev"), launcher_);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "workstation/dev configured");
  EXPECT_THAT(ToolArgs(), ElementsAre(Args{"apply", "--filename=" + Saved("team", "dev")}));

  // A new tool starts with no recorded runs, so the empty list below belongs to the refused name
  // alone. "../dev" is declared in the text, which leaves the name check as the only reason to
  // refuse it.
  Fresh();
  got = UpdateWorkstation(ctx_, "team", "../dev", File("team", "../dev"), launcher_);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(ToolArgs(), ElementsAre());
}

TEST_F(CreateTest, CopyPinsAndRetriesOnce) {
  const std::string kChanged = "source workstation changed; read it again\n";
  const Args base = {"copy", "workstation", "src", "dev", "-n", "team"};
  // Copies the common arguments and appends the options, in the order in which CopyWorkstation
  // adds them: file, preview, version.
  auto with = [&](std::vector<std::string> more) {
    Args a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  struct Case {
    const char* name;
    std::string file;
    std::optional<bool> preview;
    std::string version;
    std::vector<Args> want_runs;
  };
  const std::string cfg = Saved("team", "dev");
  // The expected runs show both decisions. No file and no preview means no version option and no
  // retry, although the version has the right shape. A preview of false still pins. "h:2" shows
  // that colons after the fourth belong to the version. "gen" as the first part or an empty third
  // part gives no second version, so one run is all.
  const std::vector<Case> cases = {
      {"neither file nor preview never pins",
       "",
       std::nullopt,
       "generation:7:abc:def:hash1",
       {base}},
      {"preview pins and retries with the hash",
       "",
       false,
       "generation:7:abc:def:hash1",
       {with({"--browser-preview=false", "--source-version", "generation:7:abc:def:hash1"}),
        with({"--browser-preview=false", "--source-version", "hash1"})}},
      {"file pins; hash after the fourth colon",
       File("team", "dev"),
       std::nullopt,
       "generation:7:abc:def:h:2",
       {with({"--provider-config-file", cfg, "--source-version", "generation:7:abc:def:h:2"}),
        with({"--provider-config-file", cfg, "--source-version", "h:2"})}},
      {"another shape is not retried",
       "",
       true,
       "gen:7:abc:def:hash1",
       {with({"--browser-preview=true", "--source-version", "gen:7:abc:def:hash1"})}},
      {"an empty part is not retried",
       "",
       true,
       "generation:7::def:hash1",
       {with({"--browser-preview=true", "--source-version", "generation:7::def:hash1"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule answers the retry with the same failure as the first run, so two expected runs and
    // no third prove that the retry is not repeated.
    Fresh().On(Match::Prefix({"copy"}), {.err = kChanged, .exit_code = 1});
    base::Expected<std::string> got =
        CopyWorkstation(ctx_, "team", "src", "dev", c.file, c.version, c.preview, launcher_);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "source workstation changed; read it again");
    EXPECT_EQ(ToolArgs(), c.want_runs);
  }

  // An empty source version is left out even though the preview choice is set, so the run has no
  // version option.
  Fresh().On(Match::Prefix({"copy"}), {.out = "copied\n"});
  base::Expected<std::string> ok =
      CopyWorkstation(ctx_, "team", "src", "dev", "", "", true, launcher_);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(*ok, "copied");
  EXPECT_THAT(ToolArgs(), ElementsAre(with({"--browser-preview=true"})));

  // "-src" would look like an option to the tool, so it has to be refused before anything runs.
  Fresh();
  base::Expected<std::string> bad =
      CopyWorkstation(ctx_, "team", "-src", "dev", "", "", std::nullopt, launcher_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), R"("dev" is not a workstation name in a namespace "team")");
  EXPECT_THAT(ToolArgs(), ElementsAre());
}

}  // namespace
}  // namespace qm
