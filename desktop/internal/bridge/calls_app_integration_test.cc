// The docs call against the fake companion tool: what is opened, what the
// user is told, and the deadline the run takes from the command index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/calls_app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {
namespace {

using qmtest::Match;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Gives each test a home folder and a fake companion tool of its own. Members are built in
// declaration order, so home_ must stay above homeEnv_ and tool_ above path_, whose initialisers
// call them.
class DocsTest : public ::testing::Test {
 protected:
  qmtest::TempDir home_;
  qmtest::ScopedEnv homeEnv_{"QUARRYMINT_HOME", home_.Path()};
  qmtest::FakeTool tool_;
  qmtest::ScopedEnv path_{"PATH", tool_.PathPrepended(std::getenv("PATH"))};
};

TEST_F(DocsTest, OpensTheAddressTheToolPrints) {
  struct Case {
    std::string name;
    qmtest::Reply reply;
    bool openerFails;
    std::vector<std::string> opened;
    std::string reason;  // empty: the run is good
  };
  const std::vector<Case> cases = {
      {"address with a line feed",
       {.out = "https://docs.example/start\n"},
       false,
       {"https://docs.example/start"},
       ""},
      {"the tool fails",
       {.err = "docs are offline\n", .exit_code = 3},
       false,
       {},
       "docs are offline"},
      {"no address",
       {.out = "  \n", .err = "hint\n"},
       false,
       {},
       "the tool printed no web address for the docs"},
      {"not a web address",
       {.out = "file:///etc/passwd\n"},
       false,
       {},
       "the tool printed no web address for the docs"},
      {"the opener fails",
       {.out = "https://docs.example/\n", .err = "hint\n"},
       true,
       {"https://docs.example/"},
       "no browser"},
  };
  // One fake tool serves all the cases, so its default reply is set again at the top of each
  // round.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only docs --url runs here; the default answer is replaced per case.
    tool_.Default(c.reply);
    std::vector<std::string> opened;
    qm::Result r = openDocs(base::Context::Background(), [&](const std::string& url) {
      // The address is recorded before the opener fails, so the last case expects both an opened
      // address and the reason "no browser".
      opened.push_back(url);
      return c.openerFails ? base::Expected<>(base::Fail("no browser")) : base::Expected<>();
    });
    EXPECT_EQ(opened, c.opened);
    // Earlier cases have left their runs in the list; the last entry is the one this case made.
    EXPECT_EQ(tool_.InvocationArgs().back(), (std::vector<std::string>{"docs", "--url"}));
    if (c.reason.empty()) {
      EXPECT_TRUE(r.OK()) << r.Reason();
    } else {
      EXPECT_FALSE(r.OK());
      // When the tool itself fails, its stderr is the reason, without the line feed. When the
      // address is missing or can't be opened, openDocs clears stderr, so "hint" must not show up
      // here.
      EXPECT_EQ(r.Reason(), c.reason);
    }
  }
}

TEST_F(DocsTest, TheRunTakesItsDeadlineFromTheCommandIndex) {
  // The reply takes 5 seconds, far longer than the 200 ms the caller allows, so the run can't
  // finish first.
  tool_.On(Match::Exact({"docs", "--url"}), {.delay = std::chrono::seconds(5)});
  // The caller's own, shorter deadline ends the run; the sentence names the
  // command's deadline.
  auto [ctx, cancel] =
      base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(200));
  base::Defer end(cancel);
  // This opener succeeds, so a failure can only come from the run.
  qm::Result r = openDocs(ctx, [](const std::string&) { return base::Expected<>(); });
  EXPECT_EQ(r.Reason(), "timed out after 10s");
}

TEST_F(DocsTest, ThePageCallAnswersAtOnceAndReportsThroughTheActionError) {
  tool_.On(Match::Exact({"docs", "--url"}), {.err = "docs are offline\n", .exit_code = 3});
  HostRecorder rec;
  std::unique_ptr<App> app = New(rec.MakeHost());
  // The answer has two parts: whether the call succeeded, then its JSON. It is true although the
  // tool will fail, because the handler only starts the action and returns.
  EXPECT_EQ(SendCall(*app, rec, "openDocs"), "true,true");
  // The failure arrives later, in a state push, so the test has to wait for it. The text is the
  // sentence given to finishAction, a colon, and the tool's stderr.
  EXPECT_TRUE(rec.WaitFor([](const HostRecorder& r) {
    for (const std::string& e : r.evals) {
      if (e.starts_with("window.__qmPush(") &&
          e.find(R"("actionError":"Couldn't open the docs: docs are offline")") !=
              std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  // openDocs returns as soon as the run fails, before it looks for an address to open.
  EXPECT_THAT(rec.Get(&HostRecorder::openedURLs), IsEmpty());
}

// A clipboard command in a folder of its own, first on PATH.
class ClipboardTest : public ::testing::Test {
 protected:
  // Both scripts write to the same file, so the checks read one place whichever command the app
  // picks.
  void SetUp() override {
    writeTool("xclip");
    writeTool("wl-copy");
  }

  // Writes a script that saves its standard input to copied_, or exits with 1 before reading when
  // CLIP_FAIL is 1.
  void writeTool(const std::string& name) {
    const std::string path = tools_.Join(name);
    std::ofstream(path) << "#!/bin/sh\n"
                        << "[ \"$CLIP_FAIL\" = 1 ] && exit 1\n"
                        << "cat > \"" << copied_ << "\"\n";
    // The temporary stream above is closed by now, so the script is complete; a file made that way
    // has no execute permission until it is set here.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }

  // Gives an empty string when no script has written the file yet.
  std::string copied() const {
    std::ifstream in(copied_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  qmtest::TempDir home_;
  qmtest::ScopedEnv homeEnv_{"QUARRYMINT_HOME", home_.Path()};
  qmtest::TempDir tools_;
  const std::string copied_ = tools_.Join("copied");
  // The scripts' folder comes first so that they are found before a real clipboard command of the
  // same name.
  qmtest::ScopedEnv path_{"PATH", tools_.Path() + ":" + std::getenv("PATH")};
};

TEST_F(ClipboardTest, CopyTextHandsTheTextToTheClipboardCommand) {
  struct Case {
    std::string name;
    std::optional<std::string> wayland;
  };
  for (const Case& c : std::vector<Case>{{"X11", std::nullopt}, {"Wayland", "wayland-0"}}) {
    SCOPED_TRACE(c.name);
    qmtest::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    HostRecorder rec;
    std::unique_ptr<App> app = New(rec.MakeHost());
    // The argument is JSON: its \n and \" must reach the clipboard as a real line feed and real
    // quotes, and </script> must pass through unchanged.
    EXPECT_EQ(SendCall(*app, rec, "copyText", R"(["line one\n\"quoted\" </script>"])"),
              "true,true");
    EXPECT_EQ(copied(), "line one\n\"quoted\" </script>");
  }
}

TEST_F(ClipboardTest, AFailingClipboardCommandRejectsTheCall) {
  qmtest::ScopedEnv fail("CLIP_FAIL", "1");
  qmtest::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  HostRecorder rec;
  std::unique_ptr<App> app = New(rec.MakeHost());
  // Only the start of the sentence is fixed here; what follows it is left open.
  EXPECT_THAT(SendCall(*app, rec, "copyText", R"(["x"])"),
              StartsWith("false,\"couldn't copy to the clipboard"));
}

}  // namespace
}  // namespace qm::bridge
