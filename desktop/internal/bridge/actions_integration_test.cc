// The workstation page calls end to end: Handle with a recording host,
// against the fake daemon at <home>/api.sock and the fake tool first on
// PATH. Each case checks which of the two the action reached, the busy
// marks the page saw, the action error and the fleet read after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/bridge/actions_test_util.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/fleet_test_util.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeDaemon;
using qmtest::FakeTool;
using qmtest::Match;
using qmtest::Reply;
using qmtest::Response;
using qmtest::Route;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Argv = std::vector<std::string>;

// The fake tool writes this to standard error with exit code 0. finishBoxAction shows a notice as
// information when NoticeSaysDeviceAway() holds, even under noticeIsFailure.
constexpr std::string_view kDeviceAway =
    "laptop is not active. The change takes effect once that device is back.";

std::string workstationJSON() {
  return std::string(R"({"apiVersion":"workstations.)") + std::string(api::APIGroupDomain()) +
         R"(/v1","kind":"Workstation","metadata":{"name":"w1","namespace":"team",)"
         R"("resourceVersion":"5"},"spec":{},"status":{"phase":"Running"}})";
}

// getenv returns null when PATH is unset, and a null pointer must not become a string, so that
// case prepends the tool to an empty path.
std::string pathWithTool(const FakeTool& tool) {
  const char* path = std::getenv("PATH");
  return tool.PathPrepended(path == nullptr ? "" : path);
}

// Fills only the two fields the busy key is built from: listed("team", "w1") is the row that
// "team/w1" marks.
qm::Workstation listed(std::string ns, std::string name) {
  qm::Workstation w;
  w.Namespace = std::move(ns);
  w.Name = std::move(name);
  return w;
}

// The state document of a push script; nothing for another script.
std::optional<nlohmann::json> pushedDoc(std::string_view script) {
  constexpr std::string_view prefix = "window.__qmPush(";
  if (!script.starts_with(prefix)) return std::nullopt;
  script.remove_prefix(prefix.size());
  // Drops the closing parenthesis, so the script has to end right after it:
  // window.__qmPush({"busy":{}}) leaves {"busy":{}}.
  script.remove_suffix(1);
  // With exceptions off, malformed text gives a discarded JSON value rather than nullopt, so
  // pushes() still counts that script as a document.
  return nlohmann::json::parse(script, nullptr, /*allow_exceptions=*/false);
}

// The documents the App pushed, in order.
std::vector<nlohmann::json> pushes(HostRecorder& rec) {
  std::vector<nlohmann::json> out;
  for (const std::string& s : rec.Get(&HostRecorder::evals)) {
    if (std::optional<nlohmann::json> doc = pushedDoc(s)) out.push_back(std::move(*doc));
  }
  return out;
}

// Searches every document the recorder holds, because a busy mark is transient and the final state
// no longer shows it. Finding the key is enough: setBusyLocked erases a finished key and never
// stores false.
bool pushedBusy(HostRecorder& rec, const std::string& key) {
  for (const nlohmann::json& doc : pushes(rec)) {
    const auto busy = doc.find("busy");
    if (busy != doc.end() && busy->is_object() && busy->contains(key)) return true;
  }
  return false;
}

