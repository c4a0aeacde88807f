/*
 * Runs the verbs through runVerb and printVerbs against a fake host and checks exit codes, both
 * output streams and the notices shown. FakeHost holds the platform's answers and records what the
 * verbs do with them. One table-driven test covers the outcomes of the verbs, another the notice
 * text for each reset result, and the last the layout and order of the usage text. No real login
 * item or notification is touched.
 */
#include "desktop/cmd/quarrymint-desktop/verbs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace qm::quarrymint_desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A host whose platform answers are set per case and whose streams and
// notices are recorded.
struct FakeHost {
  // The defaults describe a platform where everything works: login item off but settable, one
  // present to clear, and notices that show. A case changes only the answer it is about.
  int status = 0;
  bool set_taken = true;
  base::Expected<bool> cleared = true;
  // A default-constructed Expected<> holds success, so Notify succeeds unless a case puts an error
  // here.
  base::Expected<> notify_result;
  std::string out, err;
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<bool> set_calls;

  // The functions capture this, so the FakeHost must outlive the VerbHost and stay where it is.
  // They read the answers when called, so a field changed after Host() still takes effect.
  VerbHost Host() {
    VerbHost h;
    h.LoginItemStatus = [this] { return status; };
    h.SetLoginItem = [this](bool on) {
      set_calls.push_back(on);
      return set_taken;
    };
    h.ClearLoginItem = [this] { return cleared; };
    h.Notify = [this](std::string_view title, std::string_view body) {
      // The notice is recorded before the result is returned, so an attempt that fails is recorded
      // too.
      notices.emplace_back(title, body);
      return notify_result;
    };
    h.Version = "1.2.3-test";
    h.Out = [this](std::string_view s) { out += s; };
    h.Err = [this](std::string_view s) { err += s; };
    return h;
  }
};

// One row of the table: the call, an optional change to the fake, and the expected code and
// streams. A nullptr setup becomes an empty std::function, which the loop skips.
struct VerbCase {
  const char* name;
  std::string verb;
  std::vector<std::string> args;
  std::function<void(FakeHost&)> setup;
  int code;
  std::string out;
  std::string err;  // exact, unless it starts with "~", then a substring
};

TEST(RunVerbTest, OutputsAndExitCodes) {
  // The newline at the end is the one runVerb adds to an error's text.
  const std::string windows =
      "this command is part of the Windows installer and does nothing on this platform\n";
  // The notify rows also pin the order of its checks: with "what" as the result and an empty log
  // path, both are wrong and the log is the one reported. They accept one or two dashes and both
  // "-log=/l" and "--log /l", and an unknown "--force" is reported as "-force". Bad arguments give
  // 2, while a notice that fails to show gives 1.
  const std::vector<VerbCase> cases = {
      {"version", "version", {}, nullptr, 0, "1.2.3-test\n", ""},
      {"post-install", "post-install", {}, nullptr, 1, "", windows},
      {"pre-uninstall", "pre-uninstall", {"x"}, nullptr, 1, "", windows},
      {"stop-processes", "stop-processes", {}, nullptr, 1, "", windows},
      {"reopen-app", "reopen-app", {}, nullptr, 1, "", windows},
      {"undo-docker", "undo-docker", {}, nullptr, 1, "", windows},
      {"end-service-vms", "end-service-vms", {}, nullptr, 1, "", windows},
      {"launch-for-users", "launch-for-users", {}, nullptr, 1, "", windows},
      {"check-install", "check-install", {}, nullptr, 1, "", windows},
      {"autostart on", "autostart-status", {}, [](FakeHost& h) { h.status = 1; }, 0, "on\n", ""},
      {"autostart off", "autostart-status", {}, [](FakeHost& h) { h.status = 0; }, 0, "off\n", ""},
      {"autostart unknown",
       "autostart-status",
       {},
       [](FakeHost& h) { h.status = -1; },
       1,
       "",
       "autostart-status: this program cannot tell whether launch at login is on, as outside an "
       "app bundle\n"},
      {"set-autostart",
       "set-autostart",
       {},
       nullptr,
       0,
       "set-autostart: launch at login is on\n",
       ""},
      {"set-autostart refused",
       "set-autostart",
       {},
       [](FakeHost& h) { h.set_taken = false; },
       1,
       "",
       "set-autostart: the system did not take the login item; turn launch at login on in the "
       "app's Settings\n"},
      {"clear-autostart removed",
       "clear-autostart",
       {},
       nullptr,
       0,
       "clear-autostart: removed the login item\n",
       ""},
      {"clear-autostart nothing",
       "clear-autostart",
       {},
       [](FakeHost& h) { h.cleared = false; },
       0,
       "clear-autostart: there was no login item to remove\n",
       ""},
      {"clear-autostart failed",
       "clear-autostart",
       {},
       [](FakeHost& h) { h.cleared = base::Fail("permission denied"); },
       1,
       "",
       "clear-autostart: permission denied\n"},
      {"notify deleted",
       "notify",
       {"--result", "deleted", "--log", "/var/log/x.log"},
       nullptr,
       0,
       "",
       ""},
      {"notify relative log",
       "notify",
       {"--result", "deleted", "--log", "x.log"},
       nullptr,
       2,
       "",
       "notify: --log must be an absolute path, not \"x.log\"\n"},
      {"notify log checked before result",
       "notify",
       {"--result", "what", "--log", ""},
       nullptr,
       2,
       "",
       "notify: --log must be an absolute path, not \"\"\n"},
      {"notify bad result",
       "notify",
       {"-result=what", "-log=/l"},
       nullptr,
       2,
       "",
       "notify: --result must be deleted, stopped or uninstall-stopped, not \"what\"\n"},
      {"notify extra argument",
       "notify",
       {"--log", "/l", "--result", "stopped", "more"},
       nullptr,
       2,
       "",
       "notify: unexpected argument \"more\"\n"},
      {"notify unknown flag",
       "notify",
       {"--force"},
       nullptr,
       2,
       "",
       "notify: flag provided but not defined: -force\n"},
      {"notify fails to show",
       "notify",
       {"--result", "stopped", "--log", "/l"},
       [](FakeHost& h) { h.notify_result = base::Fail("no display"); },
       1,
       "",
       "notify: no display\n"},
      {"help", "help", {}, nullptr, 0, "", "~usage: quarrymint-desktop [command] [flags]\n"},
      {"unknown",
       "frobnicate",
       {},
       nullptr,
       2,
       "",
       "~unknown command \"frobnicate\"\n\nusage: quarrymint-desktop"},
      {"empty name", "", {}, nullptr, 2, "", "~unknown command \"\"\n\nusage:"},
      {"terminals link is no verb",
       "quarrymint://terminals",
       {},
       nullptr,
       2,
       "",
       "~unknown command \"quarrymint://terminals\"\n\n"},
  };
  for (const VerbCase& c : cases) {
    // A fresh fake for each row keeps output and changed answers from leaking into the next.
    FakeHost fake;
    if (c.setup) c.setup(fake);
    EXPECT_EQ(runVerb(c.verb, c.args, fake.Host()), c.code) << c.name;
    EXPECT_EQ(fake.out, c.out) << c.name;
    // The "~" is cut off and the rest must begin the error output; this spares the rows that print
    // the usage text from repeating all of it.
    if (c.err.starts_with("~")) {
      EXPECT_THAT(fake.err, StartsWith(c.err.substr(1))) << c.name;
    } else {
      EXPECT_EQ(fake.err, c.err) << c.name;
    }
  }
}

