// Sign-in and the first-run checklist through the App's page calls, with the
// fake tool playing `auth login -o json` and the host recording what it was
// asked to open and show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/runtime_test_util.h"
#include "desktop/internal/bridge/signin_test_util.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using qmtest::Match;
using qmtest::Reply;
using ::testing::HasSubstr;

// Each test scripts the fake tool by its arguments, sends page calls and then polls, because the
// calls answer before their work is finished. Results are read from a copy of the app's state,
// from the host recorder and from the tool's list of runs. A line pause of 120 s outlasts the 20 s
// waits, which keeps a sign-in unfinished while the test cancels it, replaces it or lets the
// checklist give up on it. Every test closes its app before the recorder and the fake tool go
// away.
std::string codeLine(const std::string& code, const std::string& url) {
  return nlohmann::json{
      {"event", "device_code"}, {"user_code", code}, {"verification_uri_complete", url}}
      .dump();
}
// Placed after a code line with a 120 s pause, this line is not reached in the test's time; alone,
// it ends the sign-in at once.
const std::string kSuccess = R"({"event":"success"})";

std::string pathWith(const qmtest::FakeTool& tool) {
  // getenv gives null when PATH is unset, and a string must not be built from null, hence the
  // empty fallback.
  const char* p = std::getenv("PATH");
  return tool.PathPrepended(p ? p : "");
}

// Polls done until it holds or limit passes.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the deadline is looked at, so it is tested at least once and a
  // late success still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool startsWith(const std::vector<std::string>& args, const std::vector<std::string>& prefix) {
  // The size test must come first: std::equal reads as many elements from args as the prefix has.
  // An empty prefix matches every run.
  return args.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), args.begin());
}

class SignInTest : public ::testing::Test {
 protected:
  // Commands without a rule of their own get an empty reply, which a checklist step takes as
  // success; this is how sshconfig ends as done without being scripted.
  SignInTest() { tool_.Default({}); }

  std::unique_ptr<App> makeApp(const std::function<void(Host&)>& adjust = {}) {
    Host h = rec_.MakeHost();
    if (adjust) adjust(h);
    return New(std::move(h));
  }
  bool waitState(App& app, const std::function<bool(const State&)>& done,
                 std::chrono::seconds limit = 20s) {
    // Each poll looks at a fresh copy. A test that needs the state afterwards copies it again, and
    // it may have moved on by then.
    return eventually([&] { return done(SignInTestPeer::Copy(app)); }, limit);
  }
  // Runs count from their start, finished or not, and over the tool's whole life. Tests that send
  // several requests to one app therefore compare a count taken before with one taken after.
  int runsOf(const std::vector<std::string>& prefix) {
    int n = 0;
    for (const auto& args : tool_.InvocationArgs()) n += startsWith(args, prefix) ? 1 : 0;
    return n;
  }
  // One string carries order, status and detail, such as "login=failed() sshconfig=done() ", so a
  // single comparison checks the whole list. Each step leaves a trailing space.
  static std::string stepStatuses(const State& s) {
    std::string out;
    for (const OnboardingStep& step : s.Onboarding) {
      out += step.Key + "=" + step.Status + "(" + step.Detail + ") ";
    }
    return out;
  }

  qmtest::TempHome home_;
  qmtest::FakeTool tool_;
  // The initializer reads tool_, so tool_ must be declared first. Destruction runs in reverse,
  // which restores PATH before the tool is gone.
  qmtest::ScopedEnv path_{"PATH", pathWith(tool_)};
  HostRecorder rec_;
};

