/*
 * Pins the method and the exact target of the request builders, mostly as tables of calls with the
 * expected text. Each table row builds its request at once, and Check compares the rows
 * afterwards. The expected paths start from the group versions that the API package reports, so
 * the tests hold for whatever domain the build uses. The fleet page and the pinning of a
 * connection have tests of their own, because the first changes its argument and the second may
 * yield nothing.
 */
#include "internal/cli/localapi/localapi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pkg/api/domain.h"

namespace qm::localapi {
namespace {

// `call` only labels a failure; `got` is the request under test, and the last two members are what
// it must equal.
struct Case {
  std::string call;
  Request got;
  std::string method;
  std::string target;
};

// Full path prefixes of the two groups, for the expected targets.
const std::string kCore = "/apis/" + api::CoreGroupVersion();
const std::string kWS = "/apis/" + api::WorkstationsGroupVersion();
// The bare group versions, without `/apis/`, are what the builders for a named origin take as an
// argument.
const std::string kCoreGV = api::CoreGroupVersion();
const std::string kWSGV = api::WorkstationsGroupVersion();

// Uses EXPECT and not ASSERT, so one wrong row does not hide the rows after it. The trace names
// the row, since all failures report the same lines.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.got.Method, c.method);
    EXPECT_EQ(c.got.Target, c.target);
  }
}

// Covers the two escaping rules side by side. A space in a path segment becomes `%20`, as in
// "team%20a%2Fb", while a space in a query value becomes `+`, as in "continue=a+b%2Fc". A
// namespace of ".." passes through unchanged, because dots are not escaped. A limit of 0 is sent
// as given and not dropped.
TEST(BuildersTest, Lists) {
  const std::string ws_team = kWS + "/namespaces/team";
  Check({
      {"OrgCredentialProviders", OrgCredentialProviders(500, ""), "GET",
       kCore + "/orgcredentialproviders?limit=500"},
      {"CredentialProviders", CredentialProviders(1, "t"), "GET",
       kCore + "/credentialproviders?continue=t&limit=1"},
      {"GlobalCredentialProviders", GlobalCredentialProviders(500, ""), "GET",
       kCore + "/globalcredentialproviders?limit=500"},
      {"UserAuthorizations", UserAuthorizations(500, ""), "GET",
       kCore + "/userauthorizations?limit=500"},
      {"Groups", Groups(500, ""), "GET", kCore + "/groups?limit=500"},
      {"LocalBindings", LocalBindings(500, ""), "GET", kCore + "/localbindings?limit=500"},
      {"AllWorkstationConfigs", AllWorkstationConfigs(500, ""), "GET",
       kWS + "/workstationconfigs?limit=500"},
      {"Workstations", Workstations(500, ""), "GET", kWS + "/workstations?limit=500"},
      {"Workstations with a token", Workstations(500, "abc"), "GET",
       kWS + "/workstations?continue=abc&limit=500"},
      {"Workstations with a token to escape", Workstations(0, "a b/c=?&+"), "GET",
       kWS + "/workstations?continue=a+b%2Fc%3D%3F%26%2B&limit=0"},
      {"WorkstationPools", WorkstationPools(500, ""), "GET", kWS + "/workstationpools?limit=500"},
      {"HostAccesses", HostAccesses(500, ""), "GET", kWS + "/hostaccesses?limit=500"},
      {"LocalTerminalSessions", LocalTerminalSessions(500, ""), "GET",
       kWS + "/localterminalsessions?limit=500"},

      {"WorkstationsIn", WorkstationsIn("team", 500, "t"), "GET",
       ws_team + "/workstations?continue=t&limit=500"},
      {"WorkstationsIn, team a/b", WorkstationsIn("team a/b", 500, ""), "GET",
       kWS + "/namespaces/team%20a%2Fb/workstations?limit=500"},
      {"WorkstationConfigs", WorkstationConfigs("team", 500, ""), "GET",
       ws_team + "/workstationconfigs?limit=500"},
      {"Integrations", Integrations("team", 500, ""), "GET", ws_team + "/integrations?limit=500"},
      {"Grants", Grants("team", 500, ""), "GET", kCore + "/namespaces/team/grants?limit=500"},
      {"Secrets, ..", Secrets("..", 500, ""), "GET", kCore + "/namespaces/../secrets?limit=500"},
      {"CloudIdentities, ?", CloudIdentities("?", 500, ""), "GET",
       kCore + "/namespaces/%3F/cloudidentities?limit=500"},
      {"WorkstationsMatching", WorkstationsMatching("team", "app=web,tier in (a b)", 500, "t"),
       "GET",
       ws_team + "/workstations?continue=t&labelSelector=app%3Dweb%2Ctier+in+%28a+b%29&limit=500"},
      {"WorkstationsMatching, empty selector", WorkstationsMatching("team", "", 500, ""), "GET",
       ws_team + "/workstations?labelSelector=&limit=500"},
      {"GrantsIn", GrantsIn("team", 500, "t"), "GET",
       kCore + "/namespaces/team/grants?continue=t&fullAccess=true&limit=500"},
  });
}

