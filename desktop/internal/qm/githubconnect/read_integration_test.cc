// Read against the fake daemon and the fake tool: which of the two answers
// each step, and how the lists become a snapshot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/githubconnect/githubconnect.h"
#include "internal/cli/localapi/lists.h"
#include "pkg/api/domain.h"

namespace qm::githubconnect {
namespace {

using qmtest::ListScript;
using qmtest::Match;
using qmtest::Response;
using qmtest::Route;

// Cuts off the query, so that the route holds only method and path. A target without '?' stays
// whole, as substr then gets npos for its length.
qmtest::Route routeOf(const localapi::Request& req) {
  return Route::Exact(req.Method, req.Target.substr(0, req.Target.find('?')));
}

// Gives one list item as JSON text. A {} passed for spec or status makes it null rather than an
// empty object, and an empty ns leaves the key out.
std::string object(std::string name, std::string origin, nlohmann::json spec = nlohmann::json::object(),
                   nlohmann::json status = nlohmann::json::object(),
                   std::string ns = "") {
  nlohmann::json o = {{"metadata", {{"name", name}, {"origin", origin}}},
                      {"spec", spec},
                      {"status", status}};
  if (!ns.empty()) o["metadata"]["namespace"] = ns;
  return o.dump();
}

class ReadTest : public qmtest::DaemonAndToolTest {
 protected:
  // Gives each of the six reads an empty list, so that a test only replaces the routes it is
  // about. It uses daemon_, so the tests call StartDaemon first.
  void ServeAll() {
    daemon_->Serve(Route::Exact("GET", "/device/v1/connectable-mcp-providers"),
                   Response::Json(200, nlohmann::json::array().dump()));
    for (auto req : {localapi::OrgCredentialProviders(500, ""),
                     localapi::CredentialProviders(500, ""),
                     localapi::GlobalCredentialProviders(500, ""),
                     localapi::UserAuthorizations(500, ""), localapi::Workstations(500, "")}) {
      daemon_->ServeList(routeOf(req), ListScript{});
    }
  }
  base::Context ctx_ = base::Context::Background();
};

// StartDaemon is not called, so each step finds no daemon and falls back.
TEST_F(ReadTest, WithoutADaemonEveryStepRunsTheTool) {
  tool_.On(Match::Exact({"userauthorization", "mcp-providers", "-o", "json"}),
           {.out = R"([{"url":"https://mcp.example/x","kind":"GlobalCredentialProvider",)"
                   R"("name":"linear","origin":"hub"}])"});
  tool_.On(Match::Exact({"globalcredentialprovider", "get", "-o", "json"}),
           {.out = "[" + object("github", "hub") + "]"});
  // The four other steps get an empty list, which counts as success and keeps Failed empty.
  tool_.Default({.out = "[]"});
  Snapshot s = Read(ctx_, launcher_);
  // Pins the exact arguments and the order of the six steps, which is also the order of the
  // reasons in Failed.
  EXPECT_EQ(tool_.InvocationArgs(),
            (std::vector<std::vector<std::string>>{
                {"userauthorization", "mcp-providers", "-o", "json"},
                {"orgcredentialprovider", "get", "-o", "json"},
                {"credentialprovider", "get", "-A", "-o", "json"},
                {"globalcredentialprovider", "get", "-o", "json"},
                {"userauthorization", "get", "-o", "json"},
                {"workstation", "get", "-A", "-o", "json"}}));
  EXPECT_TRUE(s.Failed.empty());
  ASSERT_EQ(s.MCPProviders.size(), 1u);
  EXPECT_EQ(s.MCPProviders[0].MCPURL, "https://mcp.example/x");
  ASSERT_EQ(s.Providers.size(), 1u);
  EXPECT_EQ(s.Providers[0].Ref(), "GlobalCredentialProvider/github");
}

// A 403 is an answer, so the step ends there: its reason is recorded, and the tool stays unused
// although it would have given an empty list.
TEST_F(ReadTest, ARefusalNeverFallsBackToTheTool) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ServeAll();
  // Replaces the empty list that ServeAll put on this route, so it has to come after that call.
  daemon_->Serve(routeOf(localapi::UserAuthorizations(500, "")),
                 Response::Status(403, "Forbidden", "not yours"));
  tool_.Default({.out = "[]"});
  Snapshot s = Read(ctx_, launcher_);
  EXPECT_TRUE(tool_.InvocationArgs().empty());
  ASSERT_EQ(s.Failed.size(), 1u);
  EXPECT_NE(s.Failed[0].find("not yours"), std::string::npos) << s.Failed[0];
  // The flag follows the first step alone; here the fifth one failed.
  EXPECT_FALSE(s.MCPFailed);
}

TEST_F(ReadTest, FailedStepsAddTheirReasonsAndMCPFailureIsMarked) {
  // The prefix has two words so that "userauthorization get" still reaches the default answer.
  tool_.On(Match::Prefix({"userauthorization", "mcp-providers"}),
           {.err = "mcp list broke\n", .exit_code = 1});
  // The run itself succeeds here; only its output cannot be used as a list.
  tool_.On(Match::Prefix({"orgcredentialprovider"}), {.out = "not json"});
  tool_.Default({.out = "[]"});
  Snapshot s = Read(ctx_, launcher_);
  EXPECT_TRUE(s.MCPFailed);
  ASSERT_EQ(s.Failed.size(), 2u);
  // The MCP list is read first, so its reason leads; the line end the tool printed is gone.
  EXPECT_EQ(s.Failed[0], "mcp list broke");
  EXPECT_EQ(s.Failed[1], "not json");
}

TEST_F(ReadTest, ListsBecomeTheSnapshot) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ServeAll();
  // Of the four entries only the first survives: the second repeats its reference from another
  // origin, the third is of a kind that cannot be connected, and the fourth has a bad name.
  daemon_->Serve(
      Route::Exact("GET", "/device/v1/connectable-mcp-providers"),
      Response::Json(200, R"([{"url":"","kind":"GlobalCredentialProvider","name":"linear","origin":"hub"},
        {"url":"https://other","kind":"GlobalCredentialProvider","name":"linear","origin":"lab"},
        {"url":"https://x","kind":"CredentialProvider","name":"ns","origin":"hub"},
        {"url":"https://x","kind":"OrgCredentialProvider","name":"-bad","origin":"hub"}])"));
  // The from block names the built-in provider, which is what sets AuthorizationRef. The
  // installations carry odd values: a fractional id, then no id at all and a number as the
  // account.
  daemon_->ServeList(
      routeOf(localapi::OrgCredentialProviders(500, "")),
      ListScript{.items = {object("acme", "hub",
                                  {{"org", "acme-inc"},
                                   {"githubApp",
                                    {{"from", {{"kind", "GlobalCredentialProvider"},
                                               {"name", "github"}}}}}},
                                  {{"installations",
                                    {{{"id", 12.7}, {"account", "acme-inc"}}, {{"account", 3}}}}})}});
  // Both {} arrive as null, which has to read like missing fields.
  daemon_->ServeList(routeOf(localapi::CredentialProviders(500, "")),
                     ListScript{.items = {object("gh", "hub", {}, {}, "team")}});
  // Served against the sort order, and "linear" carries the address that the MCP entry from "hub"
  // lacks.
  daemon_->ServeList(
      routeOf(localapi::GlobalCredentialProviders(500, "")),
      ListScript{.items = {object("linear", "hub", {{"mcpServer", {{"url", "https://mcp/l"}}}}),
                           object("github", "hub")}});
  // Three cases for Connected: scopes alone, an expiry alone, and neither of them with an empty
  // account. They are served out of name order to show the sort.
  daemon_->ServeList(
      routeOf(localapi::UserAuthorizations(500, "")),
      ListScript{.items = {
                     object("z-scopes", "self",
                            {{"provider", {{"kind", "GlobalCredentialProvider"}, {"name", "github"}}}},
                            {{"scopes", "repo, read:org"}}),
                     object("a-expiry", "hub", {}, {{"expiresAt", "2027-03-05T10:05:00+01:00"}}),
                     object("m-pending", "hub", {}, {{"account", ""}, {"needsConsent", true}}),
                 }});
  const std::string owner = std::string(api::APIGroupDomain()) + "/subject";
  // Six outcomes make two needs: the second repeats the first, the third names a namespace
  // provider, the fourth has a reason that offers no connecting, and the fifth has no slash to
  // split at.
  nlohmann::json outcomes = nlohmann::json::array({
      {{"reason", "AuthorizationRequired"}, {"provider", "GlobalCredentialProvider/github"}},
      {{"reason", "AuthorizationRequired"}, {"provider", "GlobalCredentialProvider/github"}},
      {{"reason", "AuthorizationRequired"}, {"provider", "CredentialProvider/gh"}},
      {{"reason", "ProviderNotFound"}, {"provider", "OrgCredentialProvider/acme"}},
      {{"reason", "ConsentExpired"}, {"provider", "OrgCredentialProvider"}},
      {{"reason", "ConsentExpired"}, {"provider", "OrgCredentialProvider/acme"}},
  });
  nlohmann::json w1 = {{"metadata", {{"name", "w1"}, {"origin", "hub"},
                                     {"annotations", {{owner, "user:ana"}}}}},
                       {"status", {{"injection", {{"outcomes", outcomes}}}}}};
  // Differs from w1 only in its name, which a need does not hold, so its outcomes add nothing.
  nlohmann::json w2 = w1;
  w2["metadata"]["name"] = "w2";
  daemon_->ServeList(routeOf(localapi::Workstations(500, "")),
                     ListScript{.items = {w1.dump(), w2.dump()}});

