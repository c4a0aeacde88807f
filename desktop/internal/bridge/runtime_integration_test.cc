// The local runtime card, the provider notice, the host cards, the tools
// card and self removal, driven through the App with the fake tool on PATH
// and scripts standing in for the other developer tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/files/atomic_write.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/local_provider.h"
#include "desktop/internal/bridge/runtime_test_util.h"
#include "desktop/internal/qm/prefs.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {
namespace {

using qmtest::Match;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::string_view kNamedContext =
    "Context: Docker's current context is \"desk\", so docker commands do not reach this runtime "
    "(fix: qm local-runtime use-docker-context)\n";

// Falls back to an empty string when PATH is unset, because getenv then returns null and a string
// must not be built from that.
std::string pathWith(const qmtest::FakeTool& tool) {
  const char* p = std::getenv("PATH");
  return tool.PathPrepended(p ? p : "");
}

// Gives each test its own home, fake tool and recording host. The order of the members matters:
// path_ is built from tool_, and destruction in reverse puts PATH back before the tool goes away.
// Apps are locals of the tests, so they are gone before any of these.
class RuntimeTest : public ::testing::Test {
 protected:
  // An App on the recording host of rec, in the fixture's home.
  std::unique_ptr<App> makeApp(const std::function<void(Host&)>& adjust = {}) {
    Host h = rec_.MakeHost();
    // The host is changed before it is moved into the App. The check is needed because calling an
    // empty std::function throws.
    if (adjust) adjust(h);
    return New(std::move(h));
  }

  qmtest::TempHome home_;
  qmtest::FakeTool tool_;
  qmtest::ScopedEnv path_{"PATH", pathWith(tool_)};
  HostRecorder rec_;
};

// The runtime verb and the two Docker config changes must shut each other out, and only the
// runtime verb may mark the runtime row as busy.
TEST_F(RuntimeTest, ClaimsExcludeEachOtherAndMarkTheRuntimeRow) {
  auto app = makeApp();
  // A row has to exist first, since the checks below read its Busy flag through LocalRuntime.
  RuntimeTestPeer::Edit(*app, [](State& s) {
    Workstation row;
    row.Namespace = "local";
    row.Name = "local-runtime";
    row.IsRuntime = true;
    s.LocalRuntime = row;
  });
  struct Claim {
    std::string name;
    std::function<bool()> take;
    std::function<void()> release;
  };
  // The names double as the busy keys that the loop looks up. The lambdas hold app by reference,
  // so the list must not outlive it.
  const std::vector<Claim> claims = {
      {"localRuntime", [&] { return RuntimeTestPeer::BeginRuntimeVerb(*app); },
       [&] { RuntimeTestPeer::EndRuntimeVerb(*app); }},
      {"dockerRepair", [&] { return RuntimeTestPeer::ClaimDockerConfig(*app, "dockerRepair"); },
       [&] { app->setBusy("dockerRepair", false); }},
      {"dockerContext", [&] { return RuntimeTestPeer::ClaimDockerConfig(*app, "dockerContext"); },
       [&] { app->setBusy("dockerContext", false); }},
  };
  for (const Claim& held : claims) {
    // The inner loop also meets the held claim itself, so the nine pairs cover a second take of
    // the same claim.
    for (const Claim& other : claims) {
      SCOPED_TRACE(held.name + " then " + other.name);
      ASSERT_TRUE(held.take());
      EXPECT_TRUE(RuntimeTestPeer::Busy(*app, held.name));
      // The Docker claims set their own key but leave the row idle; only localRuntime shows on it.
      EXPECT_EQ(RuntimeTestPeer::Copy(*app).LocalRuntime->Busy, held.name == "localRuntime");
      // A refused take must leave nothing behind. If it did, the first take of a later pair would
      // fail, because only the held claim is released.
      EXPECT_FALSE(other.take());
      held.release();
      EXPECT_FALSE(RuntimeTestPeer::Busy(*app, held.name));
      EXPECT_FALSE(RuntimeTestPeer::Copy(*app).LocalRuntime->Busy);
    }
  }
  // A box action on the runtime row keeps it busy after the verb ends.
  app->setBusy("local/local-runtime", true);
  ASSERT_TRUE(RuntimeTestPeer::BeginRuntimeVerb(*app));
  RuntimeTestPeer::EndRuntimeVerb(*app);
  EXPECT_TRUE(RuntimeTestPeer::Copy(*app).LocalRuntime->Busy);
}

// Requests that meet a running create still answer "true,true", so the answers cannot show that
// nothing ran. The test therefore counts the tool's runs at the end.
TEST_F(RuntimeTest, DockerChangeWhileTheRuntimeIsCreatedStartsNothing) {
  // The 3 s delay keeps the create open while the four calls below arrive.
  tool_.On(Match::Prefix({"local-runtime", "create"}), {.delay = 3s, .out = "created\n"});
  tool_.On(Match::Exact({"local-runtime", "status"}), {.out = "Running\n"});
  tool_.Default({});
  auto app = makeApp();
  EXPECT_EQ(SendCall(*app, rec_, "createLocalRuntime"), "true,true");
  EXPECT_TRUE(RuntimeTestPeer::Busy(*app, "localRuntime"));
  EXPECT_EQ(SendCall(*app, rec_, "repairDocker"), "true,true");
  EXPECT_EQ(SendCall(*app, rec_, "useDockerContext"), "true,true");
  EXPECT_EQ(SendCall(*app, rec_, "deleteLocalRuntime"), "true,true");
  ASSERT_TRUE(rec_.WaitFor(
      [&](const HostRecorder&) { return !RuntimeTestPeer::Busy(*app, "localRuntime"); }, 20s));
  // The same call goes through once the create is over, which shows that the claim alone held it
  // back before.
  EXPECT_EQ(SendCall(*app, rec_, "repairDocker"), "true,true");
  ASSERT_TRUE(rec_.WaitFor(
      [&](const HostRecorder&) { return !RuntimeTestPeer::Busy(*app, "dockerRepair"); }, 10s));
  // Closing first means the list of runs is read after the App has been shut down, not while it
  // may still be working.
  app->Close();
  std::vector<std::string> verbs;
  for (const auto& args : tool_.InvocationArgs()) {
    // The size check guards args[1]; runs of other commands are skipped.
    if (args.size() >= 2 && args[0] == "local-runtime") verbs.push_back(args[1]);
  }
  // No share choice reached the create: the tool's defaults apply.
  EXPECT_EQ(tool_.InvocationArgs().front(), (std::vector<std::string>{"local-runtime", "create"}));
  // One repair, not two: the call made during the create was dropped rather than queued for later.
  EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "repair-docker"), 1);
  EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "use-docker-context"), 0);
  EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "delete"), 0);
}