// Walks through the conditions of the fleet page: a first page, a later page, an empty token and
// empty heads. Each query is a named variable because the builder takes it by reference and writes
// into it.
TEST(BuildersTest, FleetPageSetsOwnerAlwaysAndHeadsOnLaterPages) {
  // No `continue` yet, so "h1" must not appear in the target although it was passed.
  base::QueryPairs first{{"limit", "500"}};
  Request r = FleetPage("workstations", first, true, "h1");
  EXPECT_EQ(r.Method, "GET");
  EXPECT_EQ(r.Target, kWS + "/workstations?limit=500&owner=self");
  // The caller's query now holds the owner too, which shows that the change outlasts the call.
  EXPECT_EQ(first, (base::QueryPairs{{"limit", "500"}, {"owner", "self"}}));

  // The owner "other" must be replaced and not joined by a second value. The pairs go in as limit,
  // continue, owner and come out sorted, with the space in "h 1" written as `+`.
  base::QueryPairs later{{"limit", "500"}, {"continue", "t"}, {"owner", "other"}};
  EXPECT_EQ(FleetPage("agentsessions", later, true, "h 1").Target,
            kWS + "/agentsessions?continue=t&limit=500&owner=self&remoteHeads=h+1");

  // The key is there but its value is empty, which counts as a first page: heads is dropped, yet
  // the caller's own `continue=` is still written.
  base::QueryPairs empty_token{{"continue", ""}, {"limit", "500"}};
  EXPECT_EQ(FleetPage("workstations", empty_token, false, "h1").Target,
            kWS + "/workstations?continue=&limit=500");

  // A later page without heads gets no `remoteHeads`, not even an empty one. This differs from the
  // watch, which sends the parameter in either case.
  base::QueryPairs no_heads{{"continue", "t"}};
  EXPECT_EQ(FleetPage("workstations", no_heads, false, "").Target,
            kWS + "/workstations?continue=t");
}

TEST(BuildersTest, FleetWatch) {
  // The revision 9007199254740993 is 2 to the power 53 plus 1, which a double cannot hold. A
  // detour through floating point would print a neighbouring number, so the row proves that the
  // revision stays an integer.
  Check({
      {"FleetWatch, from the start", FleetWatch("workstations", 0, "", false), "GET",
       kWS + "/watch/workstations?remoteHeads=&sinceRevision=0"},
      {"FleetWatch, mine", FleetWatch("workstations", 9007199254740993, "h/1", true), "GET",
       kWS + "/watch/workstations?owner=self&remoteHeads=h%2F1&sinceRevision=9007199254740993"},
  });
}

