/*
 * Checks the session object, the generated names, the setting-up verdict and the reading of search
 * answers. Everything runs on values built in memory, with no daemon behind it. The object is
 * parsed back from its JSON text, so the tests depend on its content and not on key order or
 * spacing.
 */
#include "desktop/internal/bridge/agentsignin_session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "desktop/internal/qm/apiread/errors.h"
#include "re2/re2.h"

namespace qm::bridge {
namespace {

// Drops the found flag, which is fine here because the name is fixed and known.
signInAgent codex() { return signInAgentFor("codex").first; }

TEST(SignInSession, TheObjectTheDaemonIsSent) {
  const signInAgent a = codex();
  const agentSignInTarget t{.Agent = "codex", .Origin = "hub", .Namespace = "team", .Name = "w1",
                            .UID = "ws-uid", .Flow = "code"};
  // A size of 0 by 0 is raised to the lower bound, 2 by 2. Recording is on, so the retention must
  // be present too.
  nlohmann::json o = nlohmann::json::parse(
      agentSignInSessionSpec(a, a.login("code"), t, "node/ws-uid", "codex-sign-in-x", 0, 0, true));
  EXPECT_EQ(o["kind"], "TerminalSession");
  EXPECT_EQ(o["metadata"]["namespace"], "team");
  EXPECT_EQ(o["metadata"]["annotations"][a.marker], "node/ws-uid");
  EXPECT_EQ(o["spec"]["workstationRef"], (nlohmann::json{{"name", "w1"}, {"uid", "ws-uid"}}));
  EXPECT_EQ(o["spec"]["panes"][0]["command"],
            "timeout --foreground -k 5s 10m codex login --device-auth; sleep 300");
  EXPECT_EQ(o["spec"]["initialSize"], (nlohmann::json{{"cols", 2}, {"rows", 2}}));
  EXPECT_EQ(o["spec"]["recording"], "box");
  EXPECT_EQ(o["spec"]["recordingRetention"], "1h");

  // Only cols is out of range: 5000 becomes 1000 while 40 rows stay, so each side is clamped by
  // itself. With recording off, the retention key must be absent, not empty.
  o = nlohmann::json::parse(
      agentSignInSessionSpec(a, a.login("code"), t, "m", "n", 5000, 40, false));
  EXPECT_EQ(o["spec"]["initialSize"], (nlohmann::json{{"cols", 1000}, {"rows", 40}}));
  EXPECT_EQ(o["spec"]["recording"], "off");
  EXPECT_FALSE(o["spec"].contains("recordingRetention"));
}

TEST(SignInSession, NamesAreThePrefixAndTwentyFourHexDigits) {
  auto a = newSignInName(codex());
  auto b = newSignInName(codex());
  ASSERT_TRUE(a && b);
  // 12 random bytes make 24 hex digits, and a full match rules out anything before or after them.
  EXPECT_TRUE(RE2::FullMatch(*a, "codex-sign-in-[0-9a-f]{24}")) << *a;
  EXPECT_NE(*a, *b);
}

// The default is an empty list of conditions, so a test that passes only a phase shows what the
// phase decides by itself.
api::Object workstation(std::string phase, nlohmann::json conditions = nlohmann::json::array()) {
  api::Object o;
  o.Kind = "Workstation";
  o.Spec = nlohmann::json::object();
  o.Status = {{"phase", phase}, {"conditions", conditions}};
  return o;
}

TEST(SignInSession, SettingUpFollowsThePhaseAndTheConfiguredCondition) {
  EXPECT_TRUE(signInSettingUp(workstation("Provisioning")));
  EXPECT_TRUE(signInSettingUp(workstation("Reconfiguring")));
  EXPECT_TRUE(signInSettingUp(workstation("")));  // "Unknown"
  EXPECT_FALSE(signInSettingUp(workstation("Stopped")));
  // Running without a "Configured" condition counts as ready.
  EXPECT_FALSE(signInSettingUp(workstation("Running")));
  // The "Ready" condition stands first and also says "Configuring". A reader that looked at the
  // reason without checking the type would get the last two cases wrong.
  auto configured = [](std::string status, std::string reason) {
    return nlohmann::json::array(
        {{{"type", "Ready"}, {"status", "False"}, {"reason", "Configuring"}},
         {{"type", "Configured"}, {"status", status}, {"reason", reason}}});
  };
  EXPECT_TRUE(signInSettingUp(workstation("Running", configured("False", "Configuring"))));
  EXPECT_FALSE(signInSettingUp(workstation("Running", configured("False", "Error"))));
  EXPECT_FALSE(signInSettingUp(workstation("Running", configured("True", "Configuring"))));
}

// Each row pairs an answer with the expected word and failure flag. The same 409
// "TerminalPaneNotRecorded" appears twice to show that only starting changes its flag, while a 409
// with another reason gives "manual".
TEST(SignInSession, SearchAnswersTable) {
  auto status = [](int code, std::string reason) {
    // Builds the kind of JSON body that Reason reads, so a row can set the status code and the
    // reason separately.
    return apiread::Answer{
        .Status = code, .Body = nlohmann::json{{"kind", "Status"}, {"reason", reason}}.dump()};
  };
  struct Case {
    const char* name;
    base::Expected<apiread::Answer> answer;
    bool starting;
    std::string word;
    bool failed;
  } cases[] = {
      {"no answer", base::Fail(apiread::ErrAnswerLost), false, "waiting", true},
      {"found", apiread::Answer{.Status = 200, .Body = R"({"found":true})"}, false, "signed-in",
       false},
      {"not yet", apiread::Answer{.Status = 200, .Body = R"({"found":false})"}, false, "waiting",
       false},
      {"undecodable", apiread::Answer{.Status = 200, .Body = "<html>"}, false, "waiting", true},
      {"not recorded while starting", status(409, "TerminalPaneNotRecorded"), true, "waiting",
       false},
      {"not recorded later", status(409, "TerminalPaneNotRecorded"), false, "waiting", true},
      {"forbidden", status(403, "Forbidden"), false, "manual", false},
      {"unprocessable", status(422, "Invalid"), false, "manual", false},
      {"other conflict", status(409, "Conflict"), false, "manual", false},
      {"server error", status(500, "Internal"), false, "waiting", true},
  };
  for (const Case& c : cases) {
    auto [word, failed] = signInSearchState(c.answer, c.starting);
    // The row name is printed on a mismatch, since all rows share these two checks.
    EXPECT_EQ(word, c.word) << c.name;
    EXPECT_EQ(failed, c.failed) << c.name;
  }
}

}  // namespace
}  // namespace qm::bridge
