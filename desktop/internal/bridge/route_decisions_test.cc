// The derived cards of the written state, over fixture states.
#include "desktop/internal/bridge/route_decisions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json/record.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {
namespace {

using ::testing::HasSubstr;

// Busy is an optional map, so it must hold a value before it is dereferenced. An existing map is
// kept, and marks add up over several calls.
void markBusy(State& s, const std::string& key) {
  if (!s.Busy) s.Busy.emplace();
  (*s.Busy)[key] = true;
}

// One fixture state and the derived text it must give.
struct TextCase {
  std::string name;
  // Edits a default State, so a case names only the keys its rule reads and leans on the defaults
  // for the rest.
  std::function<void(State&)> given;
  // Picks the text to compare out of the derived state; it may join several fields into one
  // string.
  std::function<std::string(const State&)> read;
  std::string want;
};

// Runs each case through the whole of withRouteDecisions rather than a single fold, so the wiring
// of state keys to fold arguments is tested as well.
void runTextCases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so busy marks and records from one case cannot reach the next.
    State s;
    c.given(s);
    // withRouteDecisions takes its State by value, so s itself stays as the case set it.
    EXPECT_EQ(c.read(withRouteDecisions(s)), c.want);
  }
}

TEST(RouteDecisionsTest, SSHCardSentence) {
  auto detail = [](const State& s) { return s.SSHConfig.Detail; };
  runTextCases({
      {"unreadable wins over everything",
       [](State& s) {
         // The fields contradict one another on purpose: Known false must win although the other
         // two would each pick a different sentence.
         s.SSHConfig.Known = false;
         s.SSHConfig.Installed = true;
         s.SSHConfig.State = "misplaced";
       },
       detail, "We couldn't read your ssh config, so nothing has been changed."},
      {"installed",
       [](State& s) {
         s.SSHConfig.Known = true;
         s.SSHConfig.Installed = true;
         // "misplaced" is set here too, which shows that Installed is asked first.
         s.SSHConfig.State = "misplaced";
       },
       detail, "Installed. ssh, scp, git and VS Code Remote-SSH reach your boxes by name."},
      {"misplaced",
       [](State& s) {
         // Installed is left at its default; were it true, the "misplaced" branch would not be
         // reached.
         s.SSHConfig.Known = true;
         s.SSHConfig.State = "misplaced";
       },
       detail,
       "The include is below other directives, so another Host rule can win. Re-apply to fix "
       "it."},
      {"not installed",
       [](State& s) {
         s.SSHConfig.Known = true;
         // No rule compares with this word: any state other than "misplaced" gives the same
         // sentence.
         s.SSHConfig.State = "not-installed";
       },
       detail, "Adds one Include line to your ssh config."},
  });
}