// Covers single objects and what hangs below them. The session rows matter most for their optional
// parameters: some are left out when zero or false, others are sent in any case, and the server
// sees a different request for each.
TEST(BuildersTest, ObjectsAndSubResources) {
  const std::string w = kWS + "/namespaces/team/workstations/w1";
  const std::string s = kWS + "/namespaces/team/agentsessions/s1";
  // The largest run number prints as 18446744073709551615; a conversion to a signed type on the
  // way would turn it into -1.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The run and seq of a transcript position travel as a pair. Both zero means no position, so
  // neither is sent; if either is set, both are, as in `before-run=0&before-seq=5`. `notes-after`
  // follows another rule: AgentSessionTranscriptWithNotes sends it for 0 and for -1 as well. The
  // path rows show that `$&+:=@` stay as they are in a segment, while `;`, `,`, `%` and the bytes
  // of non-ASCII text are escaped.
  Check({
      {"Workstation", Workstation("team", "w1"), "GET", w},
      {"Workstation, a/b in a b", Workstation("a b", "a/b"), "GET",
       kWS + "/namespaces/a%20b/workstations/a%2Fb"},
      {"Workstation, .. and ?", Workstation("..", "?"), "GET",
       kWS + "/namespaces/../workstations/%3F"},
      {"Workstation, kept characters", Workstation("a-b_c.d~e", "$&+:=@"), "GET",
       kWS + "/namespaces/a-b_c.d~e/workstations/$&+:=@"},
      {"Workstation, other bytes", Workstation(";,", "é%"), "GET",
       kWS + "/namespaces/%3B%2C/workstations/%C3%A9%25"},
      {"WorkstationResolvedConfiguration", WorkstationResolvedConfiguration("team", "w1"), "GET",
       w + "/resolved-configuration"},
      {"WorkstationCredential", WorkstationCredential("hub", "team", "w1", "u1", "claude code"),
       "GET", w + "/coding-agents/claude%20code/sign-in?origin=hub&uid=u1&view=credential"},
      {"WorkstationCredential, empty values", WorkstationCredential("", "team", "w1", "", "a/b"),
       "GET", w + "/coding-agents/a%2Fb/sign-in?origin=&uid=&view=credential"},
      {"TerminalSession", TerminalSession("team", "t 1"), "GET",
       kWS + "/namespaces/team/terminalsessions/t%201"},
      {"AgentSession", AgentSession("team", "s1"), "GET", s},
      {"AgentSessionResolvedConfiguration", AgentSessionResolvedConfiguration("team", "s1"), "GET",
       s + "/resolved-configuration"},
      {"AgentSessionBundle", AgentSessionBundle("team", "s1"), "GET", s + "/bundle"},
      {"AgentSessionTexts", AgentSessionTexts("team", "s1"), "GET", s + "/inputs"},
      {"AgentSessionNotes", AgentSessionNotes("team", "s1"), "GET", s + "/notes"},
      {"AgentSessionNote", AgentSessionNote("team", "s1"), "POST", s + "/notes"},
      {"AgentSessionPeople", AgentSessionPeople("team", "s1"), "GET", s + "/people"},
      {"AgentSessionInput", AgentSessionInput("team", "s1", ""), "POST", s + "/input"},
      {"AgentSessionInput, uid", AgentSessionInput("team", "s1", "u 1"), "POST",
       s + "/input?uid=u+1"},
      {"AgentSessionFollow, nothing", AgentSessionFollow("team", "s1", false, false, false), "GET",
       s + "/follow"},
      {"AgentSessionFollow, everything", AgentSessionFollow("team", "s1", true, true, true), "GET",
       s + "/follow?inputs=include&notes=include&readOnly=true"},
      {"AgentSessionFollow, notes", AgentSessionFollow("team", "s1", false, false, true), "GET",
       s + "/follow?notes=include"},
      {"AgentSessionTranscript, from the end", AgentSessionTranscript("team", "s1", 0, 0, 50),
       "GET", s + "/transcript?direction=backward&limit=50"},
      {"AgentSessionTranscript, seq only", AgentSessionTranscript("team", "s1", 0, 5, 50), "GET",
       s + "/transcript?before-run=0&before-seq=5&direction=backward&limit=50"},
      {"AgentSessionTranscript, largest", AgentSessionTranscript("team", "s1", max, 1, 50), "GET",
       s + "/transcript?before-run=18446744073709551615&before-seq=1&direction=backward&limit=50"},
      {"AgentSessionTranscriptWithNotes",
       AgentSessionTranscriptWithNotes("team", "s1", 2, 0, 50, -1), "GET",
       s + "/transcript?before-run=2&before-seq=0&direction=backward&limit=50&notes-after=-1"},
      {"AgentSessionTranscriptWithNotes, from the end",
       AgentSessionTranscriptWithNotes("team", "s1", 0, 0, 50, 0), "GET",
       s + "/transcript?direction=backward&limit=50&notes-after=0"},
      {"AgentSessionTranscriptAfter", AgentSessionTranscriptAfter("team", "s1", 3, 4, 10), "GET",
       s + "/transcript?after-run=3&after-seq=4&limit=10"},
      {"AgentSessionTranscriptAfter, from the start",
       AgentSessionTranscriptAfter("team", "s1", 0, 0, 10), "GET", s + "/transcript?limit=10"},
      {"AgentSessionOutline, nothing", AgentSessionOutline("team", "s1", 0, 0), "GET",
       s + "/outline"},
      {"AgentSessionOutline, seq only", AgentSessionOutline("team", "s1", 0, 5), "GET",
       s + "/outline?after-run=0&after-seq=5"},
  });
}

