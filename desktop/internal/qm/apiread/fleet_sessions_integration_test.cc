// The session list page against the fake daemon: live and recent pages with
// the watch cursor, origin warnings, later pages, the prompt search and its
// failures, the owner filter, refusals and transport failures.
#include "desktop/internal/qm/apiread/fleet_sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/read.h"
#include "desktop/internal/qm/apiread/daemon_test_util.h"
#include "desktop/internal/qm/apiread/doc_test_util.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "base/json/write.h"
#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/objects.h"
#include "testing/fake_daemon/list_pages.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::ListPager;
using qmtest::ListScript;
using qmtest::RecordedRequest;
using qmtest::Response;
using qmtest::Route;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The uid follows from the name: Session("t", "a") has uid "u-a", which is what the prompt hits in
// these tests name. The parts are pasted in without escaping, so none may hold a quote or a
// backslash. Without a phase the object still carries an empty one, which Sessions shows as
// "t/x:".
std::string Session(const std::string& ns, const std::string& name, const std::string& phase = "") {
  return R"({"kind":"AgentSession","metadata":{"namespace":")" + ns + R"(","name":")" + name +
         R"(","uid":"u-)" + name + R"("},"status":{"phase":")" + phase + R"("}})";
}

// The keys and phases of the sessions of a page.
std::vector<std::string> Sessions(const std::string& page_json) {
  std::vector<std::string> out;
  auto page = base::ParseJSON(page_json);
  // An entry of its own, so that text which does not parse fails the comparison visibly instead of
  // passing for a page without sessions.
  if (!page) return {"not JSON"};
  for (const nlohmann::json& s : base::ObjectItems(*page, "sessions")) {
    out.push_back(base::GetString(s, "metadata", "namespace") + "/" +
                  base::GetString(s, "metadata", "name") + ":" +
                  base::GetString(s, "status", "phase"));
  }
  return out;
}

// Live and recent reads share one path; the sort parameter, which the live read does not send,
// tells them apart.
bool IsLive(const RecordedRequest& r) { return !r.QueryValue("sort"); }
// ServeFleet asks this only after IsLive said no, so it picks among requests that carry a sort. A
// read limited to the phase field is the one that collects namespaces for the prompt search.
bool IsPromptNamespaces(const RecordedRequest& r) {
  return r.QueryValue("fields") == std::optional<std::string>("status.phase");
}

class FleetSessionsTest : public DaemonTest {
 protected:
  // Serves the fleet route: live pages, recent pages and the namespaces
  // read of the prompt search, each from its own script.
  void ServeFleet(ListScript live, ListScript recent, ListScript recent_namespaces = {}) {
    // The handler below runs after ServeFleet has returned and captures by copy. Shared pointers
    // keep the pagers alive and let every copy of the handler work on the same pager.
    auto live_pager = std::make_shared<ListPager>(std::move(live));
    auto recent_pager = std::make_shared<ListPager>(std::move(recent));
    auto ns_pager = std::make_shared<ListPager>(std::move(recent_namespaces));
    daemon_->Handle(Route::Exact("GET", fleetPath()), [=](const RecordedRequest& r) {
      if (IsLive(r)) return live_pager->Page(r);
      if (IsPromptNamespaces(r)) return ns_pager->Page(r);
      return recent_pager->Page(r);
    });
  }
  // Takes the path from the request builder the daemon's clients use and cuts off the query, so
  // the tests follow a change of the route. A target without a query stays whole, since find then
  // gives npos.
  static std::string fleetPath() {
    base::QueryPairs q;
    const std::string target = localapi::FleetPage("agentsessions", q, false, "").Target;
    return target.substr(0, target.find('?'));
  }
  // Leaves out the prompt and namespace requests, which go to other paths, and keeps the recorded
  // order, so tests can index the requests by their step.
  std::vector<RecordedRequest> FleetRequests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : daemon_->Requests()) {
      if (r.path == fleetPath()) out.push_back(r);
    }
    return out;
  }
  base::Expected<Doc> Read(std::string_view search, std::string_view cont = "", bool mine = false) {
    return FleetAgentSessions(base::Context(), Socket(), 5s, search, cont, {}, mine);
  }
};