// The whole text is compared, so key order and left-out keys count too: a field added to or moved
// within JSONFields changes what these cases expect.
TEST(RouteDecisionsTest, CardsWrittenAsJSON) {
  runTextCases({
      {"login item unavailable", [](State& s) { s.AutoStart = -1; },
       [](const State& s) { return s.LaunchAtLogin.Text; },
       R"({"on":false,"canChange":false,"description":"Only available once Quarrymint is installed as an app."})"},
      {"login item off", [](State& s) { s.AutoStart = 0; },
       [](const State& s) { return s.LaunchAtLogin.Text; },
       R"({"on":false,"canChange":true,"description":"Start Quarrymint automatically when you sign in."})"},
      {"login item on", [](State& s) { s.AutoStart = 1; },
       [](const State& s) { return s.LaunchAtLogin.Text; },
       R"({"on":true,"canChange":true,"description":"Start Quarrymint automatically when you sign in."})"},
      {"daemon down",
       [](State& s) {
         // A pid and version are given although the daemon is down, to show that neither gets into
         // the sentence.
         s.Daemon = {false, 42, "1.2"};
       },
       [](const State& s) { return s.DaemonCard.Text; },
       R"({"label":"Not running","class":"warn","sentence":"Quarrymint needs the daemon running to reconcile and manage your workstations."})"},
      {"daemon without version",
       [](State& s) {
         // Without a version the separator dot must go as well, leaving just "pid 42".
         s.Daemon = {true, 42, ""};
       },
       [](const State& s) { return s.DaemonCard.Text; },
       R"({"label":"Running","class":"running","sentence":"pid 42"})"},
      {"daemon with version",
       [](State& s) {
         s.Daemon = {true, 42, "1.2"};
       },
       [](const State& s) { return s.DaemonCard.Text; },
       "{\"label\":\"Running\",\"class\":\"running\",\"sentence\":\"pid 42 \u00b7 1.2\"}"},
      {"daemon last seen running, status unread since",
       [](State& s) {
         // The fourth value marks the status as unread, which sends the same pid and version
         // through FoldUnreadDaemonCard instead of FoldDaemonCard.
         s.Daemon = {true, 42, "1.2", true};
       },
       [](const State& s) { return s.DaemonCard.Text; },
       "{\"label\":\"Unknown\",\"class\":\"warn\",\"sentence\":\"Quarrymint couldn't read "
       "the daemon's status; it last reported pid 42 \u00b7 1.2.\"}"},
      {"daemon last seen down, status unread since",
       [](State& s) {
         // With no live daemon on record there is no pid to repeat, so the sentence ends after its
         // first clause.
         s.Daemon = {false, 0, "", true};
       },
       [](const State& s) { return s.DaemonCard.Text; },
       R"({"label":"Unknown","class":"warn","sentence":"Quarrymint couldn't read the daemon's status."})"},
      {"setup check before loading",
       [](State& s) {
         // Loaded stays false, so this live daemon still shows as "Checking", while the sign-in
         // below already counts for the cloud row.
         s.Daemon.Alive = true;
         s.LoggedIn = true;
       },
       [](const State& s) { return s.SetupCheck.Text; },
       R"({"daemon":{"label":"Checking","class":"checking","sentence":""},"local":{"label":"Checking","class":"checking","sentence":""},"cloud":{"label":"Signed in","class":"running","sentence":"Your team's cloud is ready to use."}})"},
      {"setup check, daemon starting, local unavailable",
       [](State& s) {
         s.Loaded = true;
         // Busy with Alive left false is the one combination that reads "Starting".
         markBusy(s, "daemon");
         s.LocalProvider.Verdict = "none";
       },
       [](const State& s) { return s.SetupCheck.Text; },
       "{\"daemon\":{\"label\":\"Starting\",\"class\":\"checking\",\"sentence\":\"Builds your "
       "workstations. It is starting.\"},\"local\":{\"label\":\"Unavailable\",\"class\":\"error\","
       "\"sentence\":\"Local workstations can\u2019t run on this computer yet. Cloud workstations "
       "still work.\"},\"cloud\":{\"label\":\"After sign-in\",\"class\":\"stopped\",\"sentence\":"
       "\"Available once you sign in.\"}}"},
  });
}

// Calls the fold directly with loaded true and loggedIn false, so only the daemon and local rows
// vary.
TEST(RouteDecisionsTest, SetupCheckRows) {
  struct Case {
    std::string name;
    bool alive;
    bool busy;
    std::string verdict;
    std::string daemonLabel;
    std::string localLabel;
  };
  // The first row sets alive and busy together to show which one wins. The last two show that an
  // empty verdict and an unknown word such as "maybe" end in the same local label.
  const std::vector<Case> cases = {
      {"alive even while busy", true, true, "ok", "Running", "Available"},
      {"down", false, false, "namedOnly", "Not running", "Limited"},
      {"unknown verdict", false, false, "", "Not running", "Not checked yet"},
      {"other verdict", true, false, "maybe", "Running", "Not checked yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetupCheck check = FoldSetupCheck(true, c.alive, c.busy, c.verdict, false);
    EXPECT_EQ(check.Daemon.Label, c.daemonLabel);
    EXPECT_EQ(check.Local.Label, c.localLabel);
  }
}

// Both values are plain strings in the state, not encoded records, so the cases read them without
// JSON around them.
TEST(RouteDecisionsTest, DiagnosticsButtonAndRuntimeDefault) {
  runTextCases({
      {"idle", [](State&) {}, [](const State& s) { return s.DiagButton; }, "Generate bundle"},
      {"collecting", [](State& s) { markBusy(s, "diagnostics"); },
       [](const State& s) { return s.DiagButton; }, "Collecting\u2026"},
      {"no runtime", [](State&) {}, [](const State& s) { return s.RuntimeDefault; }, "off"},
      {"runtime", [](State& s) { s.LocalRuntime.emplace(); },
       [](const State& s) { return s.RuntimeDefault; }, "on"},
      {"runtime beside another Docker",
       [](State& s) {
         // The default needs a local runtime and no other Docker runtime. This case has both
         // runtimes, so it turns from "on" to "off".
         s.LocalRuntime.emplace();
         s.OtherDockerRuntime = "colima";
       },
       [](const State& s) { return s.RuntimeDefault; }, "off"},
  });
}

TEST(RouteDecisionsTest, ErrorBanner) {
  // Folds the optional banner into one string, with "none" for no banner, so that its absence can
  // be compared like any other text.
  auto banner = [](const State& s) {
    return s.ErrorBanner ? s.ErrorBanner->Title + " | " + s.ErrorBanner->Text : "none";
  };
  runTextCases({
      {"no error", [](State& s) { s.ErrorTitle = "Title"; }, banner, "none"},
      {"error without title", [](State& s) { s.Error = "list failed"; }, banner,
       "Something went wrong | list failed"},
      {"error with title",
       [](State& s) {
         // With a title given, the banner shows it in place of "Something went wrong"; the text is
         // the error either way.
         s.Error = "list failed";
         s.ErrorTitle = "Couldn't read workstations";
       },
       banner, "Couldn't read workstations | list failed"},
      {"a control plane asks for a new sign-in",
       [](State& s) {
         s.Error = "list failed";
         // One entry is enough to silence the banner: the decision asks only whether Reauth is
         // empty, not what the record says.
         s.Reauth.push_back(RawJSON{R"({"name":"acme"})"});
       },
       banner, "none"},
  });
}

TEST(RouteDecisionsTest, AttentionMarksAndUpdateNotice) {
  // Reads as account/about/URL counts, a space, then the attention text. With nothing to report
  // the space remains, hence "0/0/0 " in the first case.
  auto account = [](const State& s) {
    return std::to_string(s.Account.AccountCount) + "/" + std::to_string(s.Account.AboutCount) +
           "/" + std::to_string(s.Account.URLCount) + " " + s.Account.Attention;
  };
  // An offer that can be installed, shared by several cases. The title is not read by the
  // decisions and must come out as it went in.
  const RawJSON install{R"({"available":true,"title":"Update available","action":"install"})"};
  runTextCases({
      {"nothing", [](State&) {}, account, "0/0/0 "},
      {"everything",
       [&](State& s) {
         // Only the number of these records matters here, so two empty objects make the account
         // count 2. The offered update and the single queued row give the two ones of "2/1/1".
         s.SessionEnding = {RawJSON{"{}"}, RawJSON{"{}"}};
         s.ClientUpdate = install;
         s.URLOpens.Queue = {urlopens::Row{}};
       },
       account, "2/1/1 Sign in again, Update available, 1 URL waiting for an answer"},
      {"install note", [&](State& s) { s.ClientUpdate = install; },
       [](const State& s) { return s.ClientUpdate.Text; },
       R"({"available":true,"title":"Update available","action":"install","note":"Quarrymint downloads the installer and runs it. Your computer asks for administrator permission, and if you cancel, nothing changes."})"},
      {"install note while upgrading",
       [&](State& s) {
         s.ClientUpdate = install;
         // The "upgrade" mark changes the words of the note only; the key is written in both
         // cases, after those the record already had.
         markBusy(s, "upgrade");
       },
       [](const State& s) { return s.ClientUpdate.Text; },
       R"({"available":true,"title":"Update available","action":"install","note":"Downloading and checking the installer, then waiting for it to close."})"},
      {"a link notice keeps its note",
       [](State& s) {
         // The note is rewritten only for the action "install", so a "link" record goes out
         // unchanged, its own note included.
         s.ClientUpdate = RawJSON{R"({"available":true,"action":"link","note":"kept"})"};
       },
       [](const State& s) { return s.ClientUpdate.Text; },
       R"({"available":true,"action":"link","note":"kept"})"},
      {"check line hidden while an update is offered",
       [&](State& s) {
         s.ClientUpdate = install;
         // An up-to-date line would contradict the offer beside it, so it must come out empty.
         s.UpdateCheck = "You're up to date.";
       },
       [](const State& s) { return s.UpdateCheck; }, ""},
      {"check line kept without an offer",
       [](State& s) {
         // This record opens as an object but its available is false, so the check line stays.
         s.ClientUpdate = RawJSON{R"({"available":false})"};
         s.UpdateCheck = "You're up to date.";
       },
       [](const State& s) { return s.UpdateCheck; }, "You're up to date."},
      {"a broken notice goes out as it came", [](State& s) { s.ClientUpdate = RawJSON{"[1,2]"}; },
       [](const State& s) { return s.ClientUpdate.Text; }, "[1,2]"},
  });
}

TEST(RouteDecisionsTest, DockerSocketDescription) {
  // Carries both candidate sentences. The decision copies one of them into a new description key
  // and leaves hint and waiting in place, so both still show in the expected text.
  const RawJSON card{
      R"({"on":true,"hint":"Docker tools use this socket.","waiting":"Switching…"})"};
  auto description = [](const State& s) { return s.DefaultSocket.Text; };
  runTextCases({
      {"absent stays absent", [](State&) {}, description, ""},
      {"idle shows the hint", [&](State& s) { s.DefaultSocket = card; }, description,
       R"({"on":true,"hint":"Docker tools use this socket.","waiting":"Switching…","description":"Docker tools use this socket."})"},
      {"busy shows the wait",
       [&](State& s) {
         s.DefaultSocket = card;
         // The mark is looked up under "defaultSocket" exactly; it picks waiting over hint.
         markBusy(s, "defaultSocket");
       },
       description,
       R"({"on":true,"hint":"Docker tools use this socket.","waiting":"Switching…","description":"Switching…"})"},
  });
}

// "pending" and "odd" are not known to the fold: their label is the status itself and their class
// is "stopped".
TEST(RouteDecisionsTest, OnboardingStepWords) {
  struct Case {
    std::string status;
    std::string label;
    std::string cls;
  };
  const std::vector<Case> cases = {
      {"done", "done", "running"},
      {"failed", "failed", "error"},
      {"running", "working\u2026", "transitive"},
      {"pending", "pending", "stopped"},
      {"odd", "odd", "stopped"},
  };
  State s;
  // All steps share the key "k", which no setup item and no sign-in rule looks for, so only the
  // label and class are under test.
  for (const Case& c : cases) s.Onboarding.push_back({.Key = "k", .Status = c.status});
  const State out = withRouteDecisions(s);
  // Asserted rather than expected, because the loop below indexes out.Onboarding by the size of
  // cases.
  ASSERT_EQ(out.Onboarding.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].status);
    EXPECT_EQ(out.Onboarding[i].StateLabel, cases[i].label);
    EXPECT_EQ(out.Onboarding[i].Class, cases[i].cls);
  }
}