// Runs a real App between a recording host, a fake daemon and a fake tool. The fleet reader is
// replaced by a counter, and the tests use that count to learn that a background action has
// finished.
class ActionsIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
    MakeApp();
  }

  void MakeApp() {
    // The old App goes first: its host came from the recorder replaced below, and its reader adds
    // to the count that is reset next.
    app_.reset();
    {
      std::lock_guard lock(mu_);
      fleetReads_ = 0;
    }
    rec_ = std::make_unique<HostRecorder>();
    Host h = rec_->MakeHost();
    // Reads includeState_ at each call, not when the host is made. editorAction asks for this
    // report only after the tool exits with editorAliasUnresolvedExit.
    h.SSHConfig = [this]() -> base::Expected<sshinclude::Report> {
      return sshinclude::Report{.State = includeState_};
    };
    app_ = New(std::move(h));
    FleetTestPeer::SetReaders(*app_, [this](fleetReaders& r) {
      r.listWorkstations = [this](const base::Context&, std::string_view,
                                  const termtree::Subjects&) {
        {
          std::lock_guard lock(mu_);
          // Counts a read as it starts, before its rows are returned. boxAction's task calls
          // finishBoxAction before refreshFleet, so once read 2 is counted the slot and the busy
          // marks of that action are already settled.
          ++fleetReads_;
        }
        cv_.notify_all();
        return std::pair{std::vector<qm::Workstation>{listed("team", "w1"), listed("team", "w2")},
                         qm::Result{}};
      };
    });
    // The rows exist before the first action, as they do in the app.
    app_->refreshFleet();
    // The refresh above has called the reader by the time it returns, so an action's own read is
    // number 2. A failed ASSERT here leaves only MakeApp, not the test that called it.
    ASSERT_EQ(FleetReads(), 1);
  }

  int FleetReads() {
    std::lock_guard lock(mu_);
    return fleetReads_;
  }
  // Waits (bounded) for the fleet read number n.
  bool WaitFleetReads(int n) {
    std::unique_lock lock(mu_);
    // The predicate is tested before the first wait, so a read that has already happened is not
    // missed. It uses >= because more reads than n may have been counted by then.
    return cv_.wait_for(lock, 5s, [&] { return fleetReads_ >= n; });
  }

  // The daemon holds team/w1 and answers writes with write.
  void ScriptDaemon(const Response& write) {
    // One daemon serves all the cases of a test, so both its routes and its recorded requests are
    // dropped; otherwise DaemonWrites() would include those of the previous case.
    daemon_->ClearRoutes();
    daemon_->ClearRequests();
    daemon_->Serve(Route::Prefix("GET", "/"), Response::Json(200, workstationJSON()));
    // Every writing method gets the same answer, so a case need not know which method or path its
    // verb uses.
    for (const char* m : {"POST", "PUT", "PATCH", "DELETE"})
      daemon_->Serve(Route::Prefix(m, "/"), write);
  }
  std::size_t DaemonWrites() const {
    std::size_t n = 0;
    // Adds 1 for each request that is not a GET, so reads made on the way to a write do not count:
    // GET, GET, PUT gives 1.
    for (const auto& r : daemon_->Requests()) n += r.method != "GET";
    return n;
  }

  // The result is the outcome and the answer joined by a comma: "true,true" for an accepted
  // action, "false," and the reason for a rejected call.
  std::string Send(std::string_view fn, std::string_view args) {
    return SendCall(*app_, *rec_, fn, args);
  }

  // Declaration order matters here. path_ is initialised from tool_, so tool_ comes first. Members
  // are destroyed in reverse, so app_ goes before rec_, and both go before the mutex, the
  // condition variable and the counter that the fleet reader uses.
  qmtest::TempHome home_;
  FakeTool tool_;
  qmtest::ScopedEnv path_{"PATH", pathWithTool(tool_)};
  std::unique_ptr<FakeDaemon> daemon_;
  std::string includeState_ = "installed";
  // Guards fleetReads_, which the App's action tasks raise while the test thread reads it. It is
  // not the App's own mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  int fleetReads_ = 0;
  std::unique_ptr<HostRecorder> rec_;
  std::unique_ptr<App> app_;
};