// Covers the routes that read several sessions of one namespace. The namespace "a/b" has to stay a
// single segment in each of them, or its slash would split the path.
TEST(BuildersTest, NamespaceCollections) {
  const std::string ns = kWS + "/namespaces/a%2Fb";
  // Sorting is by name alone: the two values of `b` keep the order 2, 1 in which they were given,
  // and the sessions z, "a b", m are not reordered either. An empty list of sessions or pairs
  // leaves no trailing question mark.
  Check({
      {"AgentSessionsInNamespace",
       AgentSessionsInNamespace("a/b",
                                {{"owner", "self"}, {"limit", "20"}, {"b", "2"}, {"b", "1"}}),
       "GET", ns + "/agentsessions?b=2&b=1&limit=20&owner=self"},
      {"AgentSessionsInNamespace, no query", AgentSessionsInNamespace("a/b", {}), "GET",
       ns + "/agentsessions"},
      {"AgentSessionPrompts", AgentSessionPrompts("a/b", {"z", "a b", "m"}), "GET",
       ns + "/agentsessionprompts?session=z&session=a+b&session=m"},
      {"AgentSessionPrompts, none", AgentSessionPrompts("a/b", {}), "GET",
       ns + "/agentsessionprompts"},
      {"AgentSessionPromptSearch", AgentSessionPromptSearch("a/b", "fix the ?", ""), "GET",
       ns + "/agentsessionprompts?q=fix+the+%3F"},
      {"AgentSessionPromptSearch, later page", AgentSessionPromptSearch("a/b", "x", "t"), "GET",
       ns + "/agentsessionprompts?continue=t&q=x"},
      {"AgentSessionPresence", AgentSessionPresence("a/b", {"s2", "s1"}), "GET",
       ns + "/agentsessionpresence?session=s2&session=s1"},
  });
}