TEST(RouteDecisionsTest, SignInSheet) {
  // Reads as dismiss label|reopen|steps|failure, with "-" for a false flag, so one string checks
  // four fields at once.
  auto sheet = [](const State& s) {
    const Login& l = s.Login;
    return l.DismissLabel + "|" + (l.CanReopen ? "reopen" : "-") + "|" +
           (l.CodeInSteps ? "steps" : "-") + "|" + l.Failure;
  };
  runTextCases({
      {"waiting for the browser",
       [](State& s) {
         s.Login.Active = true;
         // An address to open and a sign-in that is not done make the sheet reopenable. No login
         // step is running, so the code is not shown in the steps.
         s.Login.VerifyURL = "https://acme.example/verify";
       },
       sheet, "Cancel|reopen|-|"},
      {"code shown in the steps",
       [](State& s) {
         s.Login.Active = true;
         // The code moves into the steps only when a "login" step is running and the sign-in is
         // active; the next case drops Active and loses the mark. Without a VerifyURL there is
         // nothing to reopen.
         s.Onboarding = {{.Key = "login", .Status = "running"}};
       },
       sheet, "Cancel|-|steps|"},
      {"login step runs but no sign-in is active",
       [](State& s) { s.Onboarding = {{.Key = "login", .Status = "running"}}; }, sheet,
       "Cancel|-|-|"},
      {"failed without a reason",
       [](State& s) {
         // Done with OK left false means failure. The address is set to show that a finished
         // sign-in can't be reopened, and the empty error becomes "Sign-in failed".
         s.Login.Done = true;
         s.Login.VerifyURL = "https://acme.example/verify";
       },
       sheet, "Close|-|-|Sign-in failed"},
      {"failed with a reason",
       [](State& s) {
         s.Login.Done = true;
         s.Login.Error = "the code expired";
       },
       sheet, "Close|-|-|the code expired"},
      {"succeeded keeps the failure as it was",
       [](State& s) {
         s.Login.Done = true;
         s.Login.OK = true;
         // Failure is written only when a sign-in is done and not OK, so after a success the
         // earlier text passes through.
         s.Login.Failure = "earlier";
       },
       sheet, "Close|-|-|earlier"},
  });
}