// Runs each box verb over both routes: the tool while the write gate is closed, the daemon's API
// once it is open. Each case also checks the route that must stay unused.
TEST_F(ActionsIntegrationTest, BoxActionsMarkRunRecordAndReread) {
  struct Case {
    const char* name;
    const char* fn;
    const char* args;
    bool open;
    Reply tool;
    // With the gate closed this answer is scripted but must go unused, since the daemon may not
    // see a single request then.
    Response daemonWrite;
    Argv wantTool;  // empty: the tool must not run
    bool wantDaemonWrite;
    std::string wantMessage;  // a part of it; empty: no message
    std::string wantClass;
  };
  const Argv none;
  const Response daemonOK = Response::Json(200, workstationJSON());
  const std::vector<Case> cases = {
      {"start, gate closed",
       "startWorkstation",
       R"(["team","w1"])",
       false,
       {},
       daemonOK,
       {"workstation", "start", "w1", "-n", "team"},
       false,
       "",
       ""},
      {"stop refused by the tool",
       "stopWorkstation",
       R"(["team","w1"])",
       false,
       {.err = "stop refused\n", .exit_code = 1},
       daemonOK,
       {"workstation", "stop", "w1", "-n", "team"},
       false,
       "stop refused",
       "error"},
      {"restart with a device away",
       "restartWorkstation",
       R"(["team","w1"])",
       false,
       {.err = std::string(kDeviceAway) + "\n"},
       daemonOK,
       {"workstation", "restart", "w1", "-n", "team"},
       false,
       std::string(kDeviceAway),
       "info"},
      {"start with another notice",
       "startWorkstation",
       R"(["team","w1"])",
       false,
       {.err = "quota nearly used\n"},
       daemonOK,
       {"workstation", "start", "w1", "-n", "team"},
       false,
       "quota nearly used",
       "error"},
      {"delete's notice",
       "deleteWorkstation",
       R"(["team","w1"])",
       false,
       {.err = "disk kept\n"},
       daemonOK,
       {"workstation", "delete", "w1", "-n", "team", "-y"},
       false,
       "disk kept",
       "info"},
      {"delete of another local workstation",
       "deleteWorkstation",
       R"(["local","other"])",
       false,
       {},
       daemonOK,
       {"workstation", "delete", "other", "-n", "local", "-y"},
       false,
       "",
       ""},
      {"start, gate open",
       "startWorkstation",
       R"(["team","w1"])",
       true,
       {},
       daemonOK,
       none,
       true,
       "",
       ""},
      {"stop, gate open, refused",
       "stopWorkstation",
       R"(["team","w1"])",
       true,
       {},
       Response::Status(403, "Forbidden", "not yours"),
       none,
       true,
       "not yours",
       "error"},
      {"delete, gate open",
       "deleteWorkstation",
       R"(["team","w1"])",
       true,
       {},
       Response::Text(200, ""),
       none,
       true,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new App for each case, so that a gate opened by one case, its recorded pushes and its read
    // count do not carry over into the next.
    MakeApp();
    tool_.ClearInvocations();
    tool_.Default(c.tool);
    ScriptDaemon(c.daemonWrite);
    if (c.open) ActionsTestPeer::SetGate(*app_, OpenGateForTest());
    // An earlier failure of the row, which a clean outcome clears.
    const std::string key = std::string(nlohmann::json::parse(c.args)[0]) + "/" +
                            std::string(nlohmann::json::parse(c.args)[1]);
    // The slot's row has to equal the action's busy key, "team/w1" for most cases, because
    // finishBoxAction clears the slot with that key.
    ActionsTestPeer::SetError(*app_, "an earlier failure", key);

    // The answer says only that the action was accepted. "stop refused by the tool" answers true
    // as well, and its failure shows up in the slot.
    EXPECT_EQ(Send(c.fn, c.args), "true,true");
    ASSERT_TRUE(WaitFleetReads(2)) << "no fleet read after the action";

    if (c.wantTool.empty()) {
      EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
    } else {
      // ElementsAre with one element asks for exactly one run with exactly these arguments, so a
      // repeated run fails too.
      EXPECT_THAT(tool_.InvocationArgs(), ElementsAre(c.wantTool));
    }
    EXPECT_EQ(DaemonWrites(), c.wantDaemonWrite ? 1u : 0u);
    // Stricter than the write count: with the gate closed not even a GET may reach the daemon.
    if (!c.open) {
      EXPECT_EQ(daemon_->RequestCount(), 0u);
    }

    const actionSlot s = ActionsTestPeer::Slot(*app_);
    if (c.wantMessage.empty()) {
      EXPECT_EQ(s.message, "");
    } else {
      EXPECT_THAT(s.message, HasSubstr(c.wantMessage));
      EXPECT_EQ(s.row, key);
    }
    EXPECT_EQ(s.cls, c.wantClass);

    EXPECT_TRUE(pushedBusy(*rec_, key)) << "the page never saw the row busy";
    const State st = ActionsTestPeer::CopyState(*app_);
    // boxAction created the map when it set the mark, and clearing only erases the key, so the map
    // is still there, without this key.
    ASSERT_TRUE(st.Busy.has_value());
    EXPECT_FALSE(st.Busy->contains(key));
    // The row flags are kept apart from the map and cleared by markBusyLocked, so they need a
    // check of their own.
    for (const Workstation& row : st.Workstations) EXPECT_FALSE(row.Busy) << row.Name;
  }
}

// boxAction changes the map and the row's flag under one lock before it pushes, so the page sees
// both in the same document without waiting for the next fleet read.
TEST_F(ActionsIntegrationTest, TheRowIsFlaggedBusyInTheFirstPush) {
  tool_.Default({});
  // Doubles as the index of the next document: if 2 were pushed so far, docs[2] is the first one
  // the action caused.
  const std::size_t before = pushes(*rec_).size();
  EXPECT_EQ(Send("stopWorkstation", R"(["team","w1"])"), "true,true");
  ASSERT_TRUE(WaitFleetReads(2));
  const std::vector<nlohmann::json> docs = pushes(*rec_);
  ASSERT_GT(docs.size(), before);
  const nlohmann::json& marked = docs[before];
  EXPECT_EQ(marked["busy"], (nlohmann::json{{"team/w1", true}}));
  EXPECT_EQ(marked["workstations"][0]["name"], "w1");
  EXPECT_EQ(marked["workstations"][0]["busy"], true);
  // The neighbour's key is "team/w2", so markBusyLocked leaves its flag alone.
  EXPECT_EQ(marked["workstations"][1]["busy"], false);
}

TEST_F(ActionsIntegrationTest, HostileNamesAreRefusedBeforeAnyRun) {
  struct Case {
    const char* fn;
    const char* args;
    std::string want;  // a part of the rejection
  };
  const std::vector<Case> cases = {
      {"startWorkstation", R"(["-rf","w1"])", "is not a workstation name"},
      {"stopWorkstation", R"(["team","--help"])", "is not a workstation name"},
      {"restartWorkstation", R"(["team","W1"])", "is not a workstation name"},
      {"deleteWorkstation", R"(["team","../w1"])", "is not a workstation name"},
      {"startWorkstation", R"(["team",""])", "missing workstation"},
      {"stopWorkstation", R"([])", "missing workstation"},
      {"deleteWorkstation", R"(["local","local-runtime"])",
       "the local runtime has its own delete, which also removes its configuration"},
      {"openEditor", R"(["team","-o"])", "is not a workstation name"},
      {"openEditor", R"(["","w1"])", "missing workstation"},
      {"openShell", R"(["team","-x"])", "is not a workstation name"},
      {"updateWorkstation", R"([{"namespace":"team","name":"../../escape","file":"kind: x"}])",
       "is not a workstation name"},
      {"updateWorkstation", R"([{"namespace":"team","name":"w1"}])", "missing workstation"},
      {"copyWorkstation", R"([{"namespace":"team","source":"w1","name":"-x"}])",
       "is not a workstation name"},
      {"copyWorkstation", R"([{"namespace":"team","source":"../w1","name":"w2"}])",
       "is not a workstation name"},
      {"copyWorkstation",
       R"([{"namespace":"team","source":"w1","name":"w2","sourceVersion":"--force"}])",
       "is not a version"},
      {"applyWorkstation", R"([{"namespace":"..","name":"escape","file":"kind: x"}])", ""},
      {"applyWorkstation", R"([{"namespace":"team","name":"/tmp/escape","file":"kind: x"}])", ""},
      {"cloudProviders", R"(["-n"])", R"(\"-n\" is not a namespace)"},
      {"cloudProviders", R"(["Team"])", R"(\"Team\" is not a namespace)"},
  };
  // The daemon is scripted and the gate opened so that a call that got past the name check would
  // be answered and recorded, not merely fail for want of a route.
  ScriptDaemon(Response::Json(200, workstationJSON()));
  ActionsTestPeer::SetGate(*app_, OpenGateForTest());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.args);
    const std::string answer = Send(c.fn, c.args);
    EXPECT_THAT(answer, ::testing::StartsWith("false,"));
    EXPECT_THAT(answer, HasSubstr(c.want));
  }
  // Looked at once, after the whole list: the records are not cleared between cases, so a run
  // caused by any one of them would show here.
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
  EXPECT_EQ(daemon_->RequestCount(), 0u);
  const State st = ActionsTestPeer::CopyState(*app_);
  // Both forms occur. checkWorkstation rejects before any mark is set, but applyWorkstation marks
  // "createWorkstation" busy first and leaves the names to the create, so the map may exist and be
  // empty again.
  EXPECT_TRUE(!st.Busy || st.Busy->empty());
  EXPECT_EQ(st.ActionError, "");
  // Nothing was written outside the workstation files' folder, nor inside.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.Path())) {
    EXPECT_THAT(entry.path().string(), ::testing::Not(HasSubstr("escape")));
  }
  // Joining a folder with an absolute path drops the folder, so the name "/tmp/escape" is the case
  // that could land here instead of under the home.
  EXPECT_FALSE(std::filesystem::exists("/tmp/escape.yaml"));
}