// Gathers the routes that fit no other table. The device routes begin with `/device/v1` and so lie
// outside the API groups, but they escape their segments in the same way. For the section and the
// flag document, an empty argument is still written, as `section=` and `origin=`.
TEST(BuildersTest, TerminalTreeDeviceAndFlags) {
  Check({
      {"TerminalTreeSection", TerminalTreeSection("recent"), "GET",
       kWS + "/terminaltree?local=true&section=recent"},
      {"TerminalTreeSection, empty", TerminalTreeSection(""), "GET",
       kWS + "/terminaltree?local=true&section="},
      {"TerminalTreeSources", TerminalTreeSources("a b", "a/b"), "GET",
       kWS + "/terminaltree/sources?name=a%2Fb&namespace=a+b"},
      {"TerminalTreeActions", TerminalTreeActions(), "POST", kWS + "/terminaltree/actions"},
      {"DeviceWorkstation", DeviceWorkstation("a b", "?"), "GET",
       "/device/v1/namespaces/a%20b/workstations/%3F"},
      {"DeviceAgentSession", DeviceAgentSession("team", "a/b"), "GET",
       "/device/v1/namespaces/team/agentsessions/a%2Fb"},
      {"FlagDocument", FlagDocument("hub one"), "GET", kCore + "/flag-document?origin=hub+one"},
      {"FlagDocument, empty", FlagDocument(""), "GET", kCore + "/flag-document?origin="},
  });
}

// Covers requests aimed at a named origin, whose path carries `/to/<origin>` right after the group
// version.
TEST(BuildersTest, OriginTargeted) {
  // Expected prefixes for the origin "hub"; rows with an origin that needs escaping spell the path
  // out.
  const std::string to = "/apis/" + kWSGV + "/to/hub";
  const std::string core_to = "/apis/" + kCoreGV + "/to/hub";
  // Read, update and delete share one target and differ only in the method. The special operations
  // are POSTs with an extra segment between the origin and the namespace, such as
  // `/to/hub/spec-merge/namespaces/team/...`. An empty namespace removes the whole
  // `/namespaces/...` part, so that "groups" follows the origin directly. The flag of
  // UserPreferencesAt chooses PATCH over GET on the same path.
  Check({
      {"ReadAt", ReadAt("hub", kWSGV, "workstations", "team", "w1"), "GET",
       to + "/namespaces/team/workstations/w1"},
      {"ReadAt, escaping", ReadAt("a/b", kWSGV, "workstations", "a b", "?"), "GET",
       "/apis/" + kWSGV + "/to/a%2Fb/namespaces/a%20b/workstations/%3F"},
      {"ReadAt, no namespace", ReadAt("hub", kCoreGV, "groups", "", ".."), "GET",
       core_to + "/groups/.."},
      {"UpdateAt", UpdateAt("hub", kWSGV, "workstations", "team", "w1"), "PUT",
       to + "/namespaces/team/workstations/w1"},
      {"DeleteAt", DeleteAt("hub", kWSGV, "workstations", "team", "w1"), "DELETE",
       to + "/namespaces/team/workstations/w1"},
      {"SpecMergeAt", SpecMergeAt("hub", kWSGV, "workstations", "team", "w1"), "POST",
       to + "/spec-merge/namespaces/team/workstations/w1"},
      {"ConditionalDeleteAt", ConditionalDeleteAt("hub", kWSGV, "workstations", "team", "w1"),
       "POST", to + "/conditional-delete/namespaces/team/workstations/w1"},
      {"DryRunUpdateAt", DryRunUpdateAt("hub", kWSGV, "workstations", "", "w1"), "POST",
       to + "/dry-run/workstations/w1"},
      {"CreateAt", CreateAt("hub", kWSGV, "agentsessions", "team"), "POST",
       to + "/namespaces/team/agentsessions"},
      {"CreateAt, no namespace", CreateAt("hub", kCoreGV, "groups", ""), "POST",
       core_to + "/groups"},
      {"DryRunCreateAt", DryRunCreateAt("hub", kWSGV, "agentsessions", "team"), "POST",
       to + "/dry-run/namespaces/team/agentsessions"},
      {"TerminalSessionsAt", TerminalSessionsAt("hub", "team", 500, "t"), "GET",
       to + "/namespaces/team/terminalsessions?continue=t&limit=500"},
      {"TerminalPaneSearchAt", TerminalPaneSearchAt("hub", "team", "t/1"), "POST",
       to + "/namespaces/team/terminalsessions/t%2F1/search"},
      {"SecretReferencesAt", SecretReferencesAt("hub", "team", "tok"), "GET",
       core_to + "/namespaces/team/secrets/tok/references"},
      {"SecretAccessReviewAt", SecretAccessReviewAt("hub", "team", "tok"), "POST",
       core_to + "/namespaces/team/secrets/tok/access-review"},
      {"UserPreferencesAt, read", UserPreferencesAt("hub", false), "GET",
       core_to + "/user-preferences"},
      {"UserPreferencesAt, patch", UserPreferencesAt("h b", true), "PATCH",
       "/apis/" + kCoreGV + "/to/h%20b/user-preferences"},
      {"SubjectAccessAt", SubjectAccessAt("a/b"), "GET", "/apis/" + kCoreGV + "/to/a%2Fb/access"},
  });
}