TEST(RouteDecisionsTest, SetupItems) {
  struct Case {
    std::string name;
    std::function<void(State&)> given;
    // The full JSON to expect, or empty for the case that checks only the start of the local item.
    std::string want;
  };
  const std::vector<Case> cases = {
      {"fresh computer", [](State&) {},
       R"({"daemon":{"state":"failed","line":"The daemon is not running"},)"
       R"("keep":{"state":"done","code":"docker","line":"is left as it was","sub":"Switch any time from Local runtime"},)"
       R"("local":{"state":"skipped","code":"docker","line":"is left as it was","sub":"Switch any time from Local runtime","failedTitle":"The container runtime couldn't be created","retryLabel":"Open Local runtime"},)"
       R"("sshconfig":{"state":"skipped","code":"ssh","line":"is left as it was","failedTitle":"ssh couldn't be set up for workstations","retryLabel":"Try again"},)"
       R"("autostart":{"state":"skipped","line":"Quarrymint starts when you open it","failedTitle":"Quarrymint couldn't set itself to launch at login","retryLabel":"Try again"}})"},
      {"setup under way and partly failed",
       [](State& s) {
         s.Daemon.Alive = true;
         // Any name containing "desktop", whatever its case, is reported as "Docker Desktop", so
         // the version must not appear in the expected line.
         s.OtherDockerRuntime = "Docker Desktop 4.30";
         // Covers three outcomes at once: a failure without a reason gets the stock sentence, one
         // with a reason shows it as sub, and the status "running" becomes the class "transitive"
         // and so the state "busy".
         s.Onboarding = {
             {.Key = "local", .Status = "failed", .Detail = ""},
             {.Key = "sshconfig", .Status = "failed", .Detail = "permission denied"},
             {.Key = "autostart", .Status = "running"},
         };
       },
       R"({"daemon":{"state":"done","line":"The daemon is running"},)"
       R"("keep":{"state":"done","code":"docker","line":"still uses Docker Desktop","sub":"Switch any time from Local runtime"},)"
       R"("otherRuntimeName":"Docker Desktop",)"
       R"("local":{"state":"failed","line":"The container runtime could not be created","sub":"The runtime could not be created.","failedTitle":"The container runtime couldn't be created","retryLabel":"Open Local runtime"},)"
       R"("sshconfig":{"state":"failed","code":"ssh","line":"is not set up for workstations yet","sub":"permission denied","failedTitle":"ssh couldn't be set up for workstations","retryLabel":"Try again"},)"
       R"("autostart":{"state":"busy","line":"Quarrymint launches at login","failedTitle":"Quarrymint couldn't set itself to launch at login","retryLabel":"Try again"}})"},
      {"everything in place",
       [](State& s) {
         s.Daemon.Alive = true;
         s.LocalRuntime.emplace();
         s.SSHConfig.Installed = true;
         // launch.On, folded from this 1, is what counts as in place for the autostart item; no
         // onboarding step is needed.
         s.AutoStart = 1;
         s.OtherDockerRuntime = "colima";
         // A failure left over from earlier: the runtime set above is in place, so the local item
         // reads done and "old failure" shows nowhere.
         s.Onboarding = {{.Key = "local", .Status = "failed", .Detail = "old failure"}};
       },
       R"({"daemon":{"state":"done","line":"The daemon is running"},)"
       R"("keep":{"state":"done","code":"docker","line":"still uses colima","sub":"Switch any time from Local runtime"},)"
       R"("otherRuntimeName":"colima",)"
       R"("local":{"state":"done","code":"docker","line":"uses Quarrymint's runtime","sub":"Switch any time from Local runtime","failedTitle":"The container runtime couldn't be created","retryLabel":"Open Local runtime"},)"
       R"("sshconfig":{"state":"done","code":"ssh","line":"reaches workstations by name","failedTitle":"ssh couldn't be set up for workstations","retryLabel":"Try again"},)"
       R"("autostart":{"state":"done","line":"Quarrymint launches at login","failedTitle":"Quarrymint couldn't set itself to launch at login","retryLabel":"Try again"}})"},
      {"runtime being created",
       [](State& s) {
         s.LocalRuntime.emplace();
         markBusy(s, "localRuntime");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    c.given(s);
    const State out = withRouteDecisions(s);
    if (c.want.empty()) {
      // Busy wins over a runtime already in place.
      EXPECT_THAT(out.SetupItems.Text,
                  HasSubstr(R"("local":{"state":"busy","line":"Creating the container runtime",)"));
    } else {
      EXPECT_EQ(out.SetupItems.Text, c.want);
    }
  }
}

// Checks through a real App that the decisions work on the copy written for the page: getState
// must carry the derived text while the App's own state stays free of it.
TEST(RouteDecisionsTest, TheAppsOwnStateKeepsNoDerivedText) {
  // The directory and the variable are declared before the app, so the variable is set when New
  // runs, and both outlive the app, as locals are destroyed in reverse order.
  qmtest::TempDir home;
  qmtest::ScopedEnv homeEnv("QUARRYMINT_HOME", home.Path());
  HostRecorder rec;
  std::unique_ptr<App> app = New(rec.MakeHost());
  // Each key set here feeds a different decision: the banner, the step words, and the about count
  // with the install note.
  DispatchTestPeer::EditState(*app, [](State& s) {
    s.Error = "list failed";
    s.Onboarding = {{.Key = "login", .Status = "running"}};
    s.ClientUpdate = RawJSON{R"({"available":true,"action":"install"})"};
  });
  const std::string doc = SendCall(*app, rec, "getState");
  EXPECT_THAT(doc,
              HasSubstr(R"("errorBanner":{"title":"Something went wrong","text":"list failed"})"));
  EXPECT_THAT(doc, HasSubstr("\"stateLabel\":\"working\u2026\""));
  EXPECT_THAT(doc, HasSubstr(R"("accountCount":0,"accountLabel":"Sign in again","aboutCount":1)"));

  // Taken after the reply, so anything the encoding had written back into the App's state would
  // show up here.
  const State own = DispatchTestPeer::CopyState(*app);
  EXPECT_FALSE(own.ErrorBanner.has_value());
  EXPECT_EQ(own.Onboarding[0].StateLabel, "");
  EXPECT_EQ(own.SSHConfig.Detail, "");
  EXPECT_EQ(own.Account.AboutCount, 0);
  // The page's copy of this record gains a note because its action is "install"; the App's own
  // record must still be without one.
  EXPECT_EQ(own.ClientUpdate.Text, R"({"available":true,"action":"install"})");
}

}  // namespace
}  // namespace qm::bridge
