// The device-code sign-in against the fake tool: the events a run of
// `auth login` turns into, however the tool ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/login_session.h"
#include "testing/fake_tool/fake_tool.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeTool;
using qmtest::Match;
using qmtest::Reply;

// Carries both addresses, so kCodeEvent also proves that the complete one is preferred.
const std::string kCode =
    R"({"event":"device_code","user_code":"ABCD-1234",)"
    R"("verification_uri":"https://cp.example/device",)"
    R"("verification_uri_complete":"https://cp.example/device?code=ABCD-1234"})";
const LoginEvent kCodeEvent{.UserCode = "ABCD-1234",
                            .VerifyURL = "https://cp.example/device?code=ABCD-1234"};

// Events are compared whole, so this one also demands that the last event repeats neither the code
// nor the address.
LoginEvent Done(bool ok, std::string err = "") {
  return LoginEvent{.Done = true, .OK = ok, .ErrMsg = std::move(err)};
}

class LoginSessionTest : public ::testing::Test {
 protected:
  // The callback may fill a local vector by reference because RunLoginSession returns only after
  // its last call to it.
  std::vector<LoginEvent> Run(const base::Context& ctx, std::string_view url,
                              const Launcher& launcher) {
    std::vector<LoginEvent> events;
    RunLoginSession(
        ctx, url, [&](const LoginEvent& e) { events.push_back(e); }, launcher);
    return events;
  }
  std::vector<LoginEvent> Run(std::string_view url = "") {
    return Run(base::Context::Background(), url, launcher_);
  }

  // Members are built in this order, and both the tool and the launcher are made from app_, so
  // app_ has to stay first.
  testapp::FakeApp app_;
  FakeTool tool_{app_.MakeDir("app/bin")};
  Launcher launcher_ = app_.Launch({"PATH=/usr/bin:/bin"});
};

TEST_F(LoginSessionTest, EventsFollowTheToolsLines) {
  struct Case {
    const char* name;
    Reply reply;
    std::vector<LoginEvent> want;
  };
  // Each row gives the lines and the way the tool ends, then every event expected in order. The
  // last "error" message outranks everything, even a success with exit status 0; then a success
  // line counts, and only after that the exit status, which separates "sign-in failed" from
  // "sign-in cancelled". Lines that do not decode or carry an unknown event yield no event of
  // their own.
  const std::vector<Case> cases = {
      {"code then success", {.lines = {kCode, R"({"event":"success"})"}}, {kCodeEvent, Done(true)}},
      {"plain address when no complete one, code twice",
       {.lines = {R"({"event":"device_code","user_code":"A","verification_uri":"https://v"})",
                  R"({"event":"device_code","user_code":"B","verification_uri":"https://v",)"
                  R"("verification_uri_complete":""})",
                  R"({"event":"success"})"}},
       {{.UserCode = "A", .VerifyURL = "https://v"},
        {.UserCode = "B", .VerifyURL = "https://v"},
        Done(true)}},
      {"error wins over success",
       {.lines = {R"({"event":"success"})", R"({"event":"error","message":"denied"})"}},
       {Done(false, "denied")}},
      {"later error replaces earlier",
       {.lines = {R"({"event":"error","message":"first"})",
                  R"({"event":"error","message":"second"})"},
        .exit_code = 1},
       {Done(false, "second")}},
      {"exit 0 saying nothing is a cancel", {}, {Done(false, "sign-in cancelled")}},
      {"junk and unknown events are skipped",
       {.lines = {"not json", R"({"event":7})", R"({"event":"progress"})", "[]"}},
       {Done(false, "sign-in cancelled")}},
      {"early exit with an error",
       {.lines = {kCode}, .exit_code = 2},
       {kCodeEvent, Done(false, "sign-in failed")}},
      {"killed by a signal",
       {.lines = {kCode}, .kill_signal = SIGKILL},
       {kCodeEvent, Done(false, "sign-in failed")}},
      {"own message beats exit status",
       {.lines = {R"({"event":"error","message":"code expired"})"}, .exit_code = 1},
       {Done(false, "code expired")}},
  };
  for (const Case& c : cases) {
    // It sits in the same folder as tool_, so the launcher_ used by Run() still finds it.
    FakeTool tool(app_.At("app/bin"));  // a fresh record and rules per case
    tool.On(Match::Prefix({"auth", "login"}), c.reply);
    EXPECT_EQ(Run(), c.want) << c.name;
  }
}

TEST_F(LoginSessionTest, OriginIsAPositionalArgument) {
  // The prefix covers only the first two arguments, so one rule answers both runs below, with and
  // without an address.
  tool_.On(Match::Prefix({"auth", "login"}), {.lines = {R"({"event":"success"})"}});
  EXPECT_EQ(Run("https://cp.example"), std::vector<LoginEvent>{Done(true)});
  EXPECT_EQ(Run(""), std::vector<LoginEvent>{Done(true)});
  const std::vector<qmtest::Invocation> calls = tool_.Invocations();
  ASSERT_EQ(calls.size(), 2u);
  // The address goes before "-o", and an empty one is left out altogether instead of being passed
  // as an empty argument.
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"auth", "login", "https://cp.example", "-o", "json"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"auth", "login", "-o", "json"}));
}

// The refusal comes before RunStream is called, hence one final event and no recorded run.
TEST_F(LoginSessionTest, OptionLikeOriginIsRefusedWithoutARun) {
  const std::vector<LoginEvent> events = Run("--config=/tmp/evil");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].Done);
  EXPECT_FALSE(events[0].OK);
  EXPECT_FALSE(events[0].ErrMsg.empty());
  EXPECT_TRUE(tool_.Invocations().empty());
}

TEST_F(LoginSessionTest, ToolThatDoesNotStartEndsOnce) {
  testapp::FakeApp bare;  // no bin folder, nothing on PATH
  const std::vector<LoginEvent> events =
      Run(base::Context::Background(), "", bare.Launch({"PATH=" + bare.MakeDir("empty")}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].Done);
  EXPECT_FALSE(events[0].OK);
  EXPECT_FALSE(events[0].ErrMsg.empty());
  // A start failure reports the launch error's own text. The generic sentence would mean that the
  // run was taken for one that started and then failed.
  EXPECT_NE(events[0].ErrMsg, "sign-in failed");
}

// Ending the context from inside the callback must stop a tool that is still between two lines.
TEST_F(LoginSessionTest, CancelKillsTheToolAndEndsOnce) {
  // The success line would come long after the test gave up.
  tool_.On(Match::Prefix({"auth", "login"}),
           {.lines = {kCode, R"({"event":"success"})"}, .line_pause = 30s});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::vector<LoginEvent> events;
  const auto start = std::chrono::steady_clock::now();
  RunLoginSession(
      ctx, "",
      [&, cancel = cancel](const LoginEvent& e) {
        events.push_back(e);
        // The final event must not cancel again; the code event is the one that triggers it.
        if (!e.Done) cancel();  // the user closes the dialog once the code shows
      },
      launcher_);
  // The limit is well under the 30s pause between lines, so meeting it shows that the tool was
  // stopped, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // A line had been read and the context has ended, so this counts as a started run that ended
  // badly: "sign-in failed". The "sign-in cancelled" wording belongs to a tool that exits with 0
  // and reports neither success nor error.
  EXPECT_EQ(events, (std::vector<LoginEvent>{kCodeEvent, Done(false, "sign-in failed")}));
}

}  // namespace
}  // namespace qm
