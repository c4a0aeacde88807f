// The pure readers of the local runtime card, the tools card, the provider
// notice and the Windows services rows.
#include "desktop/internal/bridge/runtime_status.h"

#include <gtest/gtest.h>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/local_provider.h"
#include "desktop/internal/bridge/tool_catalog.h"
#include "desktop/internal/bridge/windows_services.h"

namespace qm::bridge {
namespace {

// Only Output is set. The tests rely on a default Result being OK, since foldLocalRuntime returns
// its defaults for anything else.
qm::Result okRun(std::string out) {
  qm::Result r;
  r.Output = std::move(out);
  return r;
}

TEST(LocalRuntimeFoldTest, SummaryAndClass) {
  struct Case {
    std::string out;
    std::string summary, cls;
  };
  // The first two rows hold only blank lines, so the default summary and class stay. In the third
  // the summary is the trimmed second line, and the class is judged from that line alone, in any
  // letter case.
  const std::vector<Case> cases = {
      {"", "Not created", "stopped"},
      {"\n  \n\t\n", "Not created", "stopped"},
      {"\n  Running (docker 27)\nExisting: x", "Running (docker 27)", "running"},
      {"Local runtime is READY", "Local runtime is READY", "running"},
      {"Starting the VM", "Starting the VM", "transitive"},
      {"provisioning disk", "provisioning disk", "transitive"},
      {"Create pending", "Create pending", "transitive"},
      {"Stopped", "Stopped", "stopped"},
      // "ready" wins over "starting" on the same line.
      {"starting, almost ready", "starting, almost ready", "running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const localRuntimeFold f = foldLocalRuntime(okRun(c.out));
    EXPECT_EQ(f.summary, c.summary);
    EXPECT_EQ(f.cls, c.cls);
  }
}

// The text holds a running summary, another runtime and a repair, so each default checked here
// shows that a failed read's output is not parsed at all.
TEST(LocalRuntimeFoldTest, FailedReadFindsNothing) {
  qm::Result r = okRun("Running\nExisting: Docker Desktop\nRepair: broken (fix: x)\n");
  r.ExitCode = 1;
  const localRuntimeFold f = foldLocalRuntime(r);
  EXPECT_EQ(f.summary, "Not created");
  EXPECT_EQ(f.cls, "stopped");
  EXPECT_TRUE(f.other.empty());
  EXPECT_TRUE(f.repair.empty());
}

// Both reads carry the same well-formed context line; only the summary differs. That ties the
// missing offer to the class and not to how the line is parsed.
TEST(LocalRuntimeFoldTest, ContextOnlyWhileRunning) {
  const std::string ctx =
      "Context: Docker's current context is \"desk\", so docker commands do not reach this "
      "runtime (fix: qm local-runtime use-docker-context)\n";
  EXPECT_EQ(foldLocalRuntime(okRun("Running\n" + ctx)).context.name, "desk");
  EXPECT_EQ(foldLocalRuntime(okRun("Stopped\n" + ctx)).context, dockerContextOffer{});
}

TEST(LocalRuntimeFindingsTest, OtherRuntimeAndRepairs) {
  // Indented and flush lines are mixed because these readers trim before matching. The second
  // "Existing: " line must lose to the first, the blank repair must vanish, and the last repair,
  // which has no fix, must be kept whole.
  const std::string out =
      "Running\n"
      "  Existing: Docker Desktop (at /var/run/docker.sock)\n"
      "Existing: second one\n"
      "  Repair: credsStore points at a missing helper (fix: qm local-runtime repair-docker)\n"
      "Repair:   (fix: nothing)\n"
      "Repair: plugin folder missing\n";
  EXPECT_EQ(otherDockerRuntime(out), "Docker Desktop");
  EXPECT_EQ(dockerRepairProblems(out),
            (std::vector<std::string>{"credsStore points at a missing helper.",
                                      "plugin folder missing."}));
  EXPECT_EQ(otherDockerRuntime("Running\n"), "");
}

TEST(LocalRuntimeFindingsTest, ContextShapes) {
  struct Case {
    std::string line;
    dockerContextOffer want;
  };
  // In the first row the sentence keeps the escaped quotes as printed while the name is unescaped
  // to a "b". The unterminated name has no quoted prefix to read, so the rest of the line becomes
  // the sentence and the name stays empty.
  const std::vector<Case> cases = {
      {"Context: Docker's current context is \"a \\\"b\\\"\", so docker commands do not reach "
       "this runtime (fix: qm x)",
       {"Docker's current context is \"a \\\"b\\\"\", so docker commands do not reach this "
        "runtime.",
        "a \"b\""}},
      // Named, but without the fix: not the first shape, so no name.
      {"Context: Docker's current context is \"desk\", so docker commands do not reach this "
       "runtime",
       {"Docker's current context is \"desk\", so docker commands do not reach this runtime.", ""}},
      {"Context: DOCKER_HOST overrides the context (fix: unset it)",
       {"DOCKER_HOST overrides the context.", ""}},
      // An empty finding lets the search go on.
      {"Context:  (fix: x)\n  Context: second", {"second.", ""}},
      {"Context: Docker's current context is \"unterminated",
       {"Docker's current context is \"unterminated.", ""}},
      {"no context line", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(dockerContextProblem(c.line), c.want);
  }
}

TEST(LocalRuntimeFindingsTest, SharedFolderReach) {
  struct Case {
    std::string out;
    bool printed;
    std::string sentence;
    std::vector<localruntimeshare::Drive> drives;
  };
  // In the fourth row "none yet" starts with "none", so the search goes on to the next heading. C
  // and D are taken, then "not a drive" is no drive root and ends the list, so E is not reached.
  // In the last two rows the heading still counts as printed, though a digit for a letter or a
  // single space stops the list at its first row.
  const std::vector<Case> cases = {
      {"Running\nShared folders: none\n", false, "", {}},
      {"Shared folders: \n", false, "", {}},
      // Only an untrimmed prefix counts.
      {"  Shared folders: C:\\ only\n", false, "", {}},
      {"Shared folders: none yet\nShared folders: the PC's drives  \n  C:\\  /mnt/c\n"
       "  D:\\  /mnt/d \n  not a drive  x\n  E:\\  /mnt/e\n",
       true,
       "the PC's drives",
       {{"C:\\", "/mnt/c"}, {"D:\\", "/mnt/d"}}},
      {"Shared folders: drives\n  1:\\  /mnt/1\n", true, "drives", {}},
      {"Shared folders: drives\n  C:\\ /one-space\n", true, "drives", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const qm::RuntimeReach r = runtimeReach(c.out);
    EXPECT_EQ(r.Printed, c.printed);
    EXPECT_EQ(r.Sentence, c.sentence);
    EXPECT_EQ(r.Drives, c.drives);
  }
}

TEST(ShortVersionTest, EachToolsAnswer) {
  struct Case {
    std::string key, out, want;
  };
  // Docker's answer is expected to end before the comma, so "27.1.1, build 6312585" gives
  // "27.1.1". Where the usual shape is missing, the expected value is the first line that isn't
  // blank, trimmed: an empty gitVersion gives back the JSON itself, and a kind answer without the
  // word "version" stays whole.
  const std::vector<Case> cases = {
      {"docker", "Docker version 27.1.1, build 6312585\n", "27.1.1"},
      {"docker", "\n\nDocker version 24.0.0\n", "24.0.0"},
      {"docker", ",odd\n", ",odd"},
      {"kubectl", R"({"clientVersion":{"gitVersion":"v1.30.2","major":"1"}})", "v1.30.2"},
      {"kubectl", R"({"clientVersion":{"gitVersion":""}})",
       R"({"clientVersion":{"gitVersion":""}})"},
      {"kubectl", "Client Version: v1.29.0\nKustomize Version: v5\n", "Client Version: v1.29.0"},
      {"kind", "kind version 0.23.0\n", "0.23.0"},
      {"kind", "kind v0.20.0 go1.20.4 darwin/arm64\n", "kind v0.20.0 go1.20.4 darwin/arm64"},
      {"limactl", "limactl version 0.22.0\n", "0.22.0"},
      {"helm", "  v3.15.2+g1a500d5\n", "v3.15.2+g1a500d5"},
      {"helm", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + ": " + c.out);
    EXPECT_EQ(shortVersion(c.key, c.out), c.want);
  }
}

// Sets only the two fields that decide whether a report is listened to. Each case then fills in
// the provider fields it needs.
qm::ProviderStatusReport report(bool running, std::string source) {
  qm::ProviderStatusReport r;
  r.Daemon.Running = running;
  r.Local.Source = std::move(source);
  return r;
}

TEST(LocalProviderFoldTest, Verdicts) {
  {
    SCOPED_TRACE("the tool's own report, or a stopped daemon, says nothing");
    // The daemon runs here, so the source "cli" alone must be enough for "unknown".
    EXPECT_EQ(foldLocalProvider(report(true, "cli")), LocalProviderNotice{.Verdict = "unknown"});
    qm::ProviderStatusReport r = report(false, "daemon");
    // A default provider is listed on purpose: with the daemon stopped it must not turn the
    // verdict into "ok".
    r.Local.Providers = {{.Name = "docker", .Default = true}};
    EXPECT_EQ(foldLocalProvider(r).Verdict, "unknown");
  }
  {
    SCOPED_TRACE("the later default row wins");
    qm::ProviderStatusReport r = report(true, "daemon");
    r.Local.Providers = {
        {.Name = "docker", .Default = true}, {.Name = "vz"}, {.Name = "lima", .Default = true}};
    // Set against the default rows to show that a default provider outweighs this flag: the
    // verdict is still "ok", with "lima" taken over the earlier "docker".
    r.Local.NoProvider = true;
    EXPECT_EQ(foldLocalProvider(r), (LocalProviderNotice{.Verdict = "ok", .Provider = "lima"}));
  }
  {
    SCOPED_TRACE("no provider but a fallback");
    qm::ProviderStatusReport r = report(true, "daemon");
    r.Local.NoProvider = true;
    // The fallback turns what would be "none" into "namedOnly": a warning that names the fallback
    // as Provider and leaves local workstations available.
    r.Local.RuntimeFallback = "docker";
    const LocalProviderNotice n = foldLocalProvider(r);
    EXPECT_EQ(n.Verdict, "namedOnly");
    EXPECT_EQ(n.Title, "New local workstations must name their provider");
    EXPECT_EQ(n.Class, "warn");
    EXPECT_EQ(n.Provider, "docker");
    EXPECT_FALSE(n.LocalUnavailable);
  }
  {
    SCOPED_TRACE("no provider at all");
    qm::ProviderStatusReport r = report(true, "daemon");
    r.Local.NoProvider = true;
    const LocalProviderNotice n = foldLocalProvider(r);
    // Compares the whole notice, so a field set by mistake fails too. CreateBlocked repeats the
    // title.
    EXPECT_EQ(n, (LocalProviderNotice{.Verdict = "none",
                                      .Title = "Local workstations aren't available",
                                      .Text = std::string(kNoLocalProviderText),
                                      .LocalUnavailable = true,
                                      .Class = "error",
                                      .CreateBlocked = "Local workstations aren't available"}));
    // The comparison above uses the same constant on both sides and would pass whatever it said;
    // the length in bytes catches an edit to the text.
    EXPECT_EQ(kNoLocalProviderText.size(), 123u);
  }
  {
    SCOPED_TRACE("providers that must be opted into");
    qm::ProviderStatusReport r = report(true, "daemon");
    // Neither NoProvider nor a default is set, so the opt-in list alone must lead to "namedOnly".
    // No provider is named, because none was chosen.
    r.Local.OptIn = {{.Name = "lima"}};
    const LocalProviderNotice n = foldLocalProvider(r);
    EXPECT_EQ(n.Verdict, "namedOnly");
    EXPECT_FALSE(n.Text.empty());
    EXPECT_TRUE(n.Provider.empty());
  }
  // A daemon report with no providers, flags or opt-ins is not read as "none"; that verdict needs
  // NoProvider.
  EXPECT_EQ(foldLocalProvider(report(true, "daemon")).Verdict, "unknown");
}

TEST(LocalProviderFoldTest, MacReasonAndWindowsDocs) {
  qm::ProviderStatusReport r = report(true, "daemon");
  // The first reason is blank once trimmed, so the text must come from the second row. Removing
  // that row below leaves only the blank reason, and then no text is expected at all.
  r.Local.Providers = {{.Name = "vz", .Reason = "  \n"},
                       {.Name = "vz", .Reason = " needs macOS 14 \n"}};
  EXPECT_EQ(macNoneText(r), "Local workstations can't run on this Mac. needs macOS 14");
  r.Local.Providers.pop_back();
  EXPECT_EQ(macNoneText(r), "");

  // Outer white space goes first, then each trailing slash, so "en//" joins the path with a single
  // slash. A base of slashes alone leaves nothing and must give an empty string, not a bare path.
  EXPECT_EQ(windowsRequirementsURL(" https://docs.example/en// \n"),
            "https://docs.example/en/getting-started/installation-windows/#requirements");
  EXPECT_EQ(windowsRequirementsURL("///"), "");
}

TEST(WindowsServicesFoldTest, RowsByStateAndHCSNote) {
  struct Case {
    std::string vm, hc;
    hcsVerdict verdict;
    std::vector<std::string> want;  // class, label, hint of each row, then note, noteAdvice
  };
  // The one verdict here that yields a note: answered, from a running daemon, with the state
  // "unavailable". Later rows change its source or state to show that the note then disappears.
  const hcsVerdict down{.answered = true,
                        .daemonRunning = true,
                        .source = "daemon",
                        .state = "unavailable",
                        .reason = "HCS refused"};
  // The note and its advice are separate: with the host service "stopped" both are expected, but
  // with it "missing" the note stays and the restart advice is empty. The last row gives an empty
  // and an unrecognized state, and both must read "Unknown" with class "stopped".
  const std::vector<Case> cases = {
      {"missing",
       "missing",
       {},
       {"error", "Not installed", "Repair Quarrymint from Control Panel > Programs and Features.",
        "error", "Not installed", "Turn on the Windows feature Virtual Machine Platform.", "", ""}},
      {"running",
       "stopped",
       down,
       {"running", "Running", "", "stopped", "Not running",
        "Windows starts it when a workstation needs it.", "The daemon can't use HCS: HCS refused",
        "The daemon decides whether to use HCS when it starts. If you have fixed this since, "
        "restart the daemon above."}},
      {"stopped",
       "missing",
       down,
       {"error", "Not running",
        "Quarrymint can't create or start local HCS workstations until it runs. Repair "
        "Quarrymint from Control Panel > Programs and Features.",
        "error", "Not installed", "Turn on the Windows feature Virtual Machine Platform.",
        "The daemon can't use HCS: HCS refused", ""}},
      {"starting",
       "stopping",
       hcsVerdict{down.answered, down.daemonRunning, "cli", "x", "r"},
       {"transitive", "Starting", "", "transitive", "Stopping", "", "", ""}},
      {"",
       "weird",
       hcsVerdict{true, true, "daemon", "available", "r"},
       {"stopped", "Unknown", "Windows did not report this service's state.", "stopped", "Unknown",
        "Windows did not report this service's state.", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vm + "/" + c.hc);
    const std::vector<WindowsService> rows =
        foldWindowsServices(winsvc::States{.VMService = {c.vm}, .HostCompute = {c.hc}}, c.verdict);
    // Must be an ASSERT: the lines below index both rows, and going on with fewer would read past
    // the end.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Name, "Quarrymint VM Service");
    EXPECT_EQ(rows[1].Name, "HCS (Host Compute Service)");
    EXPECT_EQ(
        (std::vector<std::string>{rows[0].Class, rows[0].Label, rows[0].Hint, rows[1].Class,
                                  rows[1].Label, rows[1].Hint, rows[1].Note, rows[1].NoteAdvice}),
        c.want);
    // The flat list has no place for the first row's note, so it is checked here; the HCS note
    // belongs to the second row only.
    EXPECT_TRUE(rows[0].Note.empty());
  }
}

TEST(DiagnosticsNotesTest, IndentedLinesAfterThePath) {
  // Notes are the indented lines right after the path line. The blank one is skipped, "done" ends
  // the run, and so the indented line after it is not a note. The line marked INCOMPLETE is kept
  // whole and gets the "warn" tone.
  const std::string out =
      "collecting\n"
      "diagnostics written to /h/quarrymint-diagnostics.zip\n"
      "  daemon log\n"
      "  \n"
      "  model runner: INCOMPLETE (timed out)\n"
      "done\n"
      "  not a note\n";
  const std::vector<DiagnosticsNote> notes = diagnosticsNotes(out);
  EXPECT_EQ(notes, (std::vector<DiagnosticsNote>{
                       {"daemon log", ""}, {"model runner: INCOMPLETE (timed out)", "warn"}}));
  // Indentation alone isn't enough: without a path line before it, nothing counts as a note.
  EXPECT_TRUE(diagnosticsNotes("no path line\n  x\n").empty());
}

}  // namespace
}  // namespace qm::bridge