// The limit of one item splits the live list in two, so the read makes three requests: live, live,
// recent. Session b is in both lists: it keeps its place from the live list and takes the phase
// WaitingForInput from the recent one.
TEST_F(FleetSessionsTest, FirstPageMergesLiveAndRecentAndKeepsTheCursor) {
  ServeFleet(ListScript{.items = {Session("t", "a", "Running"), Session("t", "b", "Running")},
                        .metadata = R"({"currentRevision":42})",
                        .page_metadata = {R"({"remoteHeads":"h1","currentRevision":42})",
                                          R"({"remoteHeads":"h2","currentRevision":43})"},
                        .max_limit = 1},
             ListScript{.items = {Session("t", "b", "WaitingForInput"), Session("t", "c", "Done")},
                        .page_metadata = {R"({"continue":"next-page"})"}});
  base::Expected<Doc> got = Read("");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->ExitCode, 0) << got->Stderr;
  EXPECT_THAT(Sessions(got->Stdout),
              ElementsAre("t/a:Running", "t/b:WaitingForInput", "t/c:Done"));
  auto page = base::ParseJSON(got->Stdout).value();
  // The token of the recent page marks the result as truncated and is handed on for the next page.
  EXPECT_EQ(base::GetBool(page, "truncated"), true);
  EXPECT_EQ(base::GetString(page, "continue"), "next-page");
  EXPECT_EQ(got->Stdout.substr(0, 18), "{\n  \"sessions\": [\n");
  EXPECT_EQ(got->Stdout.back(), '\n');
  // The revision is that of the first live page, 42 and not 43, so a watch resumed from it also
  // covers changes made while the second page was read. The remote heads are the newest ones, h2.
  EXPECT_EQ(got->Cursor, (WatchCursor{42, "h2"}));
  EXPECT_EQ(got->Stderr, "");

  auto requests = FleetRequests();
  ASSERT_EQ(requests.size(), 3u);
  // The caller's search is empty, so these four terms are ones the live read adds itself.
  EXPECT_EQ(requests[0].QueryValues("search").size(), 4u);
  EXPECT_FALSE(requests[0].QueryValue("remoteHeads"));
  // The heads of one live page go back with the request for the next; the first live request has
  // none to send, and the recent read sends none.
  EXPECT_EQ(requests[1].QueryValue("remoteHeads"), "h1");
  EXPECT_TRUE(requests[1].QueryValue("continue"));
  EXPECT_EQ(requests[2].QueryValue("sort"), "status.lastActivity");
  EXPECT_FALSE(requests[2].QueryValue("remoteHeads"));
}

// The live page does deliver heads "h", yet an origin error on the recent page alone is enough to
// drop them from the cursor. The revision 7 stays, and the error becomes a warning on Stderr.
TEST_F(FleetSessionsTest, AnOriginWarningClearsTheRemoteHeads) {
  ServeFleet(ListScript{.items = {Session("t", "a")},
                        .metadata = R"({"currentRevision":7,"remoteHeads":"h"})"},
             ListScript{.metadata = R"({"originErrors":[{"origin":"hub","message":"unreachable"}]})"});
  base::Expected<Doc> got = Read("");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Stderr, "warning: origin \"hub\": unreachable\n");
  EXPECT_EQ(got->Cursor, (WatchCursor{7, ""}));
}

TEST_F(FleetSessionsTest, LaterPageReadsNoLiveSessionsAndSearchesNoPrompts) {
  daemon_->Handle(Route::Exact("GET", fleetPath()), [](const RecordedRequest& r) {
    // A stray live read gets an error here, so it could not go unnoticed behind an empty answer.
    if (IsLive(r)) return Response::Status(500, "X", "no live read on a later page");
    return Response::Json(200, R"({"kind":"List","metadata":{},"items":[)" + Session("t", "x") +
                                   "]}");
  });
  base::Expected<Doc> got = Read("login", "tok");
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->ExitCode, 0) << got->Stderr;
  EXPECT_THAT(Sessions(got->Stdout), ElementsAre("t/x:"));
  EXPECT_EQ(got->Cursor, WatchCursor{});
  auto requests = daemon_->Requests();
  // Counts the requests to all paths, so it rules out a prompt search as well as a live read.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].QueryValue("continue"), "tok");
}

