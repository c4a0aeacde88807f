// Binding writes from the Ports page against the fake daemon (the binding
// list) and the fake tool (every write): one write per workstation at a
// time, one write of the whole application at a time, failures as action
// errors, the settle refresh, busy marks cleared on every path, and the
// taken-port fixes and overrides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/bindings_test_util.h"
#include "internal/cli/localapi/lists.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using qmtest::Match;
using qmtest::Reply;

// The tests send page calls as JSON through the App's Handle and judge them by the answer, the
// tool runs and the busy marks left behind. Load serves a list from the fake daemon and refreshes
// once, so the rows exist before the first call. Writes go to a fake tool placed first on PATH.
// The daemon keeps serving the same list whatever the tool was told, so a refresh after a write
// brings back the old bindings.
std::string binding(const std::string& name, const std::string& ws, const std::string& spec,
                    const std::string& status = "{}") {
  return R"({"apiVersion":"core.example.test/v1","kind":"LocalBinding","metadata":{"name":")" +
         name + R"(","namespace":"team"},"spec":{"workstationSelector":{"matchName":")" + ws +
         R"("},)" + spec + R"(},"status":)" + status + "}";
}

// Binding and workstation share a name here, but the keys differ: the row is "team/web" and its
// line "web|port|8080".
const std::string kWeb = binding("web", "web", R"("ports":[{"remotePort":8080,"localPort":8080}])");
const std::string kAPI = binding("api", "api", R"("ports":[{"remotePort":9090,"localPort":9090}])");

// The wanted local port is the same as the remote one, and heldBy fills both the holder and its
// workstation. When it is empty both keys are left out.
std::string takenStatus(const std::string& ws, int port, const std::string& heldBy = "") {
  std::string held;
  if (!heldBy.empty()) {
    held = R"(,"heldBy":")" + heldBy + R"(","heldByWorkstation":")" + heldBy + R"(")";
  }
  return R"({"dropped":[{"kind":"tcp","workstation":")" + ws + R"(","remotePort":)" +
         std::to_string(port) + R"(,"wantedLocalPort":)" + std::to_string(port) +
         R"(,"taken":true)" + held + "}]}";
}

// A tool answer that counts its runs in a file and fails from run `from` on,
// saying "apply failed <n>"; each run appends "start"/"end" lines to a log.
Reply countingApply(const std::string& dir, int from, std::chrono::milliseconds pause = 0ms) {
  // The counter lives in a file because each run is a new process. With from at 2, run 1 succeeds
  // and runs 2 and 3 fail as "apply failed 2" and "apply failed 3"; with 0 no run fails. Two
  // overlapping runs would show as two "start" lines in a row.
  const std::string script =
      "n=$(cat \"$1/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$1/count\"; "
      "echo start >> \"$1/log\"; sleep " +
      std::to_string(pause.count() / 1000.0) +
      "; echo end >> \"$1/log\"; "
      "if [ \"$2\" -gt 0 ] && [ $n -ge \"$2\" ]; then echo \"apply failed $n\" >&2; exit 1; fi";
  // The word after the script fills $0, which makes the directory $1 and the limit $2.
  return Reply{.exec = {"/bin/sh", "-c", script, "sh", dir, std::to_string(from)}};
}

class BindingWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The socket is in the directory that homeEnv_ names, and it is up before the App is made.
    auto started = qmtest::FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
    Host h = rec_.MakeHost();
    h.GOOS = "linux";
    app_ = New(std::move(h));
    // Zero makes bindingWrite skip both the pause and the second refresh, so tests that are not
    // about settling stay quick.
    BindingsTestPeer::UseSettle(*app_, 0ms);
    // Every port counts as free unless a test says otherwise.
    BindingsTestPeer::UseProbe(*app_, [](std::int64_t) { return true; });
  }
  // Closes the App while the daemon and recorder still exist. The settle test has closed it
  // already, so Close runs twice there.
  void TearDown() override { app_->Close(); }

  void Serve(const std::vector<std::string>& items) {
    daemon_->ClearRoutes();
    const localapi::Request r = localapi::LocalBindings(500, "");
    // The builder's target includes a query, while the route matches the path alone, so everything
    // from the question mark on is cut.
    daemon_->ServeList(qmtest::Route::Exact("GET", r.Target.substr(0, r.Target.find('?'))),
                       qmtest::ListScript{.items = items});
  }
  // Refreshes in this thread, so the rows are stored on return. A failed assertion here leaves
  // only Load, and the test itself goes on.
  void Load(const std::vector<std::string>& items) {
    Serve(items);
    BindingsTestPeer::Refresh(*app_);
    ASSERT_TRUE(BindingsTestPeer::Stored(*app_).Loaded);
  }
  // Returns while the call may still be running, which lets a test have two in progress. The
  // counter is static so that ids stay unique across tests.
  std::int64_t Start(std::string_view fn, std::string_view args) {
    static std::atomic<std::int64_t> next{1000};
    const std::int64_t id = next++;
    app_->Handle("{\"id\":" + std::to_string(id) + ",\"fn\":\"" + std::string(fn) +
                 "\",\"args\":" + std::string(args) + "}");
    return id;
  }
  // The answer's value part: "true,true" or "false,<message>".
  std::string Answer(std::int64_t id) {
    const std::string script = rec_.AnswerOf(id);
    const std::string prefix = "window.__qmResolve(" + std::to_string(id) + ",";
    if (!script.starts_with(prefix)) return "";
    // The last character is the closing parenthesis: from a script ending in "1000,true,true)"
    // this leaves "true,true".
    return script.substr(prefix.size(), script.size() - prefix.size() - 1);
  }
  std::string Send(std::string_view fn, std::string_view args) { return Answer(Start(fn, args)); }
  std::string ActionError() {
    std::string out;
    AppTestPeer::Edit(*app_, [&](State& s) { out = s.ActionError; });
    return out;
  }
  // Empty when the tool has not run yet, because the file is then missing.
  std::string Log() {
    std::ifstream in(dir_.Join("log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The order of the members matters: each directory or tool comes before the environment entry
  // that uses it, and app_ is last so that it is destroyed first.
  qmtest::TempDir home_{"qm-home-"};
  qmtest::ScopedEnv homeEnv_{"QUARRYMINT_HOME", home_.Path()};
  qmtest::TempDir dir_{"qm-apply-"};
  qmtest::FakeTool tool_;
  qmtest::ScopedEnv path_{"PATH", tool_.PathPrepended(std::getenv("PATH"))};
  std::unique_ptr<qmtest::FakeDaemon> daemon_;
  HostRecorder rec_;
  std::unique_ptr<App> app_;
};

TEST_F(BindingWriteTest, TwoWritesToOneWorkstationOneIsRefused) {
  Load({kWeb});
  // The half second keeps the first write's row mark set while the second call arrives.
  tool_.On(Match::Prefix({"apply"}), countingApply(dir_.Path(), 0, 500ms));
  const auto a = Start("setBindingLine", R"(["team/web","web|port|8080",false])");
  const auto b = Start("setBindingLine", R"(["team/web","web|port|8080",false])");
  // Either call may get there first, so the answers are sorted; "false" comes before "true".
  std::vector<std::string> answers = {Answer(a), Answer(b)};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers[0], R"(false,"a change to this workstation's bindings is already running")");
  EXPECT_EQ(answers[1], "true,true");
  EXPECT_EQ(BindingsTestPeer::BusyCount(*app_), 0u);
}

TEST_F(BindingWriteTest, WritesToTwoWorkstationsRunOneAfterTheOther) {
  Load({kWeb, kAPI});
  tool_.On(Match::Prefix({"apply"}), countingApply(dir_.Path(), 0, 500ms));
  const auto a = Start("setBindingLine", R"(["team/web","web|port|8080",false])");
  const auto b = Start("setBindingLine", R"(["team/api","api|port|9090",false])");
  // Both rows show busy while one waits for the other.
  bool both = false;
  // Polls for at most 400 times 5 ms, about two seconds. The marks are set before the write lock
  // is taken, so both can be seen while one write waits.
  for (int i = 0; i < 400 && !both; ++i) {
    both = BindingsTestPeer::Busy(*app_, "binding:team/web") &&
           BindingsTestPeer::Busy(*app_, "binding:team/api");
    if (!both) {
      ASSERT_TRUE(base::Context().Wait(5ms));
    }
  }
  EXPECT_TRUE(both);
  const Bindings pushed = BindingsTestPeer::Pushed(*app_);
  EXPECT_EQ(Answer(a), "true,true");
  EXPECT_EQ(Answer(b), "true,true");
  // Had the writes overlapped, the second "start" would come before the first "end".
  EXPECT_EQ(Log(), "start\nend\nstart\nend\n");
  EXPECT_EQ(BindingsTestPeer::BusyCount(*app_), 0u);
  (void)pushed;
}

TEST_F(BindingWriteTest, ToolFailureBecomesTheActionError) {
  Load({kWeb});
  tool_.On(Match::Prefix({"apply"}), Reply{.err = "port 8080 is held\n", .exit_code = 1});
  EXPECT_EQ(Send("setBindingLine", R"(["team/web","web|port|8080",false])"),
            R"(false,"port 8080 is held")");
  // The action error puts the write's title before the tool's reason, while the answer has the
  // reason alone.
  EXPECT_EQ(ActionError(), "Couldn't change the port: port 8080 is held");
  EXPECT_EQ(BindingsTestPeer::BusyCount(*app_), 0u);

  // A refusal before any write leaves the action error alone.
  EXPECT_EQ(Send("setBindingLine", R"(["team/nowhere","x|port|1",false])"),
            R"(false,"no workstation team/nowhere on the Bindings page")");
  // This one is refused later than the unknown workstation, inside the work and after the marks
  // were set, so the count below also covers clearing them after a refusal.
  EXPECT_EQ(Send("setBindingLine", R"(["team/web","web|port|1",false])"),
            R"(false,"that forward is no longer in the binding")");
  EXPECT_EQ(ActionError(), "Couldn't change the port: port 8080 is held");
  EXPECT_EQ(BindingsTestPeer::BusyCount(*app_), 0u);
}

TEST_F(BindingWriteTest, SettleRefreshAndCloseDuringIt) {
  Load({kWeb});
  BindingsTestPeer::UseSettle(*app_, bindingsSettle);
  // Drops the requests made by Load, so that the count below is the write's own.
  daemon_->ClearRequests();
  const auto started = std::chrono::steady_clock::now();
  // Switching does not re-read the binding, so its requests come from the two refreshes alone: two
  // each, four in all.
  EXPECT_EQ(Send("setBindingEnabled", R"(["team/web",false])"), "true,true");
  // The answer is sent only after the pause and the second refresh.
  EXPECT_GE(std::chrono::steady_clock::now() - started, bindingsSettle);
  // The refresh under the write lock, then the one after the pause (each
  // reads the local bindings and asks for the host accesses).
  EXPECT_EQ(daemon_->RequestCount(), 4u);
  ASSERT_EQ(tool_.InvocationArgs().back(),
            (std::vector<std::string>{"binding", "disable", "web", "-n", "team"}));

  // Close during the pause: the pause ends, the marks go.
  const auto id = Start("setBindingEnabled", R"(["team/web",true])");
  // Waits for the second tool run, then a little longer so that the write has reached its pause
  // before Close.
  ASSERT_TRUE(tool_.WaitForInvocations(base::Context(), 2));
  ASSERT_TRUE(base::Context().Wait(300ms));
  const auto closing = std::chrono::steady_clock::now();
  app_->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, bindingsSettle);
  // Read straight after Close, so the interrupted write must have cleared its marks by the time
  // Close returns.
  EXPECT_EQ(BindingsTestPeer::BusyCount(*app_), 0u);
  (void)id;
}

TEST_F(BindingWriteTest, FixWhoseSecondApplyFails) {
  const std::string web = binding("web", "web", R"("ports":[{"remotePort":3000,"localPort":3000}])",
                                  takenStatus("team/web", 3000));
  // A second binding for the same workstation: one row, with a taken port in each of its two
  // bindings.
  const std::string extra =
      binding("web-extra", "web", R"("ports":[{"remotePort":4000,"localPort":4000}])",
              takenStatus("team/web", 4000));
  Load({web, extra});
  // The first binding's apply succeeds and the second's fails, which leaves the fix half done.
  tool_.On(Match::Prefix({"apply"}), countingApply(dir_.Path(), 2));
  EXPECT_EQ(Send("fixBindingLines", R"(["team/web"])"), R"(false,"apply failed 2")");
  EXPECT_EQ(ActionError(), "Couldn't move the ports: apply failed 2");
  const auto calls = tool_.Invocations();
  // Two runs and no third: the first binding's move is not undone after the failure.
  ASSERT_EQ(calls.size(), 2u);
  // The first binding was applied with its port moved above 3000.
  ASSERT_TRUE(calls[0].file);
  EXPECT_THAT(calls[0].file->content, ::testing::HasSubstr(R"("localPort":3001)"));
  EXPECT_THAT(calls[0].file->content, ::testing::HasSubstr(R"("name":"web")"));
  EXPECT_EQ(BindingsTestPeer::BusyCount(*app_), 0u);

  // Nothing movable: refused before any apply.
  Load({kWeb});
  EXPECT_EQ(Send("fixBindingLines", R"(["team/web"])"), R"(false,"no taken port here can move")");
  // Still the two runs from before, so the refusal started no tool.
  EXPECT_EQ(tool_.Invocations().size(), 2u);
}

TEST_F(BindingWriteTest, OverrideWhosePinAndPutBackFail) {
  // The holder: api has local port 3000 reserved, and the web binding below wants the same port
  // and is reported as dropped because of it.
  const std::string api = binding(
      "api", "api", R"("ports":[{"remotePort":3000,"localPort":3000}])",
      R"({"reservedPorts":[{"workstation":"team/api","localPort":3000,"remotePort":3000}]})");
  const std::string web = binding("web", "web", R"("ports":[{"remotePort":3000,"localPort":3000}])",
                                  takenStatus("team/web", 3000, "team/api"));
  Load({api, web});
  const Bindings page = BindingsTestPeer::Stored(*app_);
  // Points into page, a copy of the stored document, which therefore has to outlive it.
  const bindings::Row* row = nullptr;
  for (const auto& r : page.Page.Rows) {
    if (r.Key == "team/web") row = &r;
  }
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->Lines.at(0).Override);
  // Run 1 moves api off the port, run 2 fails to give it to web and run 3 fails to put api back,
  // so the answer carries both failures.
  tool_.On(Match::Prefix({"apply"}), countingApply(dir_.Path(), 2));
  EXPECT_EQ(
      Send("overrideBindingPort", R"(["team/web","web|port|3000"])"),
      R"(false,"apply failed 2, and api was moved to another port and couldn't be put back: apply failed 3")");
  const auto calls = tool_.Invocations();
  ASSERT_EQ(calls.size(), 3u);
  // The three files show the order: api given local port 0, then web, then api with 3000 again.
  EXPECT_THAT(calls[0].file->content, ::testing::HasSubstr(R"("localPort":0)"));
  EXPECT_THAT(calls[1].file->content, ::testing::HasSubstr(R"("name":"web")"));
  EXPECT_THAT(calls[2].file->content, ::testing::HasSubstr(R"("localPort":3000)"));
  EXPECT_EQ(BindingsTestPeer::BusyCount(*app_), 0u);

  // api's own line is not kept off its port by another binding, so there is nothing to override.
  EXPECT_EQ(Send("overrideBindingPort", R"(["team/api","api|port|3000"])"),
            R"(false,"nothing here holds that port that this page can move")");
}

TEST_F(BindingWriteTest, AddsAndReads) {
  Load({kWeb, kAPI});
  // A local port another binding uses is refused before any re-read.
  daemon_->ClearRequests();
  EXPECT_EQ(Send("addBindingPort", R"(["team/web",7000,9090,true])"),
            R"(false,"localhost:9090 is already used on this PC")");
  // The id was listed before the write was tried, so an empty list shows that the refusal took it
  // out again.
  EXPECT_TRUE(BindingsTestPeer::Added(*app_)["team/web"].empty());

  tool_.On(Match::Prefix({"apply"}), Reply{});
  EXPECT_EQ(Send("addBindingPort", R"(["team/web",7000,7000,true])"), "true,true");
  // The served list never gains port 7000, so this id comes from markAdded and stays because the
  // write succeeded.
  EXPECT_EQ(BindingsTestPeer::Added(*app_)["team/web"],
            (std::vector<std::string>{"web|port|7000"}));

  EXPECT_EQ(Send("connectBinding", R"(["team/web"])"),
            R"(false,"this workstation already has a binding")");
  EXPECT_EQ(Send("openBindingLine", R"(["team/web","web|port|8080"])"),
            R"(false,"that forward has no address to open")");

  tool_.On(Match::Prefix({"binding", "get", "web"}), Reply{.out = "kind: LocalBinding\n"});
  // The tool's line break comes back as a JSON escape inside a quoted string.
  EXPECT_EQ(Send("bindingYAML", R"(["team/web"])"), R"(true,"kind: LocalBinding\n")");
}

}  // namespace
}  // namespace qm::bridge