TEST_F(RuntimeTest, DiagnosticsDoneFailedAndTimedOut) {
  const std::string zip = home_.Join("quarrymint-diagnostics.zip");
  // Exit code 1 still counts as a written bundle here. The path comes from the first line, the two
  // indented lines become notes, INCOMPLETE turns its note into a warning, and the unindented
  // "bye" is left out.
  tool_.On(
      Match::Prefix({"troubleshoot"}),
      {.out = "diagnostics written to " + zip + "\n  daemon log\n  model runner: INCOMPLETE\nbye\n",
       .exit_code = 1});
  auto app = makeApp();
  EXPECT_EQ(SendCall(*app, rec_, "generateDiagnostics"), "true,true");
  ASSERT_TRUE(rec_.WaitFor([](const HostRecorder& r) { return !r.openedPaths.empty(); }, 10s));
  EXPECT_EQ(rec_.Get(&HostRecorder::openedPaths), (std::vector<std::string>{zip}));
  State s = RuntimeTestPeer::Copy(*app);
  EXPECT_FALSE(RuntimeTestPeer::Busy(*app, "diagnostics"));
  EXPECT_EQ(s.Diagnostics,
            (Diagnostics{.Done = true,
                         .Path = zip,
                         .Notes = {{"daemon log", ""}, {"model runner: INCOMPLETE", "warn"}}}));

  struct Failure {
    std::string name;
    qm::Result result;
    std::string want;
  };
  // The two failures carry their reason in different places: a tool that ran and failed has it in
  // Stderr, while a run cut off by its deadline has it in Err.
  qm::Result exit2;
  exit2.ExitCode = 2;
  exit2.Stderr = "no space left\n";
  qm::Result timedOut;
  timedOut.ExitCode = -1;
  timedOut.Err = base::Error("timed out after 5m0s");
  for (const Failure& f : std::vector<Failure>{
           {"exit 2", exit2, "Couldn't write the diagnostics bundle: no space left"},
           {"deadline", timedOut, "Couldn't write the diagnostics bundle: timed out after 5m0s"}}) {
    SCOPED_TRACE(f.name);
    // The results are handed in directly, so the deadline case needs no five minute wait. State
    // still holds the finished bundle from above on the first pass, so an empty Diagnostics shows
    // that a failure drops the earlier result.
    RuntimeTestPeer::FinishDiagnostics(*app, "", f.result);
    s = RuntimeTestPeer::Copy(*app);
    EXPECT_EQ(s.Diagnostics, Diagnostics{});
    EXPECT_EQ(s.ActionError, f.want);
  }
}

// The second call answers as if it had been accepted, so only the number of tool runs tells that
// it did nothing.
TEST_F(RuntimeTest, SecondDiagnosticsWhileOneRunsIsANoOp) {
  tool_.On(Match::Prefix({"troubleshoot"}), {.delay = 2s, .exit_code = 0});
  auto app = makeApp();
  EXPECT_EQ(SendCall(*app, rec_, "generateDiagnostics"), "true,true");
  EXPECT_EQ(SendCall(*app, rec_, "generateDiagnostics"), "true,true");
  // Exit code 0 without any output still ends with a path being opened, which serves here as the
  // sign that the run is over.
  ASSERT_TRUE(rec_.WaitFor([](const HostRecorder& r) { return !r.openedPaths.empty(); }, 15s));
  EXPECT_FALSE(RuntimeTestPeer::Busy(*app, "diagnostics"));
  app->Close();
  EXPECT_EQ(tool_.InvocationArgs().size(), 1u);
}

