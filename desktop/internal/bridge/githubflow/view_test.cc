// The section view from fixed snapshots and attempts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/internal/bridge/githubflow/flow.h"
#include "desktop/internal/bridge/githubflow/view_text.h"

namespace qm::githubflow {
namespace {

using json = nlohmann::json;

// A flow whose work runs inline and whose reads answer snap.
class ViewTest : public ::testing::Test {
 protected:
  // Spawned work runs inside Spawn, so a refresh or a connect has run to its end by the time the
  // call returns, and there is no queue to drain.
  Deps MakeDeps() {
    Deps d;
    d.Spawn = [](std::function<void()> w) {
      w();
      return true;
    };
    d.Open = [](const std::string&) -> base::Expected<> { return {}; };
    d.Push = [] {};
    // The flow gets a copy of snap_ when it refreshes, so a test must fill snap_ first and then
    // call Refresh. Later changes to snap_ do not show in the view.
    d.Read = [this](const base::Context&) { return snap_; };
    d.Connect = [this](const base::Context&, std::string_view, std::string_view,
                       const gc::EventFunc& f) {
      // Plays a whole tool run at once: events_ must be filled before the connect starts, and the
      // run ends after the last one.
      for (const gc::Event& e : events_) f(e);
    };
    return d;
  }
  json View(bool loggedIn, bool known = true, bool alive = true) {
    return json::parse(flow_.View(loggedIn, known, alive, subjects_));
  }
  // Joins origin and reference with a space, so a target with an empty origin starts with a space.
  std::vector<std::string> Targets(const json& v) {
    std::vector<std::string> out;
    for (const auto& t : v["connect"]["targets"]) out.push_back(t["origin"].get<std::string>() + " " + t["ref"].get<std::string>());
    return out;
  }

