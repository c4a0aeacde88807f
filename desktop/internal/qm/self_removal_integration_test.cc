/*
 * Runs the plan reading and the start of a removal against a fake tool placed in a fake
 * application's folder. The fixture's recorder stands in for the detached starter, so the tests
 * can inspect the environment, folder, program and arguments without launching a removal. Dry runs
 * do reach the fake tool, which answers by exact arguments. Each test builds its own launcher,
 * whose environment decides which tool is found and which temporary folder is used.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/process/environment.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/self_removal.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/temp_home.h"

namespace qm {
namespace {

using Args = std::vector<std::string>;
using qmtest::Match;

// Holds copies of what the starter was given, so the values can be checked after StartSelfRemoval
// has returned.
struct startCall {
  std::vector<std::string> env;
  std::string dir, program;
  Args args;
};

class SelfRemovalTest : public ::testing::Test {
 protected:
  // Reports success without starting anything. The returned function keeps a pointer to the
  // fixture, so it must not be used after the test ends.
  DetachedStarter Recorder() {
    return [this](const std::vector<std::string>& env, const std::string& dir,
                  const std::string& program, const Args& args) -> base::Expected<> {
      calls_.push_back({env, dir, program, args});
      return {};
    };
  }
  qmtest::TempHome home_;
  testapp::FakeApp app_;
  std::vector<startCall> calls_;
};

TEST_F(SelfRemovalTest, StartsTheToolByItsPathFromTheTemporaryFolder) {
  // With the tool in app/bin, Path(l) yields an absolute path, which StartSelfRemoval requires.
  qmtest::FakeTool tool(app_.MakeDir("app/bin"));
  struct Case {
    std::string kind;
    Args args;
  };
  const Case cases[] = {
      {"reset", {"self", "reset", "--yes", "--plan-hash", "0123456789ab", "--notify"}},
      {"uninstall", {"self", "uninstall", "--yes", "--plan-hash", "0123456789ab", "--notify"}},
      {"uninstall-data",
       {"self", "uninstall", "--yes", "--plan-hash", "0123456789ab", "--notify", "--remove-data"}},
  };
  for (const Case& c : cases) {
    // Emptied for each kind, so that a size of 1 means this kind started exactly one command.
    calls_.clear();
    // NO_COLOR=0 is set on purpose: the check for "1" below shows that the removal's own value
    // replaces an inherited one.
    const Launcher l = app_.Launch({"PATH=/usr/bin", "TMPDIR=/var/tmp/me", "NO_COLOR=0"});
    ASSERT_TRUE(StartSelfRemoval(Recorder(), c.kind, "0123456789ab", l).has_value()) << c.kind;
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].program, tool.Path());
    EXPECT_EQ(calls_[0].dir, "/var/tmp/me");
    EXPECT_EQ(calls_[0].args, c.args);
    EXPECT_EQ(base::EnvValue(calls_[0].env, "NO_COLOR"), "1");
    EXPECT_EQ(base::EnvValue(calls_[0].env, "QUARRYMINT_NO_COLOR"), "1");
    EXPECT_EQ(base::EnvValue(calls_[0].env, "QUARRYMINT_HOME"), home_.Path());
    EXPECT_TRUE(base::EnvValue(calls_[0].env, "PATH")->starts_with(app_.At("app/bin")));
  }

  calls_.clear();
  // TMPDIR is present but empty here, which must lead to /tmp just as an unset one does.
  ASSERT_TRUE(
      StartSelfRemoval(Recorder(), "reset", "0123456789ab", app_.Launch({"TMPDIR="})).has_value());
  EXPECT_EQ(calls_.at(0).dir, "/tmp");

  const DetachedStarter failing = [](const std::vector<std::string>&, const std::string&,
                                     const std::string&, const Args&) -> base::Expected<> {
    return base::Fail("fork failed");
  };
  // The starter's own error must come back unchanged, so that the user learns why the start
  // failed.
  base::Expected<> refused = StartSelfRemoval(failing, "reset", "0123456789ab", app_.Launch({}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "fork failed");
}

TEST_F(SelfRemovalTest, RefusesABareToolName) {
  // No tool beside the app and none on PATH: only the bare name is left.
  const Launcher l = app_.Launch({"PATH=" + app_.MakeDir("empty")});
  // Confirms the setup first: if a tool were found after all, the refusal below would be testing
  // something else.
  ASSERT_EQ(Path(l), "qm");
  base::Expected<> got = StartSelfRemoval(Recorder(), "reset", "0123456789ab", l);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "the Quarrymint command-line tool was not found, so nothing was started");
  EXPECT_TRUE(calls_.empty());
}

TEST_F(SelfRemovalTest, ReadsThePlan) {
  qmtest::FakeTool tool(app_.MakeDir("app/bin"));
  const Launcher l = app_.Launch({"PATH=/usr/bin:/bin"});
  // The mixed line breaks at the end test both trims: the hash must still be found, and Plan must
  // end right after it.
  const std::string plan = "delete ~/.quarrymint\nPlan hash: 00112233aabb\r\n\n";
  tool.On(Match::Exact({"self", "reset", "--dry-run"}), {.out = plan});
  // This dry run ends successfully but without a hash, so the error must come from PlanHash and
  // not from the run.
  tool.On(Match::Exact({"self", "uninstall", "--dry-run", "--remove-data"}),
          {.out = "delete things\nno hash here\n"});
  // A failing run's standard error becomes the error text, without its final line break.
  tool.On(Match::Exact({"self", "uninstall", "--dry-run"}),
          {.err = "self uninstall: not installed by a package\n", .exit_code = 1});

  base::Expected<SelfRemovalDialog> reset =
      ReadSelfRemovalPlan(base::Context(), "reset", "linux", l);
  ASSERT_TRUE(reset.has_value()) << reset.error().Text();
  EXPECT_EQ(reset->Plan, "delete ~/.quarrymint\nPlan hash: 00112233aabb");
  EXPECT_EQ(reset->Hash, "00112233aabb");
  EXPECT_EQ(reset->Kind, "reset");
  EXPECT_EQ(reset->ConfirmText, "delete");

  base::Expected<SelfRemovalDialog> noHash =
      ReadSelfRemovalPlan(base::Context(), "uninstall-data", "linux", l);
  ASSERT_FALSE(noHash.has_value());
  EXPECT_TRUE(base::Is(noHash.error(), ErrNoPlanHash));

  base::Expected<SelfRemovalDialog> failed =
      ReadSelfRemovalPlan(base::Context(), "uninstall", "linux", l);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "self uninstall: not installed by a package");

  base::Expected<SelfRemovalDialog> unknown =
      ReadSelfRemovalPlan(base::Context(), "wipe", "linux", l);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), R"(unknown plan "wipe")");
  // Three runs for four requests: "wipe" was refused before the tool was called.
  EXPECT_EQ(tool.InvocationArgs().size(), 3u);
}

}  // namespace
}  // namespace qm
