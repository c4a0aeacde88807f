// The flows against the fake tool: what runs, what each line gives, and the
// one terminal event however the run ends.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/githubconnect/githubconnect.h"

namespace qm::githubconnect {
namespace {

using namespace std::chrono_literals;
using qmtest::Match;

// Events from every flow run in a test pile up in events_ until the test clears it, so indexes
// follow the order of the calls. The scripted tool and the launcher come from the base fixture.
class FlowsTest : public qmtest::DaemonAndToolTest {
 protected:
  // The callback holds the fixture's address, so it must not be kept beyond the test.
  EventFunc Record() {
    return [this](const Event& e) { events_.push_back(e); };
  }
  std::vector<std::string> Phases() const {
    std::vector<std::string> out;
    for (const Event& e : events_) out.push_back(e.Phase);
    return out;
  }
  // One argument list per run, in order. An empty result is how the tests show that a call was
  // refused before the tool started.
  std::vector<std::vector<std::string>> Runs() const { return tool_.InvocationArgs(); }

  base::Context ctx_ = base::Context::Background();
  std::vector<Event> events_;
};

// dump() without an indent writes compact JSON on one line, which suits a tool whose output is
// read line by line.
std::string line(nlohmann::json j) { return j.dump(); }

TEST_F(FlowsTest, InstallOnANamespaceProviderRunsItsCommand) {
  tool_.On(Match::Prefix({"credentialprovider", "install"}),
           {.lines = {line({{"event", "url"}, {"url", "https://github.com/apps/x/new"}}),
                      line({{"event", "linked"}, {"installation", 7}, {"account", "acme"}})},
            .line_pause = 20ms});
  RunInstall(ctx_, {.Kind = "CredentialProvider", .Name = "gh", .Namespace = "team"}, Record(),
             launcher_);
  // Comparing the whole list also proves that the tool ran just once.
  EXPECT_EQ(Runs(), (std::vector<std::vector<std::string>>{
                        {"credentialprovider", "install", "gh", "--namespace", "team", "-o", "json",
                         "--no-open"}}));
  // "linked" is terminal, so the flow adds no closing event after it.
  EXPECT_EQ(Phases(), (std::vector<std::string>{"url", "linked"}));
  EXPECT_EQ(events_[1].Installation, 7);
  EXPECT_EQ(events_[1].Account, "acme");
}

TEST_F(FlowsTest, RefusedBeforeAnyRun) {
  struct Case {
    InstallParams p;
    std::string message;
  } cases[] = {
      {{"CredentialProvider", "gh", ""}, "A namespace provider needs its namespace."},
      {{"GlobalCredentialProvider", "github", ""},
       "GitHub can only be installed on an organization or namespace provider."},
      {{"OrgCredentialProvider", "gh", "-bad"},
       "That provider's name is not one the app can pass on."},
      {{"OrgCredentialProvider", "--help", ""},
       "That provider's name is not one the app can pass on."},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that the size check below counts the events of one call.
    events_.clear();
    RunInstall(ctx_, c.p, Record(), launcher_);
    // A failed ASSERT leaves the test here, before events_[0] would read an empty vector.
    ASSERT_EQ(events_.size(), 1u) << c.p.Name;
    EXPECT_EQ(events_[0].Phase, "failed");
    EXPECT_EQ(events_[0].Message, c.message);
  }
  // The next four calls share one list. The first fails on its kind, the second and third on an
  // origin that reads as an option, and the last on a name with a capital letter.
  events_.clear();
  RunConnect(ctx_, "CredentialProvider", "gh", Record(), launcher_);
  RunConnectAt(ctx_, "GlobalCredentialProvider", "github", "-x", Record(), launcher_);
  RunConnectAt(ctx_, "GlobalCredentialProvider", "github", "--to=evil", Record(), launcher_);
  RunMCPConnect(ctx_, "OrgCredentialProvider", "Bad", Record(), launcher_);
  ASSERT_EQ(events_.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events_[i].Message, "That provider cannot be connected from the app.");
  }
  // The comparison covers the whole event, so the message must be empty here, unlike the three
  // before it.
  EXPECT_EQ(events_[3], Event{.Phase = "failed"});
  // Checked once at the end, this covers the install cases in the loop as well as the four connect
  // calls.
  EXPECT_TRUE(Runs().empty());
}

TEST_F(FlowsTest, ConnectCommandLines) {
  // No output is scripted for these five runs. Their events are left unread, since the test is
  // about the command lines alone.
  RunConnect(ctx_, "GlobalCredentialProvider", "github", Record(), launcher_);
  RunConnectAt(ctx_, "OrgCredentialProvider", "acme", "hub", Record(), launcher_);
  // An empty origin must leave "--to" out entirely rather than pass an empty value after it.
  RunConnectAt(ctx_, "OrgCredentialProvider", "acme", "", Record(), launcher_);
  RunMCPConnect(ctx_, "GlobalCredentialProvider", "linear", Record(), launcher_);
  // The namespace is a valid name, so it passes the check, and it must then be missing from the
  // command.
  RunInstall(ctx_, {.Kind = "OrgCredentialProvider", .Name = "acme", .Namespace = "ignored"},
             Record(), launcher_);
  const std::vector<std::string> base = {"userauthorization", "connect",
                                         "GlobalCredentialProvider/github", "-o", "json",
                                         "--no-browser"};
  EXPECT_EQ(Runs(), (std::vector<std::vector<std::string>>{
                        base,
                        {"userauthorization", "connect", "OrgCredentialProvider/acme", "-o", "json",
                         "--no-browser", "--to", "hub"},
                        {"userauthorization", "connect", "OrgCredentialProvider/acme", "-o", "json",
                         "--no-browser"},
                        {"userauthorization", "connect", "GlobalCredentialProvider/linear", "-o",
                         "json", "--no-browser", "--require-login"},
                        {"orgcredentialprovider", "install", "acme", "-o", "json", "--no-open"}}));
}

// A control plane's name has no format: any name follows "--to", and only
// what could change the command is refused without a run.
TEST_F(FlowsTest, ConnectAtTakesAnyOriginThatCannotReadAsAnOption) {
  // A hyphen matters only at the front: "a-" runs and "-x" does not. A newline or a DEL character
  // is refused even after a harmless start such as "hub".
  struct Case {
    std::string origin;
    bool runs;
  } cases[] = {
      {"hub", true},          {"Hub_Prod", true}, {"cloud.Example.test:8443", true},
      {"a-", true},           {"-x", false},      {"--to=evil", false},
      {"hub\n--help", false}, {"hub\x7f", false},
  };
  for (const Case& c : cases) {
    // Both records outlive a round, so a run or event left from the previous origin would spoil
    // the checks for this one.
    tool_.ClearInvocations();
    events_.clear();
    RunConnectAt(ctx_, "OrgCredentialProvider", "acme", c.origin, Record(), launcher_);
    if (!c.runs) {
      EXPECT_TRUE(Runs().empty()) << c.origin;
      ASSERT_EQ(events_.size(), 1u) << c.origin;
      EXPECT_EQ(events_[0].Message, "That provider cannot be connected from the app.");
      continue;
    }
    // The origin must arrive exactly as given, with its capitals, dots and port intact.
    EXPECT_EQ(Runs(), (std::vector<std::vector<std::string>>{
                          {"userauthorization", "connect", "OrgCredentialProvider/acme", "-o",
                           "json", "--no-browser", "--to", c.origin}}))
        << c.origin;
  }
}

TEST_F(FlowsTest, LinesAfterTheTerminalEventAreDropped) {
  // Neither device code ends the flow, and "garbage" folds to nothing. "success" ends it, so the
  // later error line and the exit code of 1 must not add a second ending.
  tool_.On(Match::Prefix({"userauthorization", "connect"}),
           {.lines = {line({{"event", "device_code"},
                            {"user_code", "A"},
                            {"verification_uri", "https://github.com/login/device"}}),
                      line({{"event", "device_code"},
                            {"user_code", "B"},
                            {"verification_uri", "https://github.com/login/device"}}),
                      "garbage",
                      line({{"event", "success"}, {"account", "ana"}}),
                      line({{"event", "error"}, {"message", "late"}})},
            .line_pause = 20ms,
            .exit_code = 1});
  RunConnect(ctx_, "GlobalCredentialProvider", "github", Record(), launcher_);
  EXPECT_EQ(Phases(), (std::vector<std::string>{"code", "code", "connected"}));
  // A repeated code is delivered again instead of being merged with the first, so the receiver
  // sees the newer one.
  EXPECT_EQ(events_[1].UserCode, "B");
}

TEST_F(FlowsTest, AnEarlyExitClosesWithFailed) {
  // An address is not an ending, so this run must give two events: the "url" from its line and the
  // closing "failed".
  tool_.On(Match::Prefix({"orgcredentialprovider", "install"}),
           {.lines = {line({{"event", "url"}, {"url", "https://github.com/x"}})}, .exit_code = 2});
  tool_.On(Match::Glob("*--require-login*"), {.exit_code = 1});
  // Exit code 0 is not taken as success. Without a terminal line from the tool, the connection
  // still closes as failed.
  tool_.On(Match::Prefix({"userauthorization", "connect"}), {.exit_code = 0});
  RunInstall(ctx_, {.Kind = "OrgCredentialProvider", .Name = "acme"}, Record(), launcher_);
  RunConnect(ctx_, "GlobalCredentialProvider", "github", Record(), launcher_);
  RunMCPConnect(ctx_, "GlobalCredentialProvider", "linear", Record(), launcher_);
  // Two events come from the install and one from each connect, which fixes the indexes used
  // below.
  ASSERT_EQ(events_.size(), 4u);
  EXPECT_EQ(events_[0].Phase, "url");
  EXPECT_EQ(events_[1], (Event{.Phase = "failed", .Message = "The install did not finish."}));
  EXPECT_EQ(events_[2], (Event{.Phase = "failed", .Message = "The connection did not finish."}));
  // The MCP flow closes without a sentence, where the plain connect flow above gives one.
  EXPECT_EQ(events_[3], Event{.Phase = "failed"});
}

TEST_F(FlowsTest, ACancelClosesWithCancelled) {
  // The tool prints its address, then waits for an approval that does not
  // come before the user gives up.
  tool_.On(Match::Prefix({"userauthorization", "connect"}),
           {.lines = {line({{"event", "authorization_url"},
                            {"authorization_url", "https://github.com/login/oauth"}}),
                      line({{"event", "success"}, {"account", "too-late"}})},
            .line_pause = 60s});
  auto [ctx, cancel] = base::WithCancel(ctx_);
  // Record() is not used because this callback must also cancel, from inside the flow, as soon as
  // the address arrives.
  RunConnect(
      ctx, "GlobalCredentialProvider", "github",
      [&](const Event& e) {
        events_.push_back(e);
        // The 60s pause between lines keeps the success line well behind this cancel, so the flow
        // has to close by itself.
        if (e.Phase == "url") cancel();
      },
      launcher_);
  // The closing phase is "cancelled" and not "failed", although the tool gave no terminal line in
  // either situation.
  EXPECT_EQ(Phases(), (std::vector<std::string>{"url", "cancelled"}));
}

}  // namespace
}  // namespace qm::githubconnect
