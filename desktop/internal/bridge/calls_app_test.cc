// The app family through Handle, with a Host that records what it is asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The recorder belongs to the fixture, so it outlives the App each test creates as a local
// variable and can still take calls while that App shuts down.
class CallsAppTest : public ::testing::Test {
 protected:
  qmtest::TempDir home_;
  qmtest::ScopedEnv homeEnv_{"QUARRYMINT_HOME", home_.Path()};
  HostRecorder rec_;
};

TEST_F(CallsAppTest, WindowCallsReachTheShell) {
  std::unique_ptr<App> app = New(rec_.MakeHost());
  EXPECT_EQ(SendCall(*app, rec_, "showWindow"), "true,true");
  EXPECT_EQ(SendCall(*app, rec_, "hideWindow"), "true,true");
  // A second hide in a row must reach the host too; repeated calls are not merged, hence the count
  // of 2 below.
  EXPECT_EQ(SendCall(*app, rec_, "hideWindow"), "true,true");
  EXPECT_EQ(rec_.Get(&HostRecorder::shows), 1);
  EXPECT_EQ(rec_.Get(&HostRecorder::hides), 2);
}

TEST_F(CallsAppTest, CheckForUpdatesFromMenuShowsTheWindowThenAsksThePage) {
  std::unique_ptr<App> app = New(rec_.MakeHost());
  EXPECT_EQ(SendCall(*app, rec_, "checkForUpdatesFromMenu"), "true,true");
  EXPECT_EQ(rec_.Get(&HostRecorder::shows), 1);
  // State pushes are recorded as evals as well, so the script is looked for among them instead of
  // being expected alone.
  EXPECT_THAT(rec_.Get(&HostRecorder::evals),
              ::testing::Contains("window.__qmCheckForUpdates?.()"));
}

TEST_F(CallsAppTest, QuitAppAnswersAndQuitsOnce) {
  std::unique_ptr<App> app = New(rec_.MakeHost());
  EXPECT_EQ(SendCall(*app, rec_, "quitApp"), "true,true");
  // The answer may race the quit task; wait for the shell's Quit.
  EXPECT_TRUE(rec_.WaitFor([](const HostRecorder& r) { return r.quits == 1; }));
  app.reset();  // joins the quit task
  // Counted again once the task has ended, because the wait above stops at the first quit and
  // would not notice a second one.
  EXPECT_EQ(rec_.Get(&HostRecorder::quits), 1);
}

TEST_F(CallsAppTest, GetStateAnswersTheWholeDocument) {
  std::unique_ptr<App> app = New(rec_.MakeHost());
  const std::string answer = SendCall(*app, rec_, "getState");
  // The document is passed on as a JSON object, not as a quoted string, so a brace follows the
  // success flag directly.
  EXPECT_THAT(answer, ::testing::StartsWith("true,{\"routes\":"));
  // The trailing comma keeps a longer number such as 10 from matching.
  EXPECT_THAT(answer, HasSubstr("\"delivery\":1,"));
  // Derived texts are in the answer.
  EXPECT_THAT(answer, HasSubstr("\"diagButton\":\"Generate bundle\""));
}

