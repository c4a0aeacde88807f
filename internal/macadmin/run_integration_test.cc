/*
 * Runs macadmin::Run against a fake pkexec placed first on PATH, so real processes start but
 * nobody is asked for a password. The tests cover the arguments passed, the error made from each
 * kind of exit, a context that ends while the prompt is open, and a PATH without pkexec. ScopedEnv
 * must be set before Run, which finds the program through PATH.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/macadmin/macadmin.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"

namespace qm::macadmin {
namespace {

using qmtest::Match;

// A fake pkexec on PATH: the runner's argument vector and its exit codes.
TEST(RunTest, AsksThroughPkexecAndMapsItsOutcome) {
  qmtest::FakeTool pkexec;
  const qmtest::TempDir bin;
  pkexec.InstallAs(bin.Path(), "pkexec");
  qmtest::ScopedEnv path("PATH", bin.Path() + ":" + std::getenv("PATH"));

  // Has quotes, a space and a semicolon, to show that the text arrives as one unchanged argument.
  const std::string script = "/usr/bin/ln -sf '/home/a b/docker.sock' /var/run/docker.sock; x";
  pkexec.On(Match::Glob("*dismiss*"), {.exit_code = 126});
  pkexec.On(Match::Glob("*refuse*"), {.err = "Not authorized\n", .exit_code = 127});
  pkexec.On(Match::Glob("*fail*"), {.out = "out\n", .err = "ln: no room\n", .exit_code = 1});

  ASSERT_TRUE(macadmin::Run(base::Context(), script));
  ASSERT_EQ(pkexec.Invocations().size(), 1u);
  EXPECT_EQ(pkexec.Invocations()[0].args,
            (std::vector<std::string>{"--disable-internal-agent", "/bin/sh", "-c", script}));

  EXPECT_TRUE(base::Is(macadmin::Run(base::Context(), "dismiss").error(), ErrCanceled));
  EXPECT_TRUE(base::Is(macadmin::Run(base::Context(), "refuse").error(), ErrNoPrompt));
  const base::Error failed = macadmin::Run(base::Context(), "fail").error();
  EXPECT_TRUE(base::Is(failed, ErrScriptFailed));
  // Standard output precedes standard error, and the last newline is trimmed.
  EXPECT_EQ(failed.Text(), "out\nln: no room");
}

TEST(RunTest, EndedContextStopsThePrompt) {
  qmtest::FakeTool pkexec;
  const qmtest::TempDir bin;
  pkexec.InstallAs(bin.Path(), "pkexec");
  qmtest::ScopedEnv path("PATH", bin.Path() + ":" + std::getenv("PATH"));
  // Far longer than the 100 ms limit below, so only the ended context can finish the run in time.
  pkexec.Default({.delay = std::chrono::seconds(60)});

  auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::milliseconds(100));
  base::Expected<> got = macadmin::Run(ctx, "sleep");
  cancel();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded));
}

TEST(RunTest, NoPkexecOnPath) {
  // PATH holds just this empty folder, so even an installed pkexec is not found.
  const qmtest::TempDir empty;
  qmtest::ScopedEnv path("PATH", empty.Path());
  base::Expected<> got = macadmin::Run(base::Context(), "true");
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().Text(), ::testing::StartsWith("pkexec: "));
}

}  // namespace
}  // namespace qm::macadmin