TEST_F(SignInTest, ANewSignInCancelsTheOldOneAndOpensItsPageOnce) {
  // The first sign-in shows its code and then hangs; the second reports two
  // codes and succeeds.
  tool_.On(Match::Prefix({"auth", "login", "https://a.example"}),
           {.lines = {codeLine("AAAA-1111", "https://a.example/device?c=A"), kSuccess},
            .line_pause = 120s});
  tool_.On(Match::Prefix({"auth", "login", "https://b.example"}),
           {.lines = {codeLine("BBBB-2222", "https://b.example/device?c=B"),
                      codeLine("BBBB-3333", "https://b.example/device?c=B2"), kSuccess},
            .line_pause = 200ms});
  auto app = makeApp();
  EXPECT_EQ(SendCall(*app, rec_, "login", R"(["https://a.example"])"), "true,true");
  // The code is stored before the page is opened, so once the open is recorded the user code can
  // be read without another wait.
  ASSERT_TRUE(rec_.WaitFor([](const HostRecorder& r) { return r.openedURLs.size() == 1; }, 20s));
  EXPECT_EQ(SignInTestPeer::Copy(*app).Login.UserCode, "AAAA-1111");

  EXPECT_EQ(SendCall(*app, rec_, "login", R"(["https://b.example"])"), "true,true");
  // The second start replaced the record and moved the generation on before it answered, so the
  // Done seen here can only be the second sign-in's.
  ASSERT_TRUE(waitState(*app, [](const State& s) { return s.Login.Done; }));
  const State s = SignInTestPeer::Written(*app);
  EXPECT_TRUE(s.Login.OK);
  EXPECT_FALSE(s.Login.Active);
  // A later code replaces the one on screen, but the page opens once per generation: BBBB-3333 is
  // shown while its address ending in B2 must be absent from the opened list below.
  EXPECT_EQ(s.Login.UserCode, "BBBB-3333");
  EXPECT_EQ(s.Login.DismissLabel, "Close");
  EXPECT_FALSE(s.Login.CanReopen);
  EXPECT_EQ(
      rec_.Get(&HostRecorder::openedURLs),
      (std::vector<std::string>{"https://a.example/device?c=A", "https://b.example/device?c=B"}));
  // Success brings the window forward and reads the status again.
  ASSERT_TRUE(rec_.WaitFor([](const HostRecorder& r) { return r.shows == 1; }, 10s));
  ASSERT_TRUE(eventually([&] { return runsOf({"auth", "status"}) > 0; }, 20s));
  app->Close();
  const auto runs = tool_.Invocations();
  // Success also starts status and fleet reads, so more runs than the two sign-ins may follow.
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[0].args,
            (std::vector<std::string>{"auth", "login", "https://a.example", "-o", "json"}));
  // Left alone, the first run would still be in its 120 s pause; unfinished after Close means it
  // was ended rather than left to complete.
  EXPECT_FALSE(runs[0].finished) << "the first sign-in's tool was not cancelled";
}

TEST_F(SignInTest, AnAddressThatIsNoWebPageIsShownButNeverOpened) {
  tool_.On(Match::Prefix({"auth", "login"}),
           {.lines = {codeLine("CCCC-4444", "file:///etc/passwd"), kSuccess}, .line_pause = 120s});
  auto app = makeApp();
  EXPECT_EQ(SendCall(*app, rec_, "login"), "true,true");
  // The code and the address come in one event and are stored under one lock, so when the code is
  // visible the address is too.
  ASSERT_TRUE(waitState(*app, [](const State& s) { return !s.Login.UserCode.empty(); }));
  State s = SignInTestPeer::Written(*app);
  EXPECT_EQ(s.Login.VerifyURL, "file:///etc/passwd");
  EXPECT_TRUE(s.Login.CanReopen);
  EXPECT_EQ(s.Login.DismissLabel, "Cancel");
  // Asking for the page explicitly is no way round the rule: the address is refused here as well.
  EXPECT_THAT(SendCall(*app, rec_, "reopenVerify"), ::testing::StartsWith("false,"));
  EXPECT_TRUE(rec_.Get(&HostRecorder::openedURLs).empty());

  // Cancelling forgets the record and ends the tool; its late lines are
  // never applied.
  EXPECT_EQ(SendCall(*app, rec_, "cancelLogin"), "true,true");
  EXPECT_EQ(SignInTestPeer::Copy(*app).Login, Login{});
  EXPECT_FALSE(SignInTestPeer::LoginRunning(*app));
  // The error differs from the refusal above because the address went with the record; there is
  // nothing left to judge.
  EXPECT_THAT(SendCall(*app, rec_, "reopenVerify"), HasSubstr("no verification URL yet"));
  app->Close();
  // After Close the record is compared again, so a line applied between the cancel and the
  // shutdown would show.
  EXPECT_EQ(SignInTestPeer::Copy(*app).Login, Login{});
}

TEST_F(SignInTest, EndingsAndRefusedAddresses) {
  // An error event supplies its own message. Without any event the exit code decides: 1 gives
  // "sign-in failed", 0 gives "sign-in cancelled".
  tool_.On(Match::Prefix({"auth", "login", "https://err.example"}),
           {.lines = {R"({"event":"error","message":"the code expired"})"}, .exit_code = 1});
  tool_.On(Match::Prefix({"auth", "login", "https://fail.example"}), {.exit_code = 1});
  tool_.On(Match::Prefix({"auth", "login", "https://quiet.example"}), {});
  struct Case {
    std::string url;
    std::string failure;
    bool runsTool;
  };
  const std::vector<Case> cases = {
      {"https://err.example", "the code expired", true},
      {"https://fail.example", "sign-in failed", true},
      {"https://quiet.example", "sign-in cancelled", true},
      {"--token=abc", "the control plane address must be an http or https address with a host",
       false},
      {"file:///etc/hosts",
       "the control plane address must be an http or https address with a host", false},
  };
  auto app = makeApp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The app and the tool serve all the cases, so only the difference in runs belongs to this
    // one.
    const int before = runsOf({"auth", "login"});
    EXPECT_EQ(SendCall(*app, rec_, "login", nlohmann::json::array({c.url}).dump()), "true,true");
    // Each start resets the record before it answers, so a Done left by the previous case cannot
    // satisfy this wait.
    ASSERT_TRUE(waitState(*app, [](const State& s) { return s.Login.Done; }));
    const State s = SignInTestPeer::Written(*app);
    EXPECT_FALSE(s.Login.OK);
    EXPECT_EQ(s.Login.Failure, c.failure);
    // A refused address ends the sign-in with Done as well, but before the tool is started, so
    // "--token=abc" never reaches it as an option.
    EXPECT_EQ(runsOf({"auth", "login"}) - before, c.runsTool ? 1 : 0);
  }
  // Only a successful sign-in raises the window, and none of these succeeds.
  EXPECT_EQ(rec_.Get(&HostRecorder::shows), 0);
  app->Close();
}

TEST_F(SignInTest, CancellingTheSignInFailsItsStepAndTheNextOneRuns) {
  tool_.On(
      Match::Prefix({"auth", "login"}),
      {.lines = {codeLine("DDDD-5555", "https://cp.example/d"), kSuccess}, .line_pause = 120s});
  auto app = makeApp();
  const std::string answer =
      SendCall(*app, rec_, "runOnboarding", R"([{"login":true,"sshConfig":true}])");
  ASSERT_THAT(answer, ::testing::StartsWith("true,"));
  // The first five characters are "true,"; the rest is the state as JSON.
  const nlohmann::json doc = nlohmann::json::parse(answer.substr(5));
  ASSERT_EQ(doc["onboarding"].size(), 2u);
  for (const auto& step : doc["onboarding"]) EXPECT_EQ(step["status"], "pending");
  EXPECT_EQ(doc["onboarding"][0]["label"], "Sign in to Quarrymint Console");

  ASSERT_TRUE(waitState(*app, [](const State& s) { return !s.Login.UserCode.empty(); }));
  EXPECT_TRUE(SignInTestPeer::Written(*app).Login.CodeInSteps);
  // The cancel empties the record, so awaitLogin finds no active sign-in at its next poll, at most
  // 500 ms later, and the login step ends without a success.
  EXPECT_EQ(SendCall(*app, rec_, "cancelLogin"), "true,true");
  ASSERT_TRUE(waitState(*app, [](const State& s) { return s.OnboardingEnded; }))
      << stepStatuses(SignInTestPeer::Copy(*app));
  const State s = SignInTestPeer::Written(*app);
  // The failed login step does not stop the list: the step after it still runs. A cancel leaves no
  // error text, so the brackets are empty.
  EXPECT_EQ(stepStatuses(s), "login=failed() sshconfig=done() ");
  EXPECT_EQ(s.Onboarding[0].StateLabel, "failed");
  EXPECT_EQ(s.Onboarding[1].Class, "running");
  EXPECT_EQ(runsOf({"ssh-config", "install"}), 1);
  app->Close();
}

TEST_F(SignInTest, ASignInStillRunningAfterTenMinutesLetsTheChecklistGoOn) {
  tool_.On(
      Match::Prefix({"auth", "login"}),
      {.lines = {codeLine("EEEE-6666", "https://cp.example/e"), kSuccess}, .line_pause = 120s});
  auto app = makeApp();
  // The wait's clock moves only by the pauses it takes, once the code is
  // on screen.
  std::atomic<std::int64_t> movedMs{0};
  // Real time only supplies a starting point; the injected clock adds movedMs to it, and the
  // deadline is worked out from that same clock.
  const auto start = std::chrono::steady_clock::now();
  // Both the clock and the pause are replaced, so ten minutes pass without being waited for. The
  // callbacks refer to locals of this test, which is why the app is closed before they go. movedMs
  // is atomic because the app's wait changes it while the test reads it.
  SignInTestPeer::SetLoginWaits(
      *app, [&] { return start + std::chrono::milliseconds(movedMs.load()); },
      [&](std::chrono::nanoseconds d) {
        // Until the code has arrived the clock stands still and true asks for another poll.
        // Otherwise the ten minutes could be used up before the tool has printed anything.
        if (SignInTestPeer::Copy(*app).Login.UserCode.empty()) {
          std::this_thread::sleep_for(20ms);
          return true;
        }
        movedMs += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        return true;
      });
  EXPECT_THAT(SendCall(*app, rec_, "runOnboarding", R"([{"login":true}])"),
              ::testing::StartsWith("true,"));
  ASSERT_TRUE(waitState(*app, [](const State& s) { return s.OnboardingEnded; }));
  const State s = SignInTestPeer::Copy(*app);
  EXPECT_EQ(stepStatuses(s), "login=failed() ");
  // Each pause adds 500 ms, so 1,200 of them reach the limit of 600,000 ms. The upper bound leaves
  // less than a second for overshoot.
  EXPECT_GE(movedMs.load(), 600'000);
  EXPECT_LT(movedMs.load(), 601'000);
  // The sign-in itself goes on.
  EXPECT_TRUE(s.Login.Active);
  // Giving up the wait does not cancel the sign-in; its tool is still in the 120 s pause and can
  // finish later.
  EXPECT_TRUE(SignInTestPeer::LoginRunning(*app));
  app->Close();
}

TEST_F(SignInTest, ChoicesMakeTheirStepsInTheirOrder) {
  struct Case {
    std::string name;
    std::string choice;
    std::string want;
    std::vector<std::string> toolRun;
  };
  // The second case names usageSummary first yet expects sshconfig first, so the order is the
  // app's and not the request's. A false summary is a choice and makes a step that turns it off,
  // while null counts as not chosen and makes none.
  const std::vector<Case> cases = {
      {"summary off", R"({"usageSummary":false})", "usageSummary=done() ", {"telemetry", "off"}},
      {"summary on, ssh",
       R"({"usageSummary":true,"sshConfig":true})",
       "sshconfig=done() usageSummary=done() ",
       {"telemetry", "on"}},
      {"no summary key",
       R"({"autoStart":true})",
       "autostart=failed(the login item could not be set) ",
       {}},
      {"null summary", R"({"usageSummary":null})", "", {}},
  };
  auto app = makeApp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int onBefore = runsOf({"telemetry", "on"});
    const int offBefore = runsOf({"telemetry", "off"});
    EXPECT_THAT(SendCall(*app, rec_, "runOnboarding", "[" + c.choice + "]"),
                ::testing::StartsWith("true,"));
    ASSERT_TRUE(waitState(*app, [](const State& s) { return s.OnboardingEnded; }));
    EXPECT_EQ(stepStatuses(SignInTestPeer::Copy(*app)), c.want);
    // Both switches are added up, so turning the summary the wrong way, or both ways, also fails
    // the case.
    const int switched =
        runsOf({"telemetry", "on"}) - onBefore + runsOf({"telemetry", "off"}) - offBefore;
    EXPECT_EQ(switched, c.toolRun.empty() ? 0 : 1);
    if (!c.toolRun.empty()) {
      // "off" and "on" each belong to one case only, so the count over the whole test is exactly
      // one.
      EXPECT_EQ(runsOf(c.toolRun), 1);
    }
  }
  app->Close();
}

TEST_F(SignInTest, AChecklistWithNothingChosenEndsAtOnceAndReadsAgain) {
  auto app = makeApp();
  // An empty object chooses nothing: no step is made, and the list still ends and starts the reads
  // waited for below.
  EXPECT_THAT(SendCall(*app, rec_, "runOnboarding", "[{}]"), ::testing::StartsWith("true,"));
  ASSERT_TRUE(waitState(*app, [](const State& s) { return s.OnboardingEnded; }));
  EXPECT_TRUE(SignInTestPeer::Copy(*app).Onboarding.empty());
  ASSERT_TRUE(eventually(
      [&] {
        return runsOf({"auth", "status"}) > 0 && runsOf({"local-runtime", "status"}) > 0;
      },
      20s));
  app->Close();
}

TEST_F(SignInTest, TheLocalStepFailsWhileDockersSettingsAreBeingChanged) {
  auto app = makeApp();
  // The claim is taken under another operation's name and held through the test, so the local step
  // finds it in use.
  ASSERT_TRUE(RuntimeTestPeer::ClaimDockerConfig(*app, "dockerRepair"));
  EXPECT_THAT(SendCall(*app, rec_, "runOnboarding", R"([{"local":true}])"),
              ::testing::StartsWith("true,"));
  ASSERT_TRUE(waitState(*app, [](const State& s) { return s.OnboardingEnded; }));
  EXPECT_EQ(stepStatuses(SignInTestPeer::Copy(*app)),
            "local=failed(The local runtime or Docker's settings are already being changed. Try "
            "again when that finishes.) ");
  // The step must fail before it starts the tool, not after a create has already run.
  EXPECT_EQ(runsOf({"local-runtime", "create"}), 0);
  app->Close();
}

TEST_F(SignInTest, ANewerChecklistSupersedesTheRunningOne) {
  // Two seconds keep the first checklist inside its first step while the second one starts.
  tool_.On(Match::Prefix({"ssh-config", "install"}), {.delay = 2s});
  auto app = makeApp();
  EXPECT_THAT(SendCall(*app, rec_, "runOnboarding", R"([{"sshConfig":true,"usageSummary":false}])"),
              ::testing::StartsWith("true,"));
  // The older list must be seen inside its step first; replaced any earlier, it might never start
  // the tool and the test would prove nothing.
  ASSERT_TRUE(eventually([&] { return runsOf({"ssh-config", "install"}) == 1; }, 20s));
  EXPECT_THAT(SendCall(*app, rec_, "runOnboarding", R"([{"usageSummary":true}])"),
              ::testing::StartsWith("true,"));
  ASSERT_TRUE(waitState(*app, [](const State& s) { return s.OnboardingEnded; }));
  EXPECT_EQ(stepStatuses(SignInTestPeer::Copy(*app)), "usageSummary=done() ");
  // The older run ends its current step's work, then stops.
  ASSERT_TRUE(eventually(
      [&] {
        const auto runs = tool_.Invocations();
        return std::any_of(runs.begin(), runs.end(), [](const qmtest::Invocation& r) {
          return startsWith(r.args, {"ssh-config", "install"}) && r.finished;
        });
      },
      20s));
  // That something does not happen can only be checked by waiting: half a second gives the older
  // run time to start its next step if it wrongly went on.
  std::this_thread::sleep_for(500ms);
  // Only the older checklist asked for the summary to be off, so any such run would be its own.
  EXPECT_EQ(runsOf({"telemetry", "off"}), 0);
  // The older run's result must not be written over the newer list either.
  EXPECT_EQ(stepStatuses(SignInTestPeer::Copy(*app)), "usageSummary=done() ");
  EXPECT_TRUE(SignInTestPeer::Copy(*app).OnboardingEnded);
  app->Close();
}

TEST_F(SignInTest, AStatusReadAfterTheSuccessClearsTheRecordOnlyWhenSignedOut) {
  struct Case {
    std::string name;
    bool loggedIn;
  };
  for (const Case& c : std::vector<Case>{{"signed out again", false}, {"still signed in", true}}) {
    SCOPED_TRACE(c.name);
    // Each case has its own tool, PATH and recorder, so replies and counts from the first cannot
    // reach the second. The inner PATH hides the fixture's and is undone at the end of the turn.
    qmtest::FakeTool tool;
    qmtest::ScopedEnv path{"PATH", pathWith(tool)};
    // No code line comes first: a sign-in may succeed without one, and then no page is opened.
    tool.On(Match::Prefix({"auth", "login"}), {.lines = {kSuccess}});
    tool.On(Match::Exact({"auth", "status", "-o", "json"}),
            {.out = std::string(R"({"cliVersion":"1.5.0","dataDir":"/data","daemon":{"running":)"
                                R"(false,"pid":0,"version":""},"origins":[{"name":"prod","url":)"
                                R"("https://prod.example","loggedIn":)") +
                    (c.loggedIn ? "true" : "false") + R"(,"reachable":true}]})"});
    tool.Default({});
    HostRecorder rec;
    auto app = New(rec.MakeHost());
    EXPECT_EQ(SendCall(*app, rec, "login"), "true,true");
    // The window is raised after the success has been stored, so from here on the record is known
    // to have been done.
    ASSERT_TRUE(rec.WaitFor([](const HostRecorder& r) { return r.shows == 1; }, 20s));
    // The status read that follows the success has been applied once the
    // account card reads it.
    ASSERT_TRUE(eventually([&] { return !SignInTestPeer::Copy(*app).Origins.empty(); }));
    const Login login = SignInTestPeer::Copy(*app).Login;
    if (c.loggedIn) {
      EXPECT_TRUE(login.Done && login.OK);
    } else {
      // An origin that reports signed out makes the stored success stale, so the whole record must
      // be blank again and not just its OK flag.
      EXPECT_EQ(login, Login{});
    }
    // The app has to be closed inside the loop, while the tool and the recorder of this turn still
    // exist.
    app->Close();
  }
}

}  // namespace
}  // namespace qm::bridge