TEST_F(CallsAppTest, OpenExternalOpensOnlyPlainWebAddresses) {
  struct Case {
    std::string name;
    std::string arg;
    bool opens;
  };
  // The refused addresses include ones with a scheme other than http or https, one with a user
  // name before the host, and text that is no address at all. A missing or non-string argument
  // ends in the same refusal, not in an error of its own.
  const std::vector<Case> cases = {
      {"https", R"(["https://example.com/docs"])", true},
      {"http with port", R"(["http://example.com:8080/a"])", true},
      {"a file", R"(["file:///etc/passwd"])", false},
      {"an option", R"(["--help"])", false},
      {"script", R"js(["javascript:alert(1)"])js", false},
      {"user info", R"(["https://user@example.com/"])", false},
      {"missing argument", "[]", false},
      {"not a string", "[42]", false},
  };
  std::unique_ptr<App> app = New(rec_.MakeHost());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by all the cases, so each compares with the count before its own
    // call: one more when the address opens, no change when it is refused.
    const std::size_t before = rec_.Get(&HostRecorder::openedURLs).size();
    const std::string answer = SendCall(*app, rec_, "openExternal", c.arg);
    const std::vector<std::string> opened = rec_.Get(&HostRecorder::openedURLs);
    if (c.opens) {
      EXPECT_EQ(answer, "true,true");
      ASSERT_EQ(opened.size(), before + 1);
    } else {
      EXPECT_EQ(answer, "false,\"only an http or https address with a host can be opened\"");
      EXPECT_EQ(opened.size(), before);
    }
  }
}

TEST_F(CallsAppTest, OpenThirdPartyNoticesOpensOnlyARegularFile) {
  const std::string file = home_.Join("NOTICES.txt");
  std::ofstream(file) << "licences\n";
  const std::string folder = home_.Join("notices-folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string link = home_.Join("notices-link");
  // The link points at the very file that opens in the first case, so its refusal is due to the
  // link alone.
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

  struct Case {
    std::string name;
    std::string path;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"a regular file", file, true},
      {"a folder", folder, false},
      {"a link to the file", link, false},
      {"missing", home_.Join("absent"), false},
      {"no path", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A recorder for each case keeps paths opened by an earlier one out of the checks.
    HostRecorder rec;
    Host host = rec.MakeHost();
    host.NoticesPath = c.path;
    std::unique_ptr<App> app = New(host);
    const std::string answer = SendCall(*app, rec, "openThirdPartyNotices");
    if (c.opens) {
      EXPECT_EQ(answer, "true,true");
      EXPECT_THAT(rec.Get(&HostRecorder::openedPaths), ElementsAre(c.path));
    } else {
      EXPECT_EQ(answer, "false,\"third-party notices are not available\"");
      EXPECT_THAT(rec.Get(&HostRecorder::openedPaths), IsEmpty());
    }
  }
}

TEST_F(CallsAppTest, OpenDataDirOpensTheHomeFolder) {
  std::unique_ptr<App> app = New(rec_.MakeHost());
  EXPECT_EQ(SendCall(*app, rec_, "openDataDir"), "true,true");
  // The fixture points QUARRYMINT_HOME at this folder, so the path also shows that the variable is
  // honoured.
  EXPECT_THAT(rec_.Get(&HostRecorder::openedPaths), ElementsAre(home_.Path()));
}

TEST_F(CallsAppTest, OpenerFailuresReachThePage) {
  Host host = rec_.MakeHost();
  // Replaces the recorder's own opener. The sentence and its cause must come back joined by a
  // colon, as a bare JSON string because no status reason is attached.
  host.OpenPath = [](const std::string&) -> base::Expected<> {
    return base::Fail("couldn't open the folder", base::Error("no opener"));
  };
  std::unique_ptr<App> app = New(host);
  EXPECT_EQ(SendCall(*app, rec_, "openDataDir"), "false,\"couldn't open the folder: no opener\"");
}

TEST_F(CallsAppTest, SetAutoStartAsksTheHostAndPushesItsStatus) {
  struct Case {
    std::string name;
    bool hasSetter;
    bool setterTakes;
    int status;
    std::string want;
  };
  // A missing setter and one that returns false must give the page the same sentence.
  const std::vector<Case> cases = {
      {"no login-item function", false, false, 1, "false,\"couldn't change the login item\""},
      {"the system refuses", true, false, 1, "false,\"couldn't change the login item\""},
      {"turned on", true, true, 1, "true,true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRecorder rec;
    Host host = rec.MakeHost();
    // Turns true only if the setter runs and receives true, so it checks the argument as well as
    // the call.
    bool asked = false;
    if (c.hasSetter) {
      host.SetLoginItem = [&, takes = c.setterTakes](bool on) {
        asked = on;
        return takes;
      };
    }
    // The state is filled from this function, not from the value the page asked for.
    host.LoginItemStatus = [status = c.status] { return status; };
    std::unique_ptr<App> app = New(host);
    // Read after the App is built, so that a refused call is compared with whatever value startup
    // left.
    const std::int64_t before = DispatchTestPeer::CopyState(*app).AutoStart;
    EXPECT_EQ(SendCall(*app, rec, "setAutoStart", "[true]"), c.want);
    // A setter that refuses has still been asked, so this follows hasSetter and not the outcome.
    EXPECT_EQ(asked, c.hasSetter);
    const State s = DispatchTestPeer::CopyState(*app);
    if (c.want == "true,true") {
      EXPECT_EQ(s.AutoStart, c.status);
      // The push may come after the answer, so it is waited for. The 1 in the text is the status
      // of the one case that succeeds; change both together.
      EXPECT_TRUE(rec.WaitFor([](const HostRecorder& r) {
        for (const std::string& e : r.evals) {
          if (e.starts_with("window.__qmPush(") &&
              e.find("\"autoStart\":1,") != std::string::npos) {
            return true;
          }
        }
        return false;
      }));
    } else {
      EXPECT_EQ(s.AutoStart, before);
    }
  }
}

}  // namespace
}  // namespace qm::bridge