// Follows one dismissal through its life: set, kept over a restart, kept while the runtime is
// stopped, and dropped by a running read without the finding.
TEST_F(RuntimeTest, DockerContextDismissalLastsUntilACleanRunningRead) {
  tool_.Default({.out = "Running\n" + std::string(kNamedContext)});
  {
    // The inner scope destroys this App before the next one is made. Both use the same home, so
    // the stored dismissal is what passes between them.
    auto app = makeApp();
    RuntimeTestPeer::RefreshLocalRuntime(*app);
    State s = RuntimeTestPeer::Copy(*app);
    EXPECT_EQ(s.RuntimeClass, "running");
    EXPECT_EQ(s.DockerContextName, "desk");
    // Another name than the one shown dismisses nothing.
    EXPECT_EQ(SendCall(*app, rec_, "dismissDockerContext", R"(["other"])"), "true,true");
    EXPECT_EQ(RuntimeTestPeer::Dismissed(*app), "");
    EXPECT_EQ(SendCall(*app, rec_, "dismissDockerContext", R"(["desk"])"), "true,true");
    // The finding disappears from the state at once, with no further read of the tool.
    s = RuntimeTestPeer::Copy(*app);
    EXPECT_EQ(s.DockerContext, "");
    EXPECT_EQ(s.DockerContextName, "");
  }
  EXPECT_EQ(qm::LoadDismissedDockerContext(), "desk");
  {
    // A restart keeps the finding hidden.
    auto app = makeApp();
    // The tool still reports "desk" at this point, so the empty name below comes from the stored
    // dismissal and not from a clean answer.
    RuntimeTestPeer::RefreshLocalRuntime(*app);
    EXPECT_EQ(RuntimeTestPeer::Copy(*app).DockerContextName, "");
    // A stopped runtime clears nothing.
    tool_.Default({.out = "Stopped\n"});
    // This status has no Context line either, but with the runtime stopped that does not show that
    // Docker's context was put right.
    RuntimeTestPeer::RefreshLocalRuntime(*app);
    EXPECT_EQ(RuntimeTestPeer::Dismissed(*app), "desk");
    tool_.Default({.out = "Running\n"});
    RuntimeTestPeer::RefreshLocalRuntime(*app);
    EXPECT_EQ(RuntimeTestPeer::Dismissed(*app), "");
    // The same finding is shown again once it comes back.
    tool_.Default({.out = "Running\n" + std::string(kNamedContext)});
    RuntimeTestPeer::RefreshLocalRuntime(*app);
    EXPECT_EQ(RuntimeTestPeer::Copy(*app).DockerContextName, "desk");
  }
  // The stored copy was cleared along with the one in memory; otherwise the next start would hide
  // the finding again.
  EXPECT_EQ(qm::LoadDismissedDockerContext(), "");
}

TEST_F(RuntimeTest, FailedReadKeepsTheCardWhileARuntimeRowExists) {
  // Each line feeds one field. "Existing: Docker Desktop (x)" gives the name without its bracketed
  // part, and "Repair: bad (fix: y)" becomes the sentence "bad." without the fix.
  tool_.Default({.out = "Running\nExisting: Docker Desktop (x)\nRepair: bad (fix: y)\n"});
  auto app = makeApp();
  RuntimeTestPeer::RefreshLocalRuntime(*app);
  tool_.Default({.err = "boom\n", .exit_code = 1});
  // An empty row is enough, since its presence decides whether the failed read below may replace
  // the summary.
  RuntimeTestPeer::Edit(*app, [](State& s) { s.LocalRuntime = Workstation{}; });
  RuntimeTestPeer::RefreshLocalRuntime(*app);
  State s = RuntimeTestPeer::Copy(*app);
  EXPECT_EQ(s.RuntimeSummary, "Running");
  EXPECT_EQ(s.OtherDockerRuntime, "Docker Desktop");
  EXPECT_EQ(s.DockerRepair, std::vector<std::string>{"bad."});
  // Without a row the summary says what a failed read knows.
  RuntimeTestPeer::Edit(*app, [](State& st) { st.LocalRuntime.reset(); });
  RuntimeTestPeer::RefreshLocalRuntime(*app);
  s = RuntimeTestPeer::Copy(*app);
  // Only the summary falls back. The other Docker runtime is still the one found by the last good
  // read, because a failed read learned nothing new about it.
  EXPECT_EQ(s.RuntimeSummary, "Not created");
  EXPECT_EQ(s.OtherDockerRuntime, "Docker Desktop");
}

TEST_F(RuntimeTest, RuntimeStatusLoopReadsAtEachWakeAndEndsWithClose) {
  tool_.Default({.out = "Running\n"});
  auto app = makeApp();
  // The loop blocks its caller until Close, so it needs a thread of its own.
  std::thread loop([&] { RuntimeTestPeer::RuntimeStatusLoop(*app); });
  const auto ctx = base::WithTimeout(base::Context::Background(), 10s).first;
  // The first run comes from the loop starting, without any wake. Counts add up, so waiting for 2
  // below means one more run after the call.
  ASSERT_TRUE(tool_.WaitForInvocations(ctx, 1));
  EXPECT_EQ(SendCall(*app, rec_, "readLocalRuntime"), "true,true");
  EXPECT_TRUE(tool_.WaitForInvocations(ctx, 2));
  app->Close();
  // The join returns only if Close really ended the loop.
  loop.join();
}

// Builds a status report as the tool prints it, on one line with a newline. local is pasted in
// unquoted, so it must itself be valid JSON, such as {"source":"cli"}.
std::string providerJSON(bool running, std::string_view local) {
  return std::string(R"({"daemon":{"running":)") + (running ? "true" : "false") +
         R"(,"pid":7,"version":"1.0"},"local":)" + std::string(local) + "}\n";
}