// Covers the three ends of finishEditorAction that depend on the tool's output, its exit code and
// the state of the ssh include, with a double click in each case.
TEST_F(ActionsIntegrationTest, EditorOpensOnceAndReportsTheAlias) {
  struct Case {
    const char* name;
    std::string include;
    Reply tool;
    std::string wantMessage;
    std::string wantClass;
  };
  const std::vector<Case> cases = {
      {"clean open shows the first line",
       "installed",
       {.delay = 300ms, .out = "Opened w1 in VS Code\nmore\n"},
       "Opened w1 in VS Code",
       "info"},
      {"alias unresolved without the include",
       "missing",
       {.delay = 300ms, .err = "ssh: Could not resolve hostname\n", .exit_code = 3},
       "VS Code can't reach w1: ssh can't find it by name.",
       "error"},
      {"alias unresolved with the include",
       "installed",
       {.delay = 300ms, .err = "ssh: Could not resolve hostname\n", .exit_code = 3},
       "ssh: Could not resolve hostname",
       "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    includeState_ = c.include;
    MakeApp();
    tool_.ClearInvocations();
    tool_.Default(c.tool);
    // Two clicks while the first open still runs.
    EXPECT_EQ(Send("openEditor", R"(["team","w1"])"), "true,true");
    // The tool's 300 ms delay keeps the first open running, so beginEditorAction finds
    // "editor:team/w1" already marked. The call still answers true but starts nothing.
    EXPECT_EQ(Send("openEditor", R"(["team","w1"])"), "true,true");
    // The outcome's own push.
    ASSERT_TRUE(rec_->WaitFor([&](const HostRecorder& r) {
      // An editor action starts no fleet read, so the read count can't signal its end.
      // finishEditorAction writes the slot and clears the marks under one lock before the push, so
      // a document with the wanted class means that all of it is done.
      for (const std::string& script : r.evals) {
        const std::optional<nlohmann::json> doc = pushedDoc(script);
        if (doc && (*doc)["actionClass"] == c.wantClass) return true;
      }
      return false;
    }));
    EXPECT_THAT(tool_.InvocationArgs(),
                ElementsAre(Argv{"workstation", "code", "w1", "-n", "team"}));
    const actionSlot s = ActionsTestPeer::Slot(*app_);
    // For the clean open, firstOutputLine trims "Opened w1 in VS Code\nmore\n" and cuts at the
    // first line break, which leaves "Opened w1 in VS Code".
    EXPECT_THAT(s.message, HasSubstr(c.wantMessage));
    EXPECT_EQ(s.cls, c.wantClass);
    // The message is filed under the row's key, not under "editor:team/w1", the key that was busy.
    EXPECT_EQ(s.row, "team/w1");
    EXPECT_TRUE(pushedBusy(*rec_, "editor:team/w1"));
    EXPECT_FALSE(ActionsTestPeer::CopyState(*app_).Busy->contains("editor:team/w1"));
  }
}

TEST_F(ActionsIntegrationTest, FileActionsAnswerAfterTheToolAndReread) {
  const std::string file =
      "kind: Workstation\nmetadata:\n  name: w2\n  namespace: team\nspec: {}\n";
  struct Case {
    const char* name;
    const char* fn;
    // The call's single argument. The first case spells its keys "Namespace" and "NAME" and must
    // still reach team/w2, so the case of the keys may not matter.
    nlohmann::json arg;
    Reply tool;
    std::string busyKey;
    // Compared in full with the last run's arguments, not as a prefix.
    Argv wantArgsPrefix;
    nlohmann::json wantAnswer;  // null: a rejection holding wantError
    std::string wantError;
  };
  const std::string saved = home_.Join("workstations/team/w2.yaml");
  const std::vector<Case> cases = {
      {"update",
       "updateWorkstation",
       {{"Namespace", "team"}, {"NAME", "w2"}, {"file", file}},
       {.out = "  workstation/w2 configured \n"},
       "team/w2",
       {"apply", "--filename=" + saved},
       {{"output", "workstation/w2 configured"}},
       ""},
      {"update refused by the tool",
       "updateWorkstation",
       {{"namespace", "team"}, {"name", "w2"}, {"file", file}},
       {.err = "spec.size: unknown size\n", .exit_code = 1},
       "team/w2",
       {"apply", "--filename=" + saved},
       nullptr,
       "spec.size: unknown size"},
      {"copy",
       "copyWorkstation",
       {{"namespace", "team"}, {"source", "w1"}, {"name", "w3"}, {"browserPreview", true}},
       {.out = "copied\n"},
       "team/w1",
       {"copy", "workstation", "w1", "w3", "-n", "team", "--browser-preview=true"},
       {{"output", "copied"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeApp();
    tool_.ClearInvocations();
    tool_.Default(c.tool);
    // The page sends its arguments as an array, so the object is wrapped in one:
    // [{"namespace":"team",...}].
    const std::string answer = Send(c.fn, nlohmann::json::array({c.arg}).dump());
    if (c.wantAnswer.is_null()) {
      EXPECT_THAT(answer, ::testing::StartsWith("false,"));
      EXPECT_THAT(answer, HasSubstr(c.wantError));
      // A failed file action writes no action error and reads nothing.
      EXPECT_EQ(ActionsTestPeer::Slot(*app_).message, "");
    } else {
      ASSERT_THAT(answer, ::testing::StartsWith("true,"));
      // Skips the five characters of "true,". The update case also shows that the output comes
      // back trimmed: "  workstation/w2 configured \n" is answered without its outer blanks.
      EXPECT_EQ(nlohmann::json::parse(answer.substr(5)), c.wantAnswer);
      // fileAction hands the refresh to a task of its own, so the read may come after the answer
      // and has to be waited for.
      EXPECT_TRUE(WaitFleetReads(2)) << "no fleet read after the file action";
    }
    const std::vector<Argv> runs = tool_.InvocationArgs();
    ASSERT_FALSE(runs.empty());
    // Only the last run is compared, which leaves room for other tool runs before it.
    EXPECT_EQ(runs.back(), c.wantArgsPrefix);
    // For a copy the busy row is the source, "team/w1", not the new workstation w3.
    EXPECT_TRUE(pushedBusy(*rec_, c.busyKey));
    // Needs no wait: fileAction clears the mark before it returns the answer.
    EXPECT_FALSE(ActionsTestPeer::CopyState(*app_).Busy->contains(c.busyKey));
  }
}

TEST_F(ActionsIntegrationTest, LogoutFailureShowsAsTheActionError) {
  // Only the sign-out gets this complaint; any other command falls to the default below, which
  // fails without a text.
  tool_.On(Match::Prefix({"auth", "logout"}), {.err = "not signed in to prod\n", .exit_code = 1});
  tool_.Default({.exit_code = 1});
  EXPECT_EQ(Send("logout", R"(["prod"])"), "true,true");
  ASSERT_TRUE(WaitFleetReads(2));
  const actionSlot s = ActionsTestPeer::Slot(*app_);
  EXPECT_EQ(s.message, "Couldn't sign out of prod: not signed in to prod");
  EXPECT_EQ(s.cls, "error");
  EXPECT_EQ(s.row, "");
  EXPECT_THAT(tool_.InvocationArgs(), ::testing::Contains(Argv{"auth", "logout", "prod"}));

  // An option-like control plane never reaches the tool.
  tool_.ClearInvocations();
  EXPECT_EQ(Send("logout", R"(["--all"])"), "true,true");
  // Read 1 came from SetUp and read 2 from the first sign-out, so this one is number 3: the
  // refused sign-out reads the fleet again too.
  ASSERT_TRUE(WaitFleetReads(3));
  EXPECT_THAT(ActionsTestPeer::Slot(*app_).message, HasSubstr("Couldn't sign out of --all: "));
  for (const Argv& run : tool_.InvocationArgs()) {
    // Other tool commands may still run here; only "auth logout" may not. The size is tested first
    // because a run can have fewer than two arguments.
    EXPECT_FALSE(run.size() >= 2 && run[0] == "auth" && run[1] == "logout");
  }
}

TEST_F(ActionsIntegrationTest, TroubleshootAnswersTheFailedStepsOrWhyNot) {
  struct Case {
    const char* name;
    const char* args;
    Reply tool;
    Argv wantTool;  // empty: the tool must not run
    // In the first case the step's LastRunID 2 picks the History entry with ID 2, which supplies
    // the exit code, the error text and lastRunAt: "t2" is that run's StartedAt, not the step's
    // UpdatedAt "t1". A complaint of the tool is still a "true," answer, with the text under
    // "error".
    std::string answer;
  };
  // The "--" ends the options, so the workstation's name after it can only be read as a plain
  // argument.
  const Argv run{"workstation",
                 "troubleshoot",
                 "--namespace=team",
                 "--workstation-uid=u-1",
                 "--json",
                 "--failed",
                 "--",
                 "w1"};
  const std::vector<Case> cases = {
      {"a failed step with its run",
       R"(["team","w1","u-1"])",
       {.out = R"({"CurrentState":[{"Kind":"install","Target":"go","Status":"failed",)"
               R"("LastRunID":2,"UpdatedAt":"t1"}],"History":[{"Kind":"install",)"
               R"("Target":"go","ID":2,"Status":"failed","StartedAt":"t2",)"
               R"("Stderr":"no space left\n","ExitCode":1}]})"},
       run,
       R"(true,{"steps":[{"kind":"install","target":"go","lastRunAt":"t2","exitCode":1,)"
       R"("hasRun":true,"stderr":"no space left\n"}]})"},
      {"nothing failed",
       R"(["team","w1","u-1"])",
       {.out = R"({"CurrentState":[],"History":[]})"},
       run,
       "true,{}"},
      {"the tool's complaint",
       R"(["team","w1","u-1"])",
       {.err = "troubleshoot: workstation not found\n", .exit_code = 1},
       run,
       R"(true,{"error":"troubleshoot: workstation not found"})"},
      {"no uid",
       R"(["team","w1"])",
       {},
       {},
       R"(true,{"error":"Choose a workstation before reading its report."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tool_.ClearInvocations();
    tool_.Default(c.tool);
    EXPECT_EQ(Send("workstationTroubleshoot", c.args), c.answer);
    if (c.wantTool.empty()) {
      EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
    } else {
      EXPECT_THAT(tool_.InvocationArgs(), ElementsAre(c.wantTool));
    }
  }
}

TEST_F(ActionsIntegrationTest, ClearAndCancelCalls) {
  ActionsTestPeer::SetError(*app_, "stays until dismissed", "team/w1");
  EXPECT_EQ(Send("clearActionError", "[]"), "true,true");
  EXPECT_EQ(ActionsTestPeer::Slot(*app_).message, "");

  std::atomic<bool> cancelled = false;
  AppTestPeer::SetLoginCancel(*app_, [&] { cancelled = true; });
  ActionsTestPeer::Edit(*app_, [](State& s) {
    s.Login = Login{.Active = true, .UserCode = "ABCD", .VerifyURL = "https://cp.test/verify"};
  });
  // Taken before the first cancel, because the checks below are relative: each cancelLogin raises
  // the number by exactly one, whether or not a login is active.
  const std::uint64_t gen = ActionsTestPeer::LoginGen(*app_);
  EXPECT_EQ(Send("cancelLogin", "[]"), "true,true");
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(ActionsTestPeer::CopyState(*app_).Login, Login{});
  EXPECT_EQ(ActionsTestPeer::LoginGen(*app_), gen + 1);
  // With nothing running it still resets and moves on.
  EXPECT_EQ(Send("cancelLogin", "[]"), "true,true");
  EXPECT_EQ(ActionsTestPeer::LoginGen(*app_), gen + 2);

  // The cancel above reset the whole Login, including its VerifyURL, so there is nothing to
  // reopen.
  EXPECT_THAT(Send("reopenVerify", "[]"), HasSubstr("no verification URL yet"));
  // A URL is present now, but with a file scheme, and the call must reject it instead of passing
  // it to the host.
  ActionsTestPeer::Edit(*app_, [](State& s) { s.Login.VerifyURL = "file:///etc/passwd"; });
  EXPECT_THAT(Send("reopenVerify", "[]"), ::testing::StartsWith("false,"));
  ActionsTestPeer::Edit(*app_, [](State& s) { s.Login.VerifyURL = "https://cp.test/verify"; });
  EXPECT_EQ(Send("reopenVerify", "[]"), "true,true");
  // Compares the whole list, so it also proves that the two rejected calls opened nothing.
  EXPECT_EQ(rec_->Get(&HostRecorder::openedURLs), Argv{"https://cp.test/verify"});
}

}  // namespace
}  // namespace qm::bridge