  Snapshot s = Read(ctx_, launcher_);
  EXPECT_TRUE(s.Failed.empty());
  // The first of each reference only, and only connectable kinds with good
  // names; an empty address is taken from the provider list.
  ASSERT_EQ(s.MCPProviders.size(), 1u);
  EXPECT_EQ(s.MCPProviders[0].Origin, "hub");
  EXPECT_EQ(s.MCPProviders[0].MCPURL, "https://mcp/l");
  // Sorted by kind/namespace/name.
  std::vector<std::string> refs;
  for (const Provider& p : s.Providers) refs.push_back(p.Ref());
  EXPECT_EQ(refs, (std::vector<std::string>{"CredentialProvider/gh", "GlobalCredentialProvider/github",
                                            "GlobalCredentialProvider/linear",
                                            "OrgCredentialProvider/acme"}));
  EXPECT_EQ(s.Providers[0].Namespace, "team");
  EXPECT_TRUE(s.Providers[2].MCP);
  const Provider& acme = s.Providers[3];
  EXPECT_EQ(acme.Org, "acme-inc");
  EXPECT_EQ(acme.AuthorizationRef, "GlobalCredentialProvider/github");
  ASSERT_EQ(acme.Installations.size(), 2u);
  // The fraction of 12.7 is dropped, not rounded up to 13.
  EXPECT_EQ(acme.Installations[0].ID, 12);
  EXPECT_EQ(acme.Installations[1].ID, 0);
  EXPECT_EQ(acme.Installations[1].Account, "");

  ASSERT_EQ(s.Authorizations.size(), 3u);
  EXPECT_EQ(s.Authorizations[0].Name, "a-expiry");
  EXPECT_TRUE(s.Authorizations[0].Connected);
  EXPECT_FALSE(s.Authorizations[1].Connected);
  EXPECT_TRUE(s.Authorizations[1].NeedsConsent);
  const Authorization& z = s.Authorizations[2];
  EXPECT_TRUE(z.Local);
  EXPECT_TRUE(z.Connected);
  EXPECT_EQ(z.Provider, "GlobalCredentialProvider/github");
  EXPECT_EQ(z.Scopes, (std::vector<std::string>{"repo", "read:org"}));

  // Once per distinct need: namespace providers, other reasons and kinds
  // without a name give none.
  EXPECT_EQ(s.Needs, (std::vector<BoxNeed>{
                         {"GlobalCredentialProvider", "github", "hub", "user:ana"},
                         {"OrgCredentialProvider", "acme", "hub", "user:ana"}}));
}

}  // namespace
}  // namespace qm::githubconnect