// Once a provider is known, later reads that say nothing about it must change the pace of the
// watch but not the verdict.
TEST_F(RuntimeTest, ProviderWatchPacingKeepsTheKnownVerdict) {
  tool_.Default(
      {.out = providerJSON(
           true, R"({"source":"daemon","providers":[{"name":"docker","default":true}]})")});
  auto app = makeApp();
  std::vector<std::chrono::nanoseconds> waits;
  // Takes the place of the real wait, so the watch runs through its schedule at once. The tool's
  // answers are switched by the number of waits so far, and returning false ends the watch.
  RuntimeTestPeer::SetProviderWait(*app, [&](std::chrono::nanoseconds d) {
    waits.push_back(d);
    // After the first known read the daemon goes down.
    if (waits.size() == 1) tool_.Default({.out = providerJSON(false, R"({"source":"cli"})")});
    if (waits.size() == 3) tool_.Default({.err = "no status\n", .exit_code = 1});
    // The sixteenth wait returns false, which is what lets WatchLocalProvider return.
    return waits.size() < 16;
  });
  RuntimeTestPeer::WatchLocalProvider(*app);
  // One slow wait after the known read, then twelve of 5 s, a minute of quick retries, then back
  // to 30 s although the reads still fail: 1 + 12 + 3 = 16 waits.
  std::vector<std::chrono::nanoseconds> want = {30s};
  for (int i = 0; i < 12; ++i) want.push_back(5s);
  want.insert(want.end(), {30s, 30s, 30s});
  EXPECT_EQ(waits, want);
  const State s = RuntimeTestPeer::Copy(*app);
  // Neither the stopped daemon nor the failing tool has replaced what the first read found.
  EXPECT_EQ(s.LocalProvider.Verdict, "ok");
  EXPECT_EQ(s.LocalProvider.Provider, "docker");
}

TEST_F(RuntimeTest, ProviderReadThroughTheDaemonKeepsAKnownVerdict) {
  tool_.On(Match::Exact({"status", "-o", "json"}),
           {.out = providerJSON(
                true, R"({"source":"daemon","providers":[{"name":"docker","default":true}]})")});
  auto app = makeApp();
  // No daemon yet: the tool's report names the provider.
  EXPECT_TRUE(RuntimeTestPeer::RefreshLocalProvider(*app));
  EXPECT_EQ(RuntimeTestPeer::Copy(*app).LocalProvider.Provider, "docker");

  // The daemon answers but knows no node: a report of the device alone,
  // which says nothing about the providers.
  auto daemon = qmtest::FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  (*daemon)->Serve(
      qmtest::Route::Exact("GET", "/apis/" + api::CoreGroupVersion() + "/nodeinfos/self"),
      qmtest::Response::Status(404, "NotFound", "no nodeinfo"));
  // Without this the run made by the first refresh would still be listed and the emptiness check
  // below would fail.
  tool_.ClearInvocations();
  EXPECT_FALSE(RuntimeTestPeer::RefreshLocalProvider(*app));
  EXPECT_TRUE(tool_.InvocationArgs().empty()) << "the daemon answered";
  const State s = RuntimeTestPeer::Copy(*app);
  EXPECT_EQ(s.LocalProvider.Verdict, "ok");
  EXPECT_EQ(s.LocalProvider.Provider, "docker");
}

TEST_F(RuntimeTest, ProviderNoticeByPlatform) {
  // One report serves both platforms: no provider, a reason that only suits a Mac, and the VM
  // platform off. What differs below comes from GOOS alone.
  const std::string none = providerJSON(
      true,
      R"({"source":"daemon","noProvider":true,"providers":[{"name":"vz","reason":"needs macOS 14"}],"vmPlatform":"off"})");
  tool_.On(Match::Exact({"status", "-o", "json"}), {.out = none});
  tool_.On(Match::Exact({"docs", "--url"}), {.out = "https://docs.example/\n"});
  {
    // The platform is a field of the host, so both branches run on whatever machine builds the
    // tests.
    auto app = makeApp([](Host& h) { h.GOOS = "darwin"; });
    // The read must return true: "no provider" is a verdict in its own right and not a failed
    // read.
    EXPECT_FALSE(RuntimeTestPeer::RefreshLocalProvider(*app) == false);
    const State s = RuntimeTestPeer::Copy(*app);
    EXPECT_EQ(s.LocalProvider.Text, "Local workstations can't run on this Mac. needs macOS 14");
    // The report says the VM platform is off, yet the card stays empty, because that setting
    // belongs to Windows.
    EXPECT_EQ(s.VMPlatform.Text, "{}");
    EXPECT_EQ(SendCall(*app, rec_, "enableLocalWorkstations"),
              R"(false,"turning on Virtual Machine Platform needs Windows")");
    EXPECT_EQ(
        SendCall(*app, rec_, "restartWindows"),
        R"(false,"this app restarts Windows only to finish turning on Virtual Machine Platform")");
  }
  {
    auto app = makeApp([](Host& h) { h.GOOS = "windows"; });
    EXPECT_TRUE(RuntimeTestPeer::RefreshLocalProvider(*app));
    const State s = RuntimeTestPeer::Copy(*app);
    EXPECT_EQ(s.LocalProvider.Text, kNoLocalProviderText);
    EXPECT_EQ(s.LocalProvider.DocsLabel, "Windows requirements");
    // The tool prints its base address with a slash and a newline at the end; the newline is
    // dropped and the slash is not doubled when the page is added.
    EXPECT_EQ(s.LocalProvider.DocsURL,
              "https://docs.example/getting-started/installation-windows/#requirements");
    EXPECT_THAT(s.VMPlatform.Text,
                HasSubstr(R"("state":"off","title":"Turn on Virtual Machine Platform")"));
    // The address already shown is kept without asking the tool again.
    tool_.ClearInvocations();
    RuntimeTestPeer::RefreshLocalProvider(*app);
    for (const auto& args : tool_.InvocationArgs()) EXPECT_NE(args.front(), "docs");
  }
}