class PromptSearchTest : public FleetSessionsTest {
 protected:
  void SetUp() override {
    // Must come first: the routes below are set on daemon_, which the base fixture provides.
    FleetSessionsTest::SetUp();
    // The page holds t/a; the recent sessions also name the namespace x.
    ServeFleet(ListScript{.items = {Session("t", "a", "Running")}}, ListScript{},
               ListScript{.items = {Session("t", "a"), Session("x", "y")}});
    // Plays the lookup of sessions by name: each term, such as "name:h", is answered with a
    // session h in phase Done. Terms are expected to start with "name:", as the prefix is cut by
    // length and not checked.
    daemon_->Handle(Route::Exact("GET", NamespaceSessions("t")), [](const RecordedRequest& r) {
      std::string items;
      for (const std::string& term : r.QueryValues("search")) {
        if (!items.empty()) items += ",";
        items += Session("t", term.substr(std::string("name:").size()), "Done");
      }
      return Response::Json(200, R"({"kind":"List","metadata":{},"items":[)" + items + "]}");
    });
  }
  // The needle "x" only fills the query, which is cut off again; the namespace alone shapes the
  // path.
  static std::string Prompts(const std::string& ns) {
    const std::string t = localapi::AgentSessionPromptSearch(ns, "x", "").Target;
    return t.substr(0, t.find('?'));
  }
  static std::string NamespaceSessions(const std::string& ns) {
    const std::string t = localapi::AgentSessionsInNamespace(ns, {}).Target;
    return t.substr(0, t.find('?'));
  }
  std::size_t PromptRequests() const {
    std::size_t n = 0;
    // The comparison adds one for a match and zero otherwise, whatever namespace the path names.
    for (auto& r : daemon_->Requests()) n += r.path.ends_with("/agentsessionprompts");
    return n;
  }
};

// Hit a is already on the page and keeps its phase Running; hit h is not, so it is looked up by
// name and appended as Done. Namespace x fails with a 500 but holds no session of the page, so the
// hits of t survive.
TEST_F(PromptSearchTest, HitsAreListedAndTheirSessionsAdded) {
  daemon_->Serve(Route::Exact("GET", Prompts("t")),
                 Response::Json(200, R"({"sessions":[{"name":"a","uid":"u-a"},{"name":"h","uid":"u-h"}]})"));
  daemon_->Serve(Route::Exact("GET", Prompts("x")), Response::Status(500, "InternalError", "boom"));
  base::Expected<Doc> got = Read("fix login");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->ExitCode, 0) << got->Stderr;
  EXPECT_THAT(Sessions(got->Stdout), ElementsAre("t/a:Running", "t/h:Done"));
  auto page = base::ParseJSON(got->Stdout).value();
  EXPECT_EQ(base::ToJSON(page["promptHits"]),
            R"([{"name":"a","namespace":"t","uid":"u-a"},{"name":"h","namespace":"t","uid":"u-h"}])");
  bool searched_login = false;
  for (auto& r : daemon_->Requests()) {
    // Only "login" of the search "fix login" is sent as the needle.
    if (r.path == Prompts("t")) searched_login = r.QueryValue("q") == std::optional<std::string>("login");
  }
  EXPECT_TRUE(searched_login);
}

