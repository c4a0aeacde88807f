// The preference and view-setting calls through the App's door: which words
// each setter takes, what reaches the state, the push and the preference
// files, and the desktop preferences against the fake daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/qm/prefs.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using ::testing::HasSubstr;

// The answer SendCall reports for a failure with this text.
std::string refusal(const std::string& text) { return "false," + nlohmann::json(text).dump(); }

// Builds the argument list of a call whose single argument is a list of n names, each one letter
// repeated len times. The letter cycles through the alphabet, so from n = 27 on names repeat:
// entries 0 and 26 are both "aaa" at the default length. The limit is thus tested on the number of
// entries, not on distinct names.
std::string groupsJSON(std::size_t n, std::size_t len = 3) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back(std::string(len, 'a' + i % 26));
  return nlohmann::json::array({list}).dump();
}

class PrefsCallsTest : public ::testing::Test {
 protected:
  // Sessions are switched on because the session setters are unknown functions to an App without
  // them.
  std::unique_ptr<App> makeApp() {
    Host h = rec_.MakeHost();
    h.SessionsEnabled = true;
    return New(std::move(h));
  }
  // The last state the page was sent.
  nlohmann::json lastPush() {
    // The scripts are walked newest first, so the first one that is a push is the latest; other
    // scripts the App ran are skipped.
    for (const std::string& s : [&] {
           auto evals = rec_.Get(&HostRecorder::evals);
           return std::vector<std::string>(evals.rbegin(), evals.rend());
         }()) {
      const std::string prefix = "window.__qmPush(";
      if (s.starts_with(prefix)) {
        // Cuts off the call around the document: the prefix in front and the one closing
        // parenthesis at the end. For a 24-byte script with the 16-byte prefix, 24 - 16 - 1 leaves
        // 7 bytes of JSON.
        return nlohmann::json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 1));
      }
    }
    return nullptr;
  }

  // Must exist before a test makes its App, which reads the preference files when it starts.
  qmtest::TempHome home_;
  HostRecorder rec_;
};