// Turning the platform on and restarting share one claim, and the card must follow the result of
// each.
TEST_F(RuntimeTest, EnablingTheVMPlatformIsExclusiveAndShowsItsOutcome) {
  // The delay holds the first call open long enough for the second to meet its claim.
  tool_.On(Match::Prefix({"nodeinfo", "enable-local-workstations"}),
           {.delay = 2s,
            .out = R"({"vmPlatform":"restartPending"})"
                   "\n"});
  auto app = makeApp([](Host& h) {
    h.GOOS = "windows";
    // The restart fails on purpose, so the test can see the error reach the card without a
    // restart.
    h.RestartWindows = [] { return base::Expected<>(base::Fail("access denied")); };
  });
  std::string first;
  // SendCall waits for the answer, so the slow call needs a thread of its own.
  std::thread enabling([&] { first = SendCall(*app, rec_, "enableLocalWorkstations"); });
  // The tool running means the first call already holds the claim; without this wait the second
  // call might get there first.
  ASSERT_TRUE(
      tool_.WaitForInvocations(base::WithTimeout(base::Context::Background(), 10s).first, 1));
  EXPECT_EQ(
      SendCall(*app, rec_, "enableLocalWorkstations"),
      R"(false,"turning on Virtual Machine Platform, or restarting Windows, is already under way")");
  // first is written on the other thread, so it may be read only after the join.
  enabling.join();
  EXPECT_EQ(first, "true,true");
  EXPECT_THAT(RuntimeTestPeer::Copy(*app).VMPlatform.Text,
              HasSubstr(R"("title":"Restart Windows to finish")"));
  // Being refused by the host, and not by the App, shows that the pending restart has unlocked
  // this call. The answer keeps the raw reason, while the card turns it into a sentence: "access
  // denied" becomes "Access denied."
  EXPECT_EQ(SendCall(*app, rec_, "restartWindows"), R"(false,"access denied")");
  EXPECT_THAT(RuntimeTestPeer::Copy(*app).VMPlatform.Text,
              HasSubstr(R"("error":"Access denied.")"));
  // The failed restart must give the claim back, or no later attempt could start.
  EXPECT_FALSE(RuntimeTestPeer::Busy(*app, "vmPlatform"));
}

