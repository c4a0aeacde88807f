/*
 * Runs the host commands against a fake tool placed in a fake app's bin folder, and in one test
 * against a fake daemon on a socket in a temporary home. Replies are scripted before a call;
 * afterwards the tests compare both the Result and the recorded command lines. Those records pile
 * up within a test, so loops clear them before each case. The parser tests at the end need neither
 * fake and work on Results filled in by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "desktop/internal/qm/default_socket.h"
#include "desktop/internal/qm/devtools.h"
#include "desktop/internal/qm/diagnostics.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/host_commands.h"
#include "desktop/internal/qm/local_enable.h"
#include "desktop/internal/qm/troubleshoot.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/temp_home.h"

namespace qm {
namespace {

using Args = std::vector<std::string>;
using qmtest::Match;

TEST(HostCommandsTest, ArgumentsAndAnswers) {
  testapp::FakeApp app;
  qmtest::FakeTool tool(app.MakeDir("app/bin"));
  const Launcher launcher = app.Launch({"PATH=/usr/bin:/bin"});
  const base::Context ctx;
  // Only nodeinfo needs a scripted answer, as its output is the one read here; the other commands
  // get the fake's default reply.
  tool.On(Match::Prefix({"nodeinfo"}), {.out = R"({"vmPlatform":"restartPending"})"});

  EXPECT_TRUE(SetDefaultSocket(ctx, true, launcher).OK());
  EXPECT_TRUE(SetDefaultSocket(ctx, false, launcher).OK());
  EXPECT_TRUE(RepairDocker(ctx, launcher).OK());
  EXPECT_TRUE(UseDockerContext(ctx, launcher).OK());
  auto [platform, r] = EnableLocalWorkstations(ctx, launcher);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(platform, "restartPending");

  // Comparing the whole list checks the order too, and that no command caused an extra run.
  EXPECT_EQ(tool.InvocationArgs(),
            (std::vector<Args>{{"local-runtime", "default-socket", "enable"},
                               {"local-runtime", "default-socket", "disable"},
                               {"local-runtime", "repair-docker"},
                               {"local-runtime", "use-docker-context"},
                               {"nodeinfo", "enable-local-workstations", "-o", "json"}}));
}

TEST(HostCommandsTest, FailedEnable) {
  testapp::FakeApp app;
  qmtest::FakeTool tool(app.MakeDir("app/bin"));
  const Launcher launcher = app.Launch({"PATH=/usr/bin:/bin"});
  // The output holds a readable platform on purpose: the empty platform expected below then shows
  // that the exit code decides, not the text.
  tool.Default({.out = R"({"vmPlatform":"on"})",
                .err = "node enable-local-workstations: feature not available\n",
                .exit_code = 1});
  auto [none, failed] = EnableLocalWorkstations(base::Context(), launcher);
  EXPECT_FALSE(failed.OK());
  EXPECT_EQ(none, "");
  // The wording drops the "node enable-local-workstations: " prefix and the newline, then gives
  // the rest a capital letter and a full stop.
  EXPECT_EQ(EnableFailure(failed), "Feature not available.");
}

TEST(HostCommandsTest, UnreadableEnableAnswer) {
  testapp::FakeApp app;
  qmtest::FakeTool tool(app.MakeDir("app/bin"));
  // Exit 0 with text that is not JSON still counts as a successful run. A caller must therefore be
  // ready for an OK Result with an empty platform.
  tool.Default({.out = "not json"});
  auto [platform, r] = EnableLocalWorkstations(base::Context(), app.Launch({"PATH=/usr/bin:/bin"}));
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(platform, "");
}

namespace lrs = localruntimeshare;

// Members are built from top to bottom, so app_ must stay above tool_ and launcher_, whose
// initialisers use it. They are destroyed in reverse, which lets app_ outlive both.
class ToolCommandsTest : public ::testing::Test {
 protected:
  qmtest::TempHome home_;
  testapp::FakeApp app_;
  qmtest::FakeTool tool_{app_.MakeDir("app/bin")};
  const Launcher launcher_ = app_.Launch({"PATH=/usr/bin:/bin"});
  const base::Context ctx_;
};

TEST_F(ToolCommandsTest, SingleRuns) {
  EXPECT_TRUE(StartDaemon(ctx_, launcher_).OK());
  EXPECT_TRUE(StopDaemon(ctx_, launcher_).OK());
  EXPECT_TRUE(RestartDaemon(ctx_, launcher_).OK());
  EXPECT_TRUE(DeleteLocalRuntime(ctx_, launcher_).OK());
  EXPECT_TRUE(LocalRuntimeStatus(ctx_, launcher_).OK());
  EXPECT_TRUE(InstallSSHConfig(ctx_, launcher_).OK());
  EXPECT_TRUE(UninstallSSHConfig(ctx_, launcher_).OK());
  EXPECT_TRUE(Upgrade(ctx_, launcher_).OK());
  EXPECT_TRUE(CheckClientVersion(ctx_, launcher_).OK());
  // One line for each call above, in the same order; a command that ran twice or not at all would
  // shift the list.
  EXPECT_EQ(tool_.InvocationArgs(), (std::vector<Args>{{"daemon", "start"},
                                                       {"daemon", "stop"},
                                                       {"daemon", "restart"},
                                                       {"local-runtime", "delete"},
                                                       {"local-runtime", "status"},
                                                       {"ssh-config", "install"},
                                                       {"ssh-config", "uninstall"},
                                                       {"upgrade"},
                                                       {"version", "--check"}}));

  // Both streams carry text, so "boom" shows that Reason prefers the error stream, without its
  // newline, to the last output line. The exit code 3 must come through unchanged.
  tool_.Default({.out = "downloading\ninstalled 1.5.0\n", .err = "boom\n", .exit_code = 3});
  const Result failed = StartDaemon(ctx_, launcher_);
  EXPECT_EQ(failed.ExitCode, 3);
  EXPECT_EQ(failed.Reason(), "boom");
}

TEST_F(ToolCommandsTest, CreateLocalRuntimeWithShares) {
  struct Case {
    std::string name;
    std::optional<lrs::Choice> shares;
    Args args;
  };
  // The rows trace the normalising. "volumes" and "users" come out as "users,volumes", so the
  // order given does not matter. A default Choice means "all", while an empty name list means
  // "none". In the last row /Users is itself the standard folder "users", so it becomes a name in
  // the list and only /a is left as a --volume, with "ro" because its flag is false.
  const Case cases[] = {
      {"no choice", std::nullopt, {"local-runtime", "create"}},
      {"all, nothing added",
       lrs::Choice{},
       {"local-runtime", "create", "--standard-volumes", "all", "--no-volumes"}},
      {"two volumes and a folder",
       lrs::Choice{.Standard = {.Names = {"volumes", "users"}}, .Added = {{"/w", "/src", true}}},
       {"local-runtime", "create", "--standard-volumes", "users,volumes", "--volume",
        "/w:/src:rw"}},
      {"nothing at all",
       lrs::Choice{.Standard = {.Names = {}}},
       {"local-runtime", "create", "--standard-volumes", "none", "--no-volumes"}},
      {"a standard volume added by hand is normalised",
       lrs::Choice{.Standard = {.Names = {}},
                   .Added = {{"/Users", "/Users", true}, {"/a", "/a", false}}},
       {"local-runtime", "create", "--standard-volumes", "users", "--volume", "/a:/a:ro"}},
  };
  for (const Case& c : cases) {
    // Without this the runs of earlier cases would still be recorded, and the comparison with a
    // single run would fail from the second case on.
    tool_.ClearInvocations();
    EXPECT_TRUE(CreateLocalRuntime(ctx_, c.shares, launcher_).OK()) << c.name;
    EXPECT_EQ(tool_.InvocationArgs(), std::vector<Args>{c.args}) << c.name;
  }
}

TEST_F(ToolCommandsTest, CreateLocalRuntimeRefusesUnsafeFolders) {
  // Each row breaks the path rule in its own way: a ":" in the host path, a ":" in the guest path,
  // a leading "-", a relative path, a newline, an empty guest path. The second would otherwise be
  // sent as "/a:/b:rw:ro", where "rw" takes the place of the mode.
  const lrs::Folder bad[] = {
      {"/a:/b", "/a", true},    {"/a", "/b:rw", false}, {"-v", "/a", true},
      {"relative", "/a", true}, {"/a\nb", "/a", true},  {"/a", "", true},
  };
  for (const lrs::Folder& f : bad) {
    const Result r = CreateLocalRuntime(ctx_, lrs::Choice{.Added = {f}}, launcher_);
    EXPECT_FALSE(r.OK()) << f.Spec();
    EXPECT_TRUE(r.Reason().starts_with("Quarrymint can't share the folder ")) << r.Reason();
  }
  // The sentence quotes the path at fault, not the whole folder; here the host path, which is
  // checked before the guest path.
  EXPECT_EQ(CreateLocalRuntime(ctx_, lrs::Choice{.Added = {bad[0]}}, launcher_).Reason(),
            R"(Quarrymint can't share the folder "/a:/b": a shared folder needs a full path )"
            R"(without ":" or control characters.)");
  // Seven calls were refused by now, and none may have reached the tool.
  EXPECT_TRUE(tool_.InvocationArgs().empty());
}

TEST_F(ToolCommandsTest, Diagnostics) {
  const std::string dest = home_.Join("quarrymint-diagnostics.zip");
  const Args args{"troubleshoot", "--all", "--diagnostics=" + dest};
  struct Case {
    std::string name;
    qmtest::Reply reply;
    std::string path;
  };
  // A silent success falls back to the path that was asked for, while a printed path wins over it
  // and loses its " (3 MB)". Exit 1 still yields the path, since a file with parts missing was
  // written. Exit 2 yields none, although the output names one.
  const Case cases[] = {
      {"exit 0, silent", {}, dest},
      {"exit 0, printed", {.out = "diagnostics written to /x/q.zip (3 MB)\n"}, "/x/q.zip"},
      {"exit 1, parts missing",
       {.out = "diagnostics written to /x/q.zip\n  daemon: INCOMPLETE\n", .exit_code = 1},
       "/x/q.zip"},
      {"exit 2", {.out = "diagnostics written to /x/q.zip\n", .exit_code = 2}, ""},
  };
  for (const Case& c : cases) {
    tool_.ClearInvocations();
    tool_.Default(c.reply);
    auto [path, r] = GenerateDiagnostics(ctx_, launcher_);
    EXPECT_EQ(path, c.path) << c.name;
    EXPECT_EQ(tool_.InvocationArgs(), std::vector<Args>{args}) << c.name;
  }

  // The reply would take 60 s and the context ends after 1 s, so the run is cut off. That shows as
  // Err being set and no path, not even the fallback one.
  tool_.Default({.delay = std::chrono::seconds(60), .out = "diagnostics written to /x/q.zip\n"});
  auto [ctx, cancel] = base::WithTimeout(ctx_, std::chrono::seconds(1));
  auto [path, r] = GenerateDiagnostics(ctx, launcher_);
  // Called only after the run; any earlier it would end the context before the deadline could.
  cancel();
  EXPECT_EQ(path, "");
  EXPECT_TRUE(r.Err.has_value());
}

TEST_F(ToolCommandsTest, DevtoolsAndTroubleshoot) {
  {
    // A second app with its own tool keeps the failing reply, and its recorded run, away from
    // tool_, whose runs are counted at the end. The output is a good catalogue, so only exit code
    // 1 can make the read fail.
    testapp::FakeApp failing;
    qmtest::FakeTool broken(failing.MakeDir("app/bin"));
    broken.Default({.out = R"({"devtools":[{"name":"go"}]})", .exit_code = 1});
    EXPECT_FALSE(Devtools(ctx_, failing.Launch({})).OK);
  }
  // The unknown key "x" must be ignored, and the entry with an empty name must be left out of the
  // catalogue.
  tool_.On(
      Match::Exact({"workstation", "devtools", "-o", "json"}),
      {.out =
           R"({"devtools":[{"name":"go","description":"Go","group":"langs","x":1},{"name":""}]})"});
  DevtoolCatalogue catalogue = Devtools(ctx_, launcher_);
  EXPECT_TRUE(catalogue.OK);
  EXPECT_EQ(catalogue.Tools, (std::vector<api::Devtool>{{"go", "Go", "langs"}}));

  tool_.On(
      Match::Prefix({"workstation", "troubleshoot"}),
      {.out = R"({"CurrentState":[{"Kind":"k","Target":"t","Status":"failed"}],"History":[]})"});
  const TroubleshootReply reply = WorkstationTroubleshoot(ctx_, "ns", "-rm", "u-1", launcher_);
  EXPECT_EQ(reply.Error, "");
  ASSERT_EQ(reply.Steps.size(), 1u);
  // The name "-rm" comes after "--", so the tool cannot take it for an option. Only the last run
  // is compared because the catalogue read was recorded before it.
  EXPECT_EQ(tool_.InvocationArgs().back(),
            (Args{"workstation", "troubleshoot", "--namespace=ns", "--workstation-uid=u-1",
                  "--json", "--failed", "--", "-rm"}));
  EXPECT_EQ(WorkstationTroubleshoot(ctx_, "ns", "", "u-1", launcher_).Error,
            "Choose a workstation before reading its report.");
  // The two are the catalogue and the first report: the empty name was refused without a run.
  EXPECT_EQ(tool_.InvocationArgs().size(), 2u);
}

TEST_F(ToolCommandsTest, ProviderStatusFromTheDaemonFirst) {
  auto started = qmtest::FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  (*started)->Serve(
      qmtest::Route::Exact("GET", "/apis/" + api::CoreGroupVersion() + "/nodeinfos/self"),
      qmtest::Response::Status(404, "NotFound", "no nodeinfo"));
  // The tool is made to say the opposite of the daemon, so the Running flag tells which of the two
  // was read.
  tool_.On(Match::Exact({"status", "-o", "json"}), {.out = R"({"daemon":{"running":false}})"});

  auto [report, r] = ProviderStatus(ctx_, launcher_);
  // A missing nodeinfo does not count as the daemon failing: the answer is still taken from it,
  // and the tool stays unused.
  EXPECT_TRUE(r.ViaAPI);
  EXPECT_TRUE(report.Daemon.Running);
  EXPECT_EQ(report.Local.Source, "device");
  EXPECT_TRUE(tool_.InvocationArgs().empty());

  // Destroying the fake daemon leaves nobody answering on the socket, so the same call now has to
  // fall through to the tool. One recorded run is expected, as the first call made none.
  started->reset();
  auto [fromTool, toolRun] = ProviderStatus(ctx_, launcher_);
  EXPECT_FALSE(toolRun.ViaAPI);
  EXPECT_FALSE(fromTool.Daemon.Running);
  EXPECT_EQ(tool_.InvocationArgs(), (std::vector<Args>{{"status", "-o", "json"}}));
}

TEST(ParseProviderStatusTest, Lenient) {
  const auto output = [](std::string out, int code = 0) {
    Result r;
    r.Output = std::move(out);
    r.ExitCode = code;
    return r;
  };
  const std::string whole =
      R"({"daemon":{"running":true,"pid":42,"version":"1.2","extra":1},"local":{"source":"daemon",)"
      R"("providers":[{"name":"vz","state":"available","default":true,"namedOnly":false,"reason":""}],)"
      R"("noProvider":false,"vmPlatform":"on","optIn":[{"name":"lima","onBecause":"setting"}],)"
      R"("optInOff":["qemu"],"runtimeFallback":"lima"}})";
  const ProviderStatusReport report = ParseProviderStatus(output(whole));
  // The unknown key "extra" next to these fields does not disturb the decode.
  EXPECT_EQ(report.Daemon, (Daemon{.Running = true, .Pid = 42, .Version = "1.2"}));
  EXPECT_EQ(report.Local.Providers,
            (std::vector<ProviderStatusRow>{{"vz", "available", true, false, ""}}));
  EXPECT_EQ(report.Local.OptIn.at(0).OnBecause, "setting");
  EXPECT_EQ(report.Local.OptInOff, std::vector<std::string>{"qemu"});
  EXPECT_EQ(report.Local.VMPlatform, "on");
  EXPECT_EQ(report.Local.RuntimeFallback, "lima");

  // The same document as above, but exit code 1 discards all of it. Text that does not parse, as
  // on the next line, ends in the same empty report.
  EXPECT_EQ(ParseProviderStatus(output(whole, 1)), ProviderStatusReport{});
  EXPECT_EQ(ParseProviderStatus(output("{")), ProviderStatusReport{});
  // A field of the wrong type ends the read there; what came before stays.
  const ProviderStatusReport partial =
      ParseProviderStatus(output(R"({"daemon":{"running":true,"pid":"x"}})"));
  EXPECT_TRUE(partial.Daemon.Running);
  EXPECT_EQ(partial.Daemon.Pid, 0);
}

}  // namespace
}  // namespace qm