// Pinning rewrites `/to/<origin>` into `/to-connection/<origin>/<connection>`, so that the request
// names one particular connection. It yields a request only if the origin and the connection are
// usable and the target really addresses that origin.
TEST(WithOriginConnectionTest, PinsTheFirstSegmentOfThatOrigin) {
  // Shared by several rows, which vary only the origin and the connection given to the pinning.
  const Request update = UpdateAt("hub", kWSGV, "workstations", "team", "w1");
  struct Case {
    std::string name;
    Request request;
    std::string origin;
    std::string connection;
    // Empty: not applied.
    std::string target;
  };
  // The origin must match as a whole segment as it stands in the target: "a/b" is found in its
  // escaped form `a%2Fb`, and "hub2" does not match a path to "hub". The origin "self" is refused
  // even though its target contains `/to/self/`. In the last row the resource "to/hub/x" repeats
  // the pattern further on, and that second occurrence must stay untouched.
  const std::vector<Case> cases = {
      {"pinned", update, "hub", "c1",
       "/apis/" + kWSGV + "/to-connection/hub/c1/namespaces/team/workstations/w1"},
      {"both escaped", SpecMergeAt("a/b", kWSGV, "workstations", "team", "w1"), "a/b", "c 1",
       "/apis/" + kWSGV + "/to-connection/a%2Fb/c%201/spec-merge/namespaces/team/workstations/w1"},
      {"a collection path", UserPreferencesAt("hub", true), "hub", "c1",
       "/apis/" + kCoreGV + "/to-connection/hub/c1/user-preferences"},
      {"self", ReadAt("self", kWSGV, "workstations", "team", "w1"), "self", "c1", ""},
      {"empty origin", update, "", "c1", ""},
      {"empty connection", update, "hub", "", ""},
      {"another origin", update, "hub2", "c1", ""},
      {"a route without /to/", Workstation("team", "w1"), "hub", "c1", ""},
      {"only the first occurrence", ReadAt("hub", kWSGV, "to/hub/x", "", "n"), "hub", "c",
       "/apis/" + kWSGV + "/to-connection/hub/c/to/hub/x/n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Request> pinned = c.request.WithOriginConnection(c.origin, c.connection);
    // An empty expected target stands for a refusal, so the result must hold no request and there
    // is nothing further to compare.
    if (c.target.empty()) {
      EXPECT_FALSE(pinned.has_value());
      continue;
    }
    // ASSERT stops here on an empty result, since the next lines dereference it.
    ASSERT_TRUE(pinned.has_value());
    // Pinning changes the target only; an update must remain a PUT.
    EXPECT_EQ(pinned->Method, c.request.Method);
    EXPECT_EQ(pinned->Target, c.target);
  }
}

}  // namespace
}  // namespace qm::localapi