  gc::Snapshot snap_;
  std::vector<gc::Event> events_;
  termtree::Subjects subjects_;
  // Declared last, since the callbacks it is given read snap_ and events_ through this.
  Flow flow_{MakeDeps()};
};

// Nothing has been refreshed, so loaded is false and the one target is the default built-in one
// with an empty origin. With no reach known, the note uses the general wording.
TEST_F(ViewTest, BeforeTheFirstReadSignedOut) {
  json v = View(false);
  EXPECT_FALSE(v["loaded"].get<bool>());
  EXPECT_TRUE(v["flow"].is_null());
  EXPECT_EQ(v["install"]["sentence"], "Installing the app needs a Quarrymint sign-in.");
  EXPECT_EQ(v["note"],
            "You are not signed in to Quarrymint. Your GitHub token stays on this device, and an "
            "installation token is not available here. A token connected here reaches only "
            "repositories on accounts where the Quarrymint GitHub App is installed. To add an "
            "account, install the app.");
  EXPECT_EQ(v["noteLink"]["url"], std::string(kInstallPage));
  EXPECT_EQ(Targets(v), (std::vector<std::string>{" GlobalCredentialProvider/github"}));
  // Not yet known: no note.
  EXPECT_EQ(View(false, false)["note"], "");
}

TEST_F(ViewTest, ProvidersGiveInstallsAndTargets) {
  // Signed in, the "self" provider is not a target, so the default github with an empty origin
  // takes first place. The namespace provider is listed for installs but gives no connect target.
  snap_.Providers = {
      {.Kind = "GlobalCredentialProvider", .Name = "github", .Origin = "self"},
      {.Kind = "OrgCredentialProvider", .Name = "acme", .Origin = "hub",
       .AuthorizationRef = "GlobalCredentialProvider/github"},
      {.Kind = "CredentialProvider", .Namespace = "team", .Name = "gh",
       .Installations = {{1, "a"}, {2, "b"}}, .Origin = "hub"},
  };
  // Both failures end up in one notice, joined by "; ", because no action has left a notice of its
  // own.
  snap_.Failed = {"one broke", "two broke"};
  flow_.Refresh();
  json v = View(true);
  EXPECT_EQ(Targets(v), (std::vector<std::string>{" GlobalCredentialProvider/github",
                                                  "hub OrgCredentialProvider/acme"}));
  EXPECT_EQ(v["connect"]["targets"][1]["authorizationRef"], "GlobalCredentialProvider/github");
  ASSERT_EQ(v["install"]["providers"].size(), 2u);
  EXPECT_EQ(v["install"]["providers"][0]["where"], "Organization provider");
  EXPECT_EQ(v["install"]["providers"][0]["summary"], "The app is not installed yet.");
  EXPECT_EQ(v["install"]["providers"][1]["where"], "Namespace team");
  EXPECT_EQ(v["install"]["providers"][1]["summary"], "2 installations linked.");
  EXPECT_EQ(v["install"]["providers"][1]["installations"][1]["label"], "b (installation 2)");
  EXPECT_EQ(v["notice"], "Some of this list could not be read: one broke; two broke");
  // Signed out, only global providers are targets, and the device's own is one.
  EXPECT_EQ(Targets(View(false)), (std::vector<std::string>{"self GlobalCredentialProvider/github"}));
}

TEST_F(ViewTest, MCPCardsAndRows) {
  // The provider's kind and name form the reference that the first authorization below names, and
  // both have origin hub, so that authorization becomes the card's row.
  snap_.MCPProviders = {{.Kind = "GlobalCredentialProvider", .Name = "linear", .Origin = "hub",
                         .MCP = true, .MCPURL = "https://mcp/l"}};
  snap_.Authorizations = {
      {.Name = "lin", .Provider = "GlobalCredentialProvider/linear", .Origin = "hub"},
      {.Name = "mine", .Provider = "GlobalCredentialProvider/github", .Account = "ana",
       .Scopes = {"repo", "gist"}, .ExpiresAt = "2027-03-05T10:05:00+01:00", .Connected = true,
       .Local = true, .Origin = "self"},
  };
  flow_.Refresh();
  json v = View(true);
  ASSERT_EQ(v["mcp"]["cards"].size(), 1u);
  // The title would change to the account if the matching authorization had one.
  EXPECT_EQ(v["mcp"]["cards"][0]["title"], "linear");
  EXPECT_EQ(v["mcp"]["cards"][0]["row"]["account"], "Not reported");
  EXPECT_EQ(v["mcp"]["cards"][0]["target"]["mcpUrl"], "https://mcp/l");
  // Only the GitHub authorization is here, because the MCP one is already on its card.
  ASSERT_EQ(v["rows"].size(), 1u);
  json row = v["rows"][0];
  EXPECT_EQ(row["marker"], "Connected");
  EXPECT_EQ(row["scopes"], "repo, gist");
  // 10:05 at an offset of +01:00 is 09:05 UTC.
  EXPECT_EQ(row["expires"], "Access expires Mar 5, 2027 09:05 UTC");
  // The settings address appears because the row is local, so deleting it does not revoke the
  // grant at GitHub.
  EXPECT_NE(row["deleteConfirm"]["sentence"].get<std::string>().find(std::string(kSettingsPage)),
            std::string::npos);
}

TEST(When, WritesUTCOrTheRawText) {
  EXPECT_EQ(when("Access expires ", ""), "");
  EXPECT_EQ(when("Access expires ", "soon"), "Access expires soon");
  // An offset of -01:00 adds an hour, so 23:59:59 on the last day of 2027 becomes 00:59:59 on the
  // first day of 2028, and the seconds are dropped.
  EXPECT_EQ(when("Refresh expires ", "2027-12-31T23:59:59-01:00"),
            "Refresh expires Jan 1, 2028 00:59 UTC");
}

// Covers an empty list and a list with names. The form without any list is checked through the
// note of the signed-out test above.
TEST(Reach, ThreeForms) {
  EXPECT_EQ(reachSentence("This token", std::vector<std::string>{}),
            "The Quarrymint app is not installed on any account you can reach, so this token "
            "reaches no repositories yet. To add an account, install the app.");
  EXPECT_EQ(reachSentence("This token", std::vector<std::string>{"a", "b"}),
            "This token reaches repositories the Quarrymint app can reach on a, b. To add an "
            "account, install the app.");
}

TEST_F(ViewTest, AFailedConnectWithoutADaemonSaysSo) {
  // The event has no title or message, so the panel falls back to its own wording.
  events_ = {gc::Event{.Phase = "failed"}};
  flow_.StartConnect("GlobalCredentialProvider", "github");
  // The failed attempt is drawn twice, first without and then with a daemon. Whether one runs is
  // only an argument of View, so the second call gets the ordinary failure text and the retry back
  // without a new attempt.
  json f = View(false, true, false)["flow"];
  EXPECT_EQ(f["sentence"], "No `qm daemon` is running on this device. Start it with `qm daemon start`.");
  EXPECT_FALSE(f["tryAgain"].get<bool>());
  f = View(false, true, true)["flow"];
  EXPECT_EQ(f["title"], "That did not finish");
  EXPECT_EQ(f["sentence"], "Something went wrong.");
  EXPECT_TRUE(f["tryAgain"].get<bool>());
  EXPECT_EQ(f["dismissLabel"], "Close");
}

}  // namespace
}  // namespace qm::githubflow