// The status decides what a failure in t costs. With 403 or 404 namespace t counts as having no
// prompt search and x is still searched; with 500 the hits are dropped altogether, x's included,
// because the page's own session lives in t. In no case does the page itself fail.
TEST_F(PromptSearchTest, FailuresOfThePromptSearch) {
  struct Case {
    std::string name;
    Response t_answer;
  };
  const std::vector<Case> cases = {
      {"forbidden: skipped like no prompt search", Response::Status(403, "Forbidden", "no")},
      {"server error where the page's sessions live: no hits", Response::Status(500, "X", "boom")},
      {"no route", Response::Text(404, "404 page not found")},
  };
  for (const Case& c : cases) {
    daemon_->Serve(Route::Exact("GET", Prompts("t")), c.t_answer);
    daemon_->Serve(Route::Exact("GET", Prompts("x")),
                   Response::Json(200, R"({"sessions":[{"name":"y","uid":"u-y"}]})"));
    // An empty list for x leaves its hit y without a session, which shows that hits are kept apart
    // from the sessions found for them.
    daemon_->Serve(Route::Exact("GET", NamespaceSessions("x")),
                   Response::Json(200, R"({"kind":"List","metadata":{},"items":[]})"));
    base::Expected<Doc> got = Read("login");
    ASSERT_TRUE(got.has_value()) << c.name;
    ASSERT_EQ(got->ExitCode, 0) << c.name << ": " << got->Stderr;
    auto page = base::ParseJSON(got->Stdout).value();
    if (c.t_answer.status == 500) {
      EXPECT_EQ(base::FindValue(page, "promptHits"), nullptr) << c.name;
      EXPECT_THAT(Sessions(got->Stdout), ElementsAre("t/a:Running")) << c.name;
    } else {
      // x was searched and its hit kept, though no session came back for it.
      EXPECT_EQ(base::ToJSON(page["promptHits"]), R"([{"name":"y","namespace":"x","uid":"u-y"}])")
          << c.name;
    }
  }
}

TEST_F(PromptSearchTest, AFieldTermOrAContinueTokenSearchesNoPrompts) {
  for (const auto& [search, cont] : std::vector<std::pair<std::string, std::string>>{
           {"owner:me login", ""}, {"phase:Running login", ""}, {"login", "tok"}}) {
    // Each round counts its own requests. In the first two, one field term beside the plain word
    // turns the prompt search off; in the third the plain word would allow it, but the token marks
    // a later page.
    daemon_->ClearRequests();
    ASSERT_TRUE(Read(search, cont).has_value());
    EXPECT_EQ(PromptRequests(), 0u) << search;
  }
}

// The first scripts send no scopes header. The daemon did answer, so the read gives a failed Doc
// with exit code 1 and not a transport error.
TEST_F(FleetSessionsTest, OwnerFilterMustBeConfirmed) {
  ServeFleet(ListScript{}, ListScript{});
  base::Expected<Doc> unconfirmed = Read("", "", true);
  ASSERT_TRUE(unconfirmed.has_value());
  EXPECT_EQ(unconfirmed->ExitCode, 1);
  EXPECT_EQ(unconfirmed->Stderr,
            "agentsession recent: the daemon's answer did not decode: the daemon did not confirm "
            "the owner filter\n");

  const std::vector<qmtest::HeaderField> mine = {{std::string(qmtest::kListScopesHeader), "owner-self"}};
  // Takes over the path from the handlers set above, now with the confirming header on live and
  // recent pages alike, since each page must confirm the filter.
  ServeFleet(ListScript{.headers = mine}, ListScript{.headers = mine});
  daemon_->ClearRequests();
  base::Expected<Doc> ok = Read("", "", true);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->ExitCode, 0) << ok->Stderr;
  EXPECT_EQ(ok->Stdout, "{\n  \"sessions\": [],\n  \"truncated\": false\n}\n");
  // Both the live and the recent request must ask for the filter.
  for (auto& r : FleetRequests()) EXPECT_EQ(r.QueryValue("owner"), "self");
}

// The live read succeeds and the recent one is refused. Comparing the whole Doc shows that nothing
// of the live page, neither text nor cursor, is left in a refused result.
TEST_F(FleetSessionsTest, RefusalsAndTransportFailures) {
  ServeFleet(ListScript{}, ListScript{.page_answers = {{0, Response::Status(403, "Forbidden", "not allowed")}}});
  base::Expected<Doc> refused = Read("");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, (Doc{.Stderr = "agentsession recent: not allowed\n", .ExitCode = 1,
                           .Reason = "Forbidden"}));

  // A connection closed after the request yields an error and no Doc, which is how a caller tells
  // a transport failure from a refusal.
  ServeFleet(ListScript{.page_answers = {{0, Response::Failing(Failure::kCloseAfterRequest)}}},
             ListScript{});
  base::Expected<Doc> lost = Read("");
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(base::Is(lost.error(), ErrAnswerLost));
}

}  // namespace
}  // namespace qm::apiread