// These cases use the joined "--result=value" form, where the table above mostly passes flag and
// value as separate arguments.
TEST(RunVerbTest, NotifyShowsTheNoticeForEachResult) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"deleted", "Quarrymint data deleted", "The log is at /tmp/r.log"},
      {"stopped", "Reset stopped", "The reason is in the log at /tmp/r.log"},
      {"uninstall-stopped", "Uninstall stopped", "What it did is in the log at /tmp/r.log"},
  };
  for (const auto& [result, title, body] : cases) {
    FakeHost fake;
    ASSERT_EQ(runVerb("notify", {"--result=" + result, "--log=/tmp/r.log"}, fake.Host()), 0);
    // This has to be an ASSERT, since the next lines index notices[0].
    ASSERT_EQ(fake.notices.size(), 1u) << result;
    EXPECT_EQ(fake.notices[0].first, title);
    EXPECT_EQ(fake.notices[0].second, body);
  }
}

TEST(RunVerbTest, UsageTextListsVerbsInHelpOrder) {
  FakeHost fake;
  printVerbs(fake.Host());
  // The padding is part of the check: "post-install" has 12 characters, so four spaces fill its
  // column to 16 and one more separates the summary.
  EXPECT_THAT(fake.err, StartsWith("usage: quarrymint-desktop [command] [flags]\n\n"
                                   "With no command, the app runs.\n\nCommands:\n"
                                   "  post-install     run the machine-level post-install steps "
                                   "(MSI custom action)\n"
                                   "  pre-uninstall    undo"));
  EXPECT_THAT(fake.err, HasSubstr("\n  version          print the build stamp\n\nFlags:\n"
                                  "  -open, -background, -width, -height, -eval, "
                                  "-print-window-id\n"));
  // Every verb of the table is listed once, in the order given.
  size_t at = 0;
  for (const std::string& name : helpOrder()) {
    // The newline and indent before the name and the space after it tie the match to the start of
    // an entry, so a name inside a summary or a longer name does not count.
    const size_t found = fake.err.find("\n  " + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name;
    // Searching on from just past this match makes the order matter: a verb printed earlier than
    // its place in helpOrder() is not found and fails the assertion.
    at = found + 1;
  }
  // The loop only sees names in the list, so the sizes are compared to catch a verb added to the
  // table alone.
  EXPECT_EQ(helpOrder().size(), verbs().size());
}

}  // namespace
}  // namespace qm::quarrymint_desktop