TEST_F(PrefsCallsTest, ViewSettersTakeTheirWordsOnly) {
  struct Case {
    std::string fn;
    std::string args;
    std::string answer;  // empty: accepted
    std::string key;     // the state key written
    // For an accepted call, null means that the pushed state lacks the key: the choice went back
    // to its default, as with width "0" or an empty group list.
    nlohmann::json value;
  };
  // Order matters, as one App runs all the cases and the checks after the loop expect the last
  // accepted value of each key. A drawer width is text, either "0" or 400 to 10000: "399", "10001"
  // and "+500" are refused, and so is the bare number 500, whose message quotes an empty text. A
  // group list holds at most 32 names of 1 to 64 bytes, so 33 names or a name of 65 bytes fail.
  const std::vector<Case> cases = {
      {"setWorkstationsTab", R"(["cloud"])", "", "workstationsTab", "cloud"},
      {"setWorkstationsTab", R"(["Cloud"])", "unknown workstations tab \"Cloud\"", "", nullptr},
      {"setWorkstationsGrouping", R"(["status"])", "", "workstationsGrouping", "status"},
      {"setWorkstationsGrouping", R"(["Status"])", "unknown workstations grouping \"Status\"", "",
       nullptr},
      {"setSessionScope", R"(["shared"])", "", "sessionScope", "shared"},
      {"setSessionScope", R"(["everyone"])", "unknown session list scope \"everyone\"", "",
       nullptr},
      {"setSessionShowMode", R"(["people"])", "", "sessionShowMode", "people"},
      {"setSessionShowMode", R"([""])", "unknown session show mode \"\"", "", nullptr},
      {"setSessionToolLevel", R"(["grouped"])", "", "sessionToolLevel", "grouped"},
      {"setSessionToolLevel", R"(["loud"])", "unknown tool detail level \"loud\"", "", nullptr},
      {"setSessionTimestamps", R"(["absolute"])", "", "sessionTimestamps", "absolute"},
      {"setSessionTimestamps", R"(["never"])", "unknown timestamp mode \"never\"", "", nullptr},
      {"setSessionDrawerDock", R"(["float"])", "", "sessionDrawerDock", "float"},
      {"setSessionDrawerDock", R"(["top"])", "unknown session drawer position \"top\"", "",
       nullptr},
      {"setSessionConversationWidth", R"(["full"])", "", "sessionConversationWidth", "full"},
      {"setSessionConversationWidth", R"(["wide"])", "unknown session conversation width \"wide\"",
       "", nullptr},
      {"setSessionDrawerWidth", R"(["400"])", "", "sessionDrawerWidth", 400},
      {"setSessionDrawerWidth", R"(["10000"])", "", "sessionDrawerWidth", 10000},
      {"setSessionDrawerWidth", R"(["0"])", "", "sessionDrawerWidth", nullptr},
      {"setSessionDrawerWidth", R"(["399"])", "unknown session drawer width \"399\"", "", nullptr},
      {"setSessionDrawerWidth", R"(["10001"])", "unknown session drawer width \"10001\"", "",
       nullptr},
      {"setSessionDrawerWidth", R"(["wide"])", "unknown session drawer width \"wide\"", "",
       nullptr},
      {"setSessionDrawerWidth", R"(["+500"])", "unknown session drawer width \"+500\"", "",
       nullptr},
      {"setSessionDrawerWidth", R"([500])", "unknown session drawer width \"\"", "", nullptr},
      {"setSessionCollapsedGroups", groupsJSON(32), "", "sessionCollapsedGroups",
       nlohmann::json::parse(groupsJSON(32))[0]},
      {"setSessionCollapsedGroups", groupsJSON(33),
       "the collapsed group list names 33 groups, more than this app remembers", "", nullptr},
      {"setSessionCollapsedGroups", R"([["a","","b"]])",
       "a collapsed group's name must be 1 to 64 bytes long", "", nullptr},
      {"setSessionCollapsedGroups", groupsJSON(1, 65),
       "a collapsed group's name must be 1 to 64 bytes long", "", nullptr},
      {"setSessionCollapsedGroups", R"([[]])", "", "sessionCollapsedGroups", nullptr},
  };
  auto app = makeApp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn + " " + c.args);
    // Taken anew for each case, because earlier cases have already changed the files and the
    // state; a refusal is measured against these and not against the defaults.
    const qm::SessionViewPrefs sessionsBefore = qm::LoadSessionViewPrefs();
    const qm::WorkstationsViewPrefs workstationsBefore = qm::LoadWorkstationsViewPrefs();
    const State stateBefore = DispatchTestPeer::CopyState(*app);
    const std::string got = SendCall(*app, rec_, c.fn, c.args);
    if (!c.answer.empty()) {
      EXPECT_EQ(got, refusal(c.answer));
      EXPECT_EQ(qm::LoadSessionViewPrefs(), sessionsBefore);
      EXPECT_EQ(qm::LoadWorkstationsViewPrefs(), workstationsBefore);
      // The state is compared apart from the files: a choice can reach the state although its save
      // fails, so unchanged files alone would not prove that a refused value was kept out.
      const State after = DispatchTestPeer::CopyState(*app);
      EXPECT_EQ(after.SessionCollapsedGroups, stateBefore.SessionCollapsedGroups);
      EXPECT_EQ(after.SessionDrawerWidth, stateBefore.SessionDrawerWidth);
      continue;
    }
    EXPECT_EQ(got, "true,true");
    // A push equal to the document the page already holds is not sent, so the newest recorded push
    // is what the page shows even if this call added none.
    const nlohmann::json pushed = lastPush();
    if (c.value.is_null()) {
      EXPECT_FALSE(pushed.contains(c.key)) << pushed.dump();
    } else {
      EXPECT_EQ(pushed.value(c.key, nlohmann::json()), c.value);
    }
  }
  // What was accepted last is what the files hold.
  const qm::SessionViewPrefs sessions = qm::LoadSessionViewPrefs();
  EXPECT_EQ(sessions.Scope, "shared");
  EXPECT_EQ(sessions.ShowMode, "people");
  EXPECT_EQ(sessions.ToolLevel, "grouped");
  EXPECT_EQ(sessions.Timestamps, "absolute");
  EXPECT_EQ(sessions.DrawerDock, "float");
  EXPECT_EQ(sessions.ConversationWidth, "full");
  // Width "0" and the empty list were the last ones accepted, so the files read back as the
  // defaults although 10000 and 32 groups were stored on the way.
  EXPECT_EQ(sessions.DrawerWidth, 0);
  EXPECT_TRUE(sessions.Collapsed.empty());
  EXPECT_EQ(qm::LoadWorkstationsViewPrefs(),
            (qm::WorkstationsViewPrefs{.Tab = "cloud", .Grouping = "status"}));
  // A fresh App starts from the files.
  app->Close();
  // The recorder still holds the first App's scripts, so the new App is judged by its state and
  // not by the last push.
  auto again = makeApp();
  const State s = DispatchTestPeer::CopyState(*again);
  EXPECT_EQ(s.WorkstationsGrouping, "status");
  EXPECT_EQ(s.SessionTimestamps, "absolute");
  again->Close();
}