TEST_F(RuntimeTest, SelfRemovalStartsOnlyTheLastShownPlan) {
  tool_.On(Match::Exact({"self", "uninstall", "--dry-run"}),
           {.out = "remove /Applications/Quarrymint\nPlan hash: 0123456789ab\n"});
  tool_.On(Match::Exact({"self", "reset", "--dry-run"}),
           {.out = "remove ~/.quarrymint\nPlan hash: ba9876543210\n"});
  // StartDetached may be called away from the test's thread, so the recorded arguments are kept
  // under startedMu.
  std::vector<std::vector<std::string>> started;
  std::mutex startedMu;
  bool failStart = false;
  auto app = makeApp([&](Host& h) {
    h.StartDetached = [&](const std::vector<std::string>&, const std::string&, const std::string&,
                          const std::vector<std::string>& args) {
      std::lock_guard lock(startedMu);
      if (failStart) return base::Expected<>(base::Fail("exec refused"));
      started.push_back(args);
      return base::Expected<>();
    };
  });
  const std::string notThePlan =
      R"(false,"this is not the plan Quarrymint showed last. Close this and open it again to see the current plan")";
  struct Case {
    std::string fn, args, want;
  };
  // The order of the rows matters, as they share one App. No plan has been shown at the second
  // row; the third shows the uninstall plan; the rest then try its hash under another kind, an
  // empty hash, a hash with the last digit changed and an unknown kind. Kinds are matched by exact
  // case, so "Reset" is unknown too.
  const std::vector<Case> cases = {
      {"selfRemovalPlan", R"(["Reset"])", R"(false,"unknown plan \"Reset\"")"},
      {"startSelfRemoval", R"(["reset","ba9876543210"])", notThePlan},
      {"selfRemovalPlan", R"(["uninstall"])", ""},
      {"startSelfRemoval", R"(["reset","0123456789ab"])", notThePlan},
      {"startSelfRemoval", R"(["uninstall",""])", notThePlan},
      {"startSelfRemoval", R"(["uninstall","0123456789ac"])", notThePlan},
      {"startSelfRemoval", R"(["wipe","0123456789ab"])", R"(false,"unknown plan \"wipe\"")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn + c.args);
    const std::string got = SendCall(*app, rec_, c.fn, c.args);
    // An empty want marks the row that shows a plan; its answer is checked for the hash only.
    if (c.want.empty()) {
      EXPECT_THAT(got, HasSubstr(R"("hash":"0123456789ab")"));
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  // A start that fails must not use up the plan: the same hash is accepted again straight
  // afterwards.
  failStart = true;
  EXPECT_EQ(SendCall(*app, rec_, "startSelfRemoval", R"(["uninstall","0123456789ab"])"),
            R"(false,"this could not start, so nothing changed: exec refused")");
  failStart = false;
  EXPECT_EQ(SendCall(*app, rec_, "startSelfRemoval", R"(["uninstall","0123456789ab"])"),
            "true,true");
  // A single quit also shows that the failed start did not ask the app to close.
  ASSERT_TRUE(rec_.WaitFor([](const HostRecorder& r) { return r.quits == 1; }, 10s));
  std::lock_guard lock(startedMu);
  ASSERT_EQ(started.size(), 1u);
  // The shown hash is passed on to the tool along with the kind. Other arguments may be there as
  // well, so this asks for a superset.
  EXPECT_THAT(started[0],
              ::testing::IsSupersetOf({"uninstall", "--yes", "--plan-hash", "0123456789ab"}));
}

TEST_F(RuntimeTest, SelfRemovalAfterQuitIsRefused) {
  tool_.On(Match::Exact({"self", "reset", "--dry-run"}), {.out = "x\nPlan hash: ba9876543210\n"});
  auto app = makeApp([](Host& h) {
    h.StartDetached = [](const std::vector<std::string>&, const std::string&, const std::string&,
                         const std::vector<std::string>&) { return base::Expected<>(); };
  });
  ASSERT_THAT(SendCall(*app, rec_, "selfRemovalPlan", R"(["reset"])"), HasSubstr("ba9876543210"));
  // The plan was shown, the hash matches and the host would start it, so quitting is the only
  // ground left for refusal.
  RuntimeTestPeer::Quitting(*app);
  EXPECT_EQ(SendCall(*app, rec_, "startSelfRemoval", R"(["reset","ba9876543210"])"),
            R"(false,"the app is quitting")");
}

TEST_F(RuntimeTest, SharesCalls) {
  auto app = makeApp();
  // A call without a draft is an error for both fold and apply, each with its own wording.
  EXPECT_EQ(SendCall(*app, rec_, "foldLocalRuntimeShares"), R"(false,"no shared folders to fold")");
  EXPECT_EQ(SendCall(*app, rec_, "applyLocalRuntimeShares"),
            R"(false,"no shared folders to apply")");
  EXPECT_EQ(SendCall(*app, rec_, "chooseLocalRuntimeFolder"),
            R"(false,"this app cannot open the folder panel")");
  // The detail text is made from the folder itself: guest path /work and writable false give "At
  // /work in the VM, read-only."
  EXPECT_THAT(
      SendCall(
          *app, rec_, "foldLocalRuntimeShares",
          R"([{"standard":["users"],"added":[{"hostPath":"/src","guestPath":"/work","writable":false}]}])"),
      HasSubstr(
          R"("hostPath":"/src","guestPath":"/work","writable":false,"detail":"At /work in the VM, read-only.")"));
}

TEST_F(RuntimeTest, CreateLocalRuntimePassesAChoiceOnlyWhenItDiffers) {
  tool_.Default({});
  auto app = makeApp();
  // Each create must be over before the next is sent. One sent while the runtime is busy would
  // answer "true,true" and run nothing, leaving the count below short.
  auto create = [&](std::string_view args) {
    EXPECT_EQ(SendCall(*app, rec_, "createLocalRuntime", args), "true,true");
    EXPECT_TRUE(rec_.WaitFor(
        [&](const HostRecorder&) { return !RuntimeTestPeer::Busy(*app, "localRuntime"); }, 10s));
  };
  nlohmann::json every = nlohmann::json::array();
  // Built from Standard() itself, so the draft stays equal to the default if the list of volumes
  // changes.
  for (const localruntimeshare::Volume& v : localruntimeshare::Standard()) every.push_back(v.Name);
  create("[{\"standard\":" + every.dump() + "}]");
  create(R"(["not a draft"])");
  create(R"([{"standard":["users"]}])");
  // From here on a runtime exists. The next draft is the same as the one before, so the row alone
  // accounts for the different outcome.
  RuntimeTestPeer::Edit(*app, [](State& s) { s.LocalRuntime = Workstation{}; });
  create(R"([{"standard":["users"]}])");
  app->Close();
  std::vector<std::vector<std::string>> creates;
  for (const auto& args : tool_.InvocationArgs()) {
    // Other runs of the tool, such as status reads, are left out so that the indexes below match
    // the four calls.
    if (args.size() >= 2 && args[0] == "local-runtime" && args[1] == "create")
      creates.push_back(args);
  }
  ASSERT_EQ(creates.size(), 4u);
  const std::vector<std::string> plain = {"local-runtime", "create"};
  EXPECT_EQ(creates[0], plain) << "every standard volume is the default";
  EXPECT_EQ(creates[1], plain) << "an undecodable draft passes no choice";
  // Only the presence of extra arguments is checked, not how the choice is spelled out.
  EXPECT_GT(creates[2].size(), 2u);
  EXPECT_EQ(creates[3], plain) << "an existing runtime keeps its folders";
}

// Raw service states and the provider's verdict on HCS arrive separately. The rows need the raw
// states, the note needs the verdict, and a late verdict must not replace a newer one.
TEST_F(RuntimeTest, HostCardAndWindowsServices) {
  // states and its mutex are declared before app, because the host callback refers to them for as
  // long as the App lives.
  winsvc::States states{.VMService = {"running"}, .HostCompute = {"stopped"}, .Detail = "x"};
  std::mutex statesMu;
  auto app = makeApp([&](Host& h) {
    h.GOOS = "windows";
    h.WindowsServices = [&] {
      std::lock_guard lock(statesMu);
      return states;
    };
  });
  EXPECT_TRUE(RuntimeTestPeer::Copy(*app).WindowsServices.empty());
  // A provider verdict before any raw read moves no rows.
  const std::uint64_t older = RuntimeTestPeer::BeginHCSRead(*app);
  const std::uint64_t newer = RuntimeTestPeer::BeginHCSRead(*app);
  const hcsVerdict refused{true, true, "daemon", "unavailable", "HCS refused"};
  // False says that no row changed, but the verdict is kept: the first raw read below shows its
  // note at once.
  EXPECT_FALSE(RuntimeTestPeer::ApplyHCSVerdict(*app, newer, refused));
  RuntimeTestPeer::RefreshWindowsServices(*app);
  State s = RuntimeTestPeer::Copy(*app);
  // An assertion rather than an expectation, because the second row is indexed right after it.
  ASSERT_EQ(s.WindowsServices.size(), 2u);
  EXPECT_THAT(s.WindowsServices[1].Text,
              HasSubstr(R"("note":"The daemon can't use HCS: HCS refused")"));
  // The older read finishing last changes nothing.
  EXPECT_FALSE(RuntimeTestPeer::ApplyHCSVerdict(*app, older, hcsVerdict{}));
  EXPECT_THAT(RuntimeTestPeer::Copy(*app).WindowsServices[1].Text, HasSubstr("HCS refused"));
  // A newer one that answered nothing clears the note.
  EXPECT_TRUE(
      RuntimeTestPeer::ApplyHCSVerdict(*app, RuntimeTestPeer::BeginHCSRead(*app), hcsVerdict{}));
  EXPECT_THAT(RuntimeTestPeer::Copy(*app).WindowsServices[1].Text,
              ::testing::Not(HasSubstr("note")));

  // This App is not set up as a Windows host, so there are no services to start and no rows to
  // show.
  auto mac = makeApp();
  EXPECT_FALSE(RuntimeTestPeer::StartWindowsServices(*mac));
  EXPECT_TRUE(RuntimeTestPeer::Copy(*mac).WindowsServices.empty());
}

TEST_F(RuntimeTest, WorkstationsHostCard) {
  auto app = makeApp([](Host& h) { h.LocalSize = [] { return hostsize::LocalSize{.CPUs = 2}; }; });
  // The card is built afresh from the current state on each call.
  auto card = [&] { return nlohmann::json::parse(RuntimeTestPeer::HostCard(*app)); };
  // No status has been answered yet, so the card reports loading and offers nothing that it might
  // have to take back.
  nlohmann::json c = card();
  EXPECT_TRUE(c["namespacesLoading"]);
  EXPECT_FALSE(c["offerRemoteNamespaces"]);
  EXPECT_FALSE(c["offerLocalNamespace"]);
  EXPECT_EQ(c["localRuntime"], (nlohmann::json{{"namespace", "local"}, {"name", "local-runtime"}}));
  EXPECT_EQ(c["localSize"]["cpus"], 2);

  RuntimeTestPeer::SetStatusAnswered(*app, true);
  RuntimeTestPeer::Edit(*app, [](State& s) {
    // The origins cover three cases: not signed in, signed in without a namespace, and signed in
    // with one.
    s.LocalStoreDenied = true;
    s.Origins = {RawJSON{R"({"name":"self","namespace":"","loggedIn":false})"},
                 RawJSON{R"({"name":"acme","namespace":"","loggedIn":true})"},
                 RawJSON{R"({"name":"lab","namespace":"team","loggedIn":true})"}};
    // Only "editor:team/web" should reach the card's editor list: "editor:team/off" is false, and
    // "team/db" lacks the prefix.
    s.Busy = std::map<std::string, bool>{
        {"editor:team/web", true}, {"editor:team/off", false}, {"team/db", true}};
  });
  // Two workstations share a namespace and name and differ only by origin, so their lines collide
  // unless the key includes the origin. The third has no placement and must get no line.
  RuntimeTestPeer::SetFleet(*app, [] {
    qm::Workstation a;
    a.Namespace = "team";
    a.Name = "web";
    a.Placement = "Placed on node-3";
    qm::Workstation b = a;
    b.Origin = "lab";
    qm::Workstation c = a;
    c.Name = "bare";
    c.Placement.clear();
    return std::vector<qm::Workstation>{a, b, c};
  }());
  c = card();
  EXPECT_FALSE(c["namespacesLoading"]);
  EXPECT_FALSE(c["offerRemoteNamespaces"]) << "nobody is signed in in the state";
  EXPECT_FALSE(c["offerLocalNamespace"]);
  EXPECT_EQ(c["subjects"], (nlohmann::json{{"self", "user:local"}}));
  EXPECT_EQ(c["defaultNamespace"], "team");
  EXPECT_EQ(c["editorBusy"], (nlohmann::json{"team/web"}));
  // An empty origin is written as "self" in the key, which gives "self/team/web" beside
  // "lab/team/web".
  EXPECT_EQ(c["placementLines"], (nlohmann::json{{"self/team/web", "Placed on node-3"},
                                                 {"lab/team/web", "Placed on node-3"}}));
  EXPECT_EQ(c["namespaceNotice"], "Sign in to create a workstation on this computer.");
  EXPECT_EQ(c["copyNotice"],
            "Workstations stored on this computer cannot be copied. Create a new workstation "
            "instead.");
}

// Each change touches one field, yet the whole view is stored. If the second write held only its
// own field, the "local" tab from the first would be lost.
TEST_F(RuntimeTest, WorkstationsViewIsStoredWithEachChange) {
  auto app = makeApp();
  ASSERT_TRUE(
      RuntimeTestPeer::SetWorkstationsView(*app, [](State& s) { s.WorkstationsTab = "local"; }));
  ASSERT_TRUE(RuntimeTestPeer::SetWorkstationsView(
      *app, [](State& s) { s.WorkstationsGrouping = "status"; }));
  EXPECT_EQ(qm::LoadWorkstationsViewPrefs(), (qm::WorkstationsViewPrefs{"local", "status"}));
}

TEST_F(RuntimeTest, TailLogAndDevtools) {
  ASSERT_TRUE(base::WriteFileAtomic(home_.Join("desktop.log"), "one\ntwo\n\n"));
  tool_.On(Match::Prefix({"workstation", "devtools"}), {.err = "nope\n", .exit_code = 1});
  auto app = makeApp();
  // The blank lines at the end of the log are cut, and the newline between the two entries is
  // kept.
  EXPECT_EQ(SendCall(*app, rec_, "tailLog", R"(["app"])"), R"(true,"one\ntwo")");
  // A log that does not exist is no error: the answer succeeds with a line naming the path that
  // was looked for.
  EXPECT_EQ(SendCall(*app, rec_, "tailLog", R"(["daemon"])"),
            "true,\"(no log yet at " + home_.Join("daemon.log") + ")\"");
  // A failing tool is reported inside the answer, as ok false with an empty list, and not as a
  // failed call.
  EXPECT_EQ(SendCall(*app, rec_, "devtools"), R"(true,{"devtools":[],"ok":false})");
}

TEST_F(RuntimeTest, HostSettingStepsAnswerTheToolsReason) {
  // Only the first line of the error output is used as the reason, so "more" must not appear
  // below.
  tool_.On(Match::Prefix({"local-runtime", "default-socket"}),
           {.err = "socket busy\nmore\n", .exit_code = 1});
  tool_.On(Match::Exact({"telemetry", "off"}), {});
  // Commands without a rule of their own fail, so a wrongly built telemetry command would meet
  // this error instead of the rule above.
  tool_.Default({.err = "down\n", .exit_code = 1});
  auto mac = makeApp([](Host& h) { h.GOOS = "darwin"; });
  EXPECT_EQ(SendCall(*mac, rec_, "setDefaultSocket", "[true]"), R"(false,"socket busy")");
  EXPECT_EQ(RuntimeTestPeer::Copy(*mac).ActionError,
            "Couldn't change the default Docker socket: socket busy");
  // The key is released after a failure too, or the setting could not be tried again.
  EXPECT_FALSE(RuntimeTestPeer::Busy(*mac, "defaultSocket"));
  EXPECT_EQ(SendCall(*mac, rec_, "setUsageSummary", "[false]"), "true,true");
  auto linux = makeApp([](Host& h) { h.GOOS = "linux"; });
  EXPECT_EQ(SendCall(*linux, rec_, "setDefaultSocket", "[true]"),
            R"(false,"the default Docker socket is a macOS setting")");
}

// A folder of scripts standing in for the other developer tools; each
// notes its run in <folder>/<name>.ran.
class ToolScripts {
 public:
  void Add(const std::string& name, const std::string& body) {
    const std::string path = dir_.Join(name);
    // The run is noted before the body, so a script that exits with an error still counts as run.
    // The stream is a temporary and closes at the end of the statement, so the script is complete
    // before it can be started.
    std::ofstream(path) << "#!/bin/sh\necho ran >> '" << dir_.Join(name + ".ran") << "'\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // The marker is not removed again, so this says whether the script has run at any time since the
  // folder was made.
  bool Ran(const std::string& name) const {
    struct stat st {};
    return ::stat(dir_.Join(name + ".ran").c_str(), &st) == 0;
  }
  const std::string& Dir() const { return dir_.Path(); }

 private:
  qmtest::TempDir dir_;
};

TEST_F(RuntimeTest, GetToolsReadsEachVersion) {
  ToolScripts tools;
  tools.Add("docker", "echo 'Docker version 27.1.1, build 6312585'");
  tools.Add("kubectl", R"(echo '{"clientVersion":{"gitVersion":"v1.30.2"}}')");
  // The script is present but fails, which sets it apart from a tool that has no script at all.
  tools.Add("helm", "echo broken >&2; exit 3");
  tools.Add("limactl", "echo 'limactl version 0.22.0'");
  // PATH is replaced rather than extended, so tools installed elsewhere on the machine are not
  // picked up.
  qmtest::ScopedEnv path("PATH", tools.Dir() + ":/usr/bin:/bin");
  // Windows has to come first. Both passes share one folder of markers, and the darwin pass leaves
  // limactl's marker there, which would break the check that windows does not run it.
  for (const std::string goos : {"windows", "darwin"}) {
    SCOPED_TRACE(goos);
    auto app = makeApp([&](Host& h) { h.GOOS = goos; });
    // The answer starts with "true,", which is five characters; what follows is the JSON.
    const nlohmann::json got = nlohmann::json::parse(SendCall(*app, rec_, "getTools").substr(5));
    // "Docker version 27.1.1, build 6312585" is cut down to the version, without the comma or the
    // build.
    EXPECT_EQ(got["docker"], (nlohmann::json{{"text", "27.1.1"}, {"installed", true}}));
    EXPECT_EQ(got["kubectl"]["text"], "v1.30.2");
    EXPECT_EQ(got["kind"], (nlohmann::json{{"text", "Not installed"}, {"installed", false}}));
    // A tool that cannot tell its version reads the same as a missing one.
    EXPECT_EQ(got["helm"], (nlohmann::json{{"text", "Not installed"}, {"installed", false}}));
    const State s = RuntimeTestPeer::Copy(*app);
    EXPECT_EQ(s.Tools.at("docker"), "27.1.1");
    // The state keeps an empty string where the answer says "Not installed", so the wording is
    // added only for the answer.
    EXPECT_EQ(s.Tools.at("helm"), "");
    // Outside darwin, limactl must be missing from the answer and the state, and must not even be
    // run.
    EXPECT_EQ(got.contains("limactl"), goos == "darwin");
    EXPECT_EQ(s.Tools.contains("limactl"), goos == "darwin");
    EXPECT_EQ(tools.Ran("limactl"), goos == "darwin");
  }
}

}  // namespace
}  // namespace qm::bridge