TEST_F(PrefsCallsTest, AFailedSaveAnswersItsErrorWithTheChoiceAlreadyShown) {
  // A folder where the file should be: the atomic write cannot replace it.
  std::filesystem::create_directory(home_.Join("desktop-session-view.json"));
  // Workstation and session view choices are saved in separate files, so each needs its own folder
  // in the way.
  std::filesystem::create_directory(home_.Join("desktop-workstations-view.json"));
  auto app = makeApp();
  EXPECT_THAT(SendCall(*app, rec_, "setSessionTimestamps", R"(["off"])"),
              ::testing::StartsWith("false,\"couldn't save the timestamp preference: "));
  // A failed save does not undo the choice: the caller gets an error while both the state and the
  // page hold "off". Code that saves first and returns early on failure would break this.
  EXPECT_EQ(DispatchTestPeer::CopyState(*app).SessionTimestamps, "off");
  EXPECT_EQ(lastPush().value("sessionTimestamps", ""), "off");
  EXPECT_THAT(SendCall(*app, rec_, "setWorkstationsTab", R"(["local"])"),
              ::testing::StartsWith("false,\"couldn't save the workstations tab: "));
  EXPECT_EQ(lastPush().value("workstationsTab", ""), "local");
  app->Close();
}

TEST_F(PrefsCallsTest, PageChoicesAreSavedWithoutTouchingTheState) {
  auto app = makeApp();
  struct Case {
    std::string fn;
    std::string args;
    std::string answer;
  };
  // Each refused word follows an accepted one for the same setter, so the loads below also show
  // that the refusal left the stored choice alone: "dark" outlives "purple", and "forest-2"
  // outlives "Red".
  const std::vector<Case> cases = {
      {"setThemeChoice", R"(["dark"])", "true,true"},
      {"setThemeChoice", R"(["purple"])",
       refusal("couldn't save the theme choice: unknown theme choice \"purple\"")},
      {"setPaletteChoice", R"(["forest-2"])", "true,true"},
      {"setPaletteChoice", R"(["Red"])",
       refusal("couldn't save the palette: unknown palette \"Red\"")},
      {"setRailCollapsed", R"([true])", "true,true"},
      {"setTourSeen", "[]", "true,true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn + " " + c.args);
    EXPECT_EQ(SendCall(*app, rec_, c.fn, c.args), c.answer);
  }
  EXPECT_EQ(qm::LoadThemeChoice(), "dark");
  EXPECT_EQ(qm::LoadPaletteChoice(), "forest-2");
  // The setter takes a boolean but the choice loads as a word: true gives "collapsed", false gives
  // "expanded".
  EXPECT_EQ(qm::LoadRailChoice(), "collapsed");
  EXPECT_TRUE(qm::LoadTourSeen());
  // The defaults remove their files.
  EXPECT_EQ(SendCall(*app, rec_, "setThemeChoice", R"(["system"])"), "true,true");
  EXPECT_EQ(SendCall(*app, rec_, "setPaletteChoice", R"(["blue"])"), "true,true");
  EXPECT_EQ(SendCall(*app, rec_, "setRailCollapsed", R"([false])"), "true,true");
  EXPECT_FALSE(std::filesystem::exists(home_.Join("desktop-theme.json")));
  EXPECT_FALSE(std::filesystem::exists(home_.Join("desktop-palette.json")));
  // The rail is checked by the word it loads as, not by whether its file is gone.
  EXPECT_EQ(qm::LoadRailChoice(), "expanded");
  app->Close();
}

TEST_F(PrefsCallsTest, DesktopPreferencesReadAndSaveThroughTheDaemon) {
  auto started = qmtest::FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
  ASSERT_TRUE(started) << started.error().Text();
  std::unique_ptr<qmtest::FakeDaemon> daemon = std::move(*started);
  // The status names the same origin, address and subject that the scoped read below passes, and
  // its writeConnection "c7" is what that read returns as the scope's connection.
  daemon->Serve(
      qmtest::Route::Exact("GET", "/device/v1/status"),
      qmtest::Response::Json(200, R"({"daemon":{},"dataDir":"","origins":[{"name":"hub",)"
                                  R"("url":"https://hub","subject":"user:ana","loggedIn":true,)"
                                  R"("writeConnection":"c7"}],"placements":[]})"));
  // Any GET under this prefix gets the account's preferences, so the test does not depend on the
  // exact path the App asks for.
  daemon->Serve(
      qmtest::Route::Prefix("GET", "/apis/"),
      qmtest::Response::Json(200, R"({"subject":"user:ana","preferences":{"theme":"dark"}})"));
  auto app = makeApp();

  // The patch has to be the only argument: two arguments are refused with the same text as none,
  // even when the first is a valid patch.
  EXPECT_EQ(SendCall(*app, rec_, "saveDesktopPreferences", R"([{"device":{"tip":"1"}},{}])"),
            refusal("missing preference patch"));
  EXPECT_EQ(SendCall(*app, rec_, "saveDesktopPreferences", "[]"),
            refusal("missing preference patch"));
  EXPECT_THAT(SendCall(*app, rec_, "saveDesktopPreferences", R"(["patch"])"),
              ::testing::StartsWith("false,"));
  // A save has no value to return, so success is answered with null. The tip stored here is what
  // the reads below find in their device part.
  EXPECT_EQ(SendCall(*app, rec_, "saveDesktopPreferences", R"([{"device":{"tip":"1"}}])"),
            "true,null");

  const std::string scoped =
      SendCall(*app, rec_, "desktopPreferences",
               R"([{"origin":"hub","url":"https://hub","subject":"user:ana"}])");
  ASSERT_THAT(scoped, ::testing::StartsWith("true,"));
  // Skips the five characters of "true," to reach the JSON answer. The view joins two sources: the
  // theme comes from the daemon's account preferences, the tip from the save above.
  const nlohmann::json view = nlohmann::json::parse(scoped.substr(5));
  EXPECT_EQ(view["account"], (nlohmann::json{{"theme", "dark"}}));
  EXPECT_EQ(view["device"], (nlohmann::json{{"tip", "1"}}));
  EXPECT_EQ(view["scope"]["connection"], "c7");

  // No scope, or more than one argument: the device preferences alone.
  for (const char* args : {"[]", R"([{"origin":"hub"},{}])"}) {
    SCOPED_TRACE(args);
    const std::string plain = SendCall(*app, rec_, "desktopPreferences", args);
    ASSERT_THAT(plain, ::testing::StartsWith("true,"));
    const nlohmann::json v = nlohmann::json::parse(plain.substr(5));
    EXPECT_TRUE(v["account"].is_null());
    EXPECT_EQ(v["device"], (nlohmann::json{{"tip", "1"}}));
  }
  // A single argument of the wrong type is an error; it is not treated like a missing scope, which
  // would have answered with the device preferences.
  EXPECT_THAT(SendCall(*app, rec_, "desktopPreferences", "[7]"), ::testing::StartsWith("false,"));
  app->Close();
}

TEST_F(PrefsCallsTest, SessionSettersAreUnknownWithoutSessions) {
  // Made without makeApp, which would switch sessions on.
  auto app = New(rec_.MakeHost());
  EXPECT_EQ(SendCall(*app, rec_, "setSessionScope", R"(["all"])"),
            refusal("unknown bridge function \"setSessionScope\""));
  EXPECT_FALSE(std::filesystem::exists(home_.Join("desktop-session-view.json")));
  // The workstations setters do not depend on sessions, so this one still works in the same App.
  EXPECT_EQ(SendCall(*app, rec_, "setWorkstationsTab", R"(["local"])"), "true,true");
  app->Close();
}

}  // namespace
}  // namespace qm::bridge
