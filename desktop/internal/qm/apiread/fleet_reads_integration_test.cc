// The list reads against the fake daemon: the fleet list's owner scope,
// remote heads and cursor, the single-page existence check, and how the
// plain lists end on a refusal, a missing route and a transport failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/fleet_reads.h"
#include "internal/cli/localapi/lists.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::ListScript;
using qmtest::Response;
using qmtest::Route;
using ::testing::HasSubstr;

// The path of a builder's target, without the query.
Route PathOf(const localapi::Request& r) {
  // Without a '?' find returns npos and substr keeps the whole target; "/x?limit=1" becomes "/x".
  // Dropping the query lets one route serve every page of a list.
  return Route::Exact("GET", r.Target.substr(0, r.Target.find('?')));
}

// The name is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
std::string Item(const std::string& name) {
  return R"({"kind":"Workstation","metadata":{"name":")" + name + R"("}})";
}

// GoogleTest builds a new fixture for each test, so routes and recorded requests never carry over
// from one test to another.
class FleetReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    // A fatal failure here keeps the test body from running, so the tests can use daemon_ without
    // checking it.
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  // Taken from the same builder that FleetList uses, so the route follows the builder if its path
  // changes.
  Route FleetRoute() const {
    base::QueryPairs q;
    return PathOf(localapi::FleetPage("workstations", q, true, ""));
  }

  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(FleetReadsTest, FleetListCarriesRemoteHeadsPageToPage) {
  // A max_limit of 1 forces three pages for three items, whatever limit the read asks for.
  // Revision and heads differ on every page so that the cursor shows which page each came from.
  daemon_->ServeList(FleetRoute(),
                     ListScript{.items = {Item("a"), Item("b"), Item("c")},
                                .page_metadata = {R"({"currentRevision":7,"remoteHeads":"h1"})",
                                                  R"({"currentRevision":8,"remoteHeads":"h2"})",
                                                  R"({"currentRevision":9,"remoteHeads":"h3"})"},
                                .headers = {{std::string(qmtest::kListScopesHeader), "owner-self"}},
                                .max_limit = 1});
  base::Expected<Doc> doc = FleetList(base::Context(), daemon_->SocketPath(), 5s, "workstations");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(doc->ExitCode, 0) << doc->Stderr;
  EXPECT_THAT(doc->Stdout, HasSubstr(R"("name": "c")"));
  // The revision is the first page's 7, while the heads are the last page's h3.
  EXPECT_EQ(doc->Cursor, (WatchCursor{.Revision = 7, .Heads = "h3"}));

  const std::vector<qmtest::RecordedRequest> got = daemon_->Requests();
  ASSERT_EQ(got.size(), 3u);
  std::vector<std::optional<std::string>> heads;
  for (const auto& r : got) {
    EXPECT_EQ(r.QueryValue("owner"), "self");
    heads.push_back(r.QueryValue("remoteHeads"));
  }
  // The first request must lack the parameter altogether, which nullopt tells apart from an empty
  // value. Each later request repeats the heads of the page before it, so h3 is never sent.
  EXPECT_EQ(heads, (std::vector<std::optional<std::string>>{std::nullopt, "h1", "h2"}));
}

TEST_F(FleetReadsTest, FleetListRefusesAListWithoutTheOwnerConfirmation) {
  // The list itself is a success; only the scope header is wrong, so the failure can come from
  // nothing but the owner check.
  daemon_->ServeList(FleetRoute(),
                     ListScript{.items = {Item("a")},
                                .metadata = R"({"remoteHeads":"h1"})",
                                .headers = {{std::string(qmtest::kListScopesHeader), "other"}}});
  base::Expected<Doc> doc = FleetList(base::Context(), daemon_->SocketPath(), 5s, "workstations");
  // The daemon did answer, so this is a Doc with exit code 1 and not an error. Its output stays
  // empty: the unconfirmed item must not be shown.
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(doc->ExitCode, 1);
  EXPECT_EQ(doc->Stderr,
            "get: the daemon's answer did not decode: the daemon did not confirm the owner "
            "filter\n");
  EXPECT_EQ(doc->Stdout, "");
}

TEST_F(FleetReadsTest, FleetListKeepsTheHeadsOfTheLastGoodPageWhenAPageIsRefused) {
  // The page_answers key counts from zero: page 0 succeeds and hands out h1, then page 1 answers
  // 500. The cursor must still hold h1 although the list as a whole failed.
  daemon_->ServeList(
      FleetRoute(),
      ListScript{.items = {Item("a"), Item("b")},
                 .page_metadata = {R"({"remoteHeads":"h1"})"},
                 .page_answers = {{1, Response::Status(500, "InternalError", "store down")}},
                 .headers = {{std::string(qmtest::kListScopesHeader), "owner-self"}},
                 .max_limit = 1});
  base::Expected<Doc> doc = FleetList(base::Context(), daemon_->SocketPath(), 5s, "workstations");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(doc->ExitCode, 1);
  EXPECT_EQ(doc->Stderr, "get: store down\n");
  EXPECT_EQ(doc->Cursor.Heads, "h1");
}

TEST_F(FleetReadsTest, WorkstationExists) {
  const Route route = PathOf(localapi::WorkstationsIn("team", 1, ""));
  // Two items are served with a limit of 1, so a read that followed continuations would send a
  // second request and break the count below.
  daemon_->ServeList(route, ListScript{.items = {Item("a"), Item("b")}});
  base::Expected<bool> yes = WorkstationExists(base::Context(), daemon_->SocketPath(), "team");
  ASSERT_TRUE(yes.has_value()) << yes.error().Text();
  EXPECT_TRUE(*yes);
  ASSERT_EQ(daemon_->Requests().size(), 1u);
  EXPECT_EQ(daemon_->Requests()[0].QueryValue("limit"), "1");

  // Serving the same route again replaces its earlier script, so each block must make its call
  // before the next one sets up its answer.
  daemon_->ServeList(route, ListScript{});
  base::Expected<bool> no = WorkstationExists(base::Context(), daemon_->SocketPath(), "team");
  ASSERT_TRUE(no.has_value()) << no.error().Text();
  EXPECT_FALSE(*no);

  // A refusal is an error for this read, and its text is the daemon's bare message without the
  // "get: " label that Doc reads put in front.
  daemon_->Serve(route, Response::Status(403, "Forbidden", "not yours"));
  base::Expected<bool> refused = WorkstationExists(base::Context(), daemon_->SocketPath(), "team");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "not yours");
}

// Every plain list read, with the route its pages use.
struct ListRead {
  // Names the row in the SCOPED_TRACE output, since all rows share the same assertions.
  const char* name;
  // Used only for its path; the limit and continuation given to the builder are cut off by PathOf.
  localapi::Request first_page;
  std::function<base::Expected<Doc>(const std::string& socket)> read;
  // Selects the expected result when the daemon has no such route: an empty list or a failed Doc.
  bool missing_is_empty;
};

// The lambdas capture by value because ctx is a local that is gone by the time the test calls
// them. A new plain list read needs a row here to be covered.
std::vector<ListRead> ListReads() {
  const base::Context ctx;
  return {
      {"OrgCredentialProviders", localapi::OrgCredentialProviders(500, ""),
       [=](const std::string& s) { return OrgCredentialProviders(ctx, s, 5s); }, false},
      {"CredentialProviders", localapi::CredentialProviders(500, ""),
       [=](const std::string& s) { return CredentialProviders(ctx, s, 5s); }, false},
      {"GlobalCredentialProviders", localapi::GlobalCredentialProviders(500, ""),
       [=](const std::string& s) { return GlobalCredentialProviders(ctx, s, 5s); }, false},
      {"UserAuthorizations", localapi::UserAuthorizations(500, ""),
       [=](const std::string& s) { return UserAuthorizations(ctx, s, 5s); }, false},
      {"CloudIdentities", localapi::CloudIdentities("team", 500, ""),
       [=](const std::string& s) { return CloudIdentities(ctx, s, 5s, "team"); }, false},
      {"Workstations", localapi::Workstations(500, ""),
       [=](const std::string& s) { return Workstations(ctx, s, 5s); }, false},
      {"WorkstationPools", localapi::WorkstationPools(500, ""),
       [=](const std::string& s) { return WorkstationPools(ctx, s, 5s); }, false},
      {"LocalBindings", localapi::LocalBindings(500, ""),
       [=](const std::string& s) { return LocalBindings(ctx, s, 5s); }, false},
      {"HostAccesses", localapi::HostAccesses(500, ""),
       [=](const std::string& s) { return HostAccesses(ctx, s, 5s); }, true},
      {"WorkstationsMatching", localapi::WorkstationsMatching("team", "app=web", 500, ""),
       [=](const std::string& s) { return WorkstationsMatching(ctx, s, "team", "app=web"); },
       false},
  };
}

TEST_F(FleetReadsTest, PlainListsSortEveryOutcome) {
  for (const ListRead& r : ListReads()) {
    SCOPED_TRACE(r.name);
    const Route route = PathOf(r.first_page);

    // Each outcome needs a clean table: the previous row ends with a route that drops its
    // connections.
    daemon_->ClearRoutes();
    daemon_->ServeList(route, ListScript{.items = {Item("a"), Item("b")}, .max_limit = 1});
    base::Expected<Doc> ok = r.read(daemon_->SocketPath());
    ASSERT_TRUE(ok.has_value()) << ok.error().Text();
    EXPECT_EQ(ok->ExitCode, 0);
    // With one item per page, "b" can only come from the second page, so finding it proves that
    // the read followed the continuation.
    EXPECT_THAT(ok->Stdout, HasSubstr(R"("name": "b")"));

    daemon_->ClearRoutes();
    daemon_->Serve(route, Response::Status(403, "Forbidden", "no access"));
    base::Expected<Doc> refused = r.read(daemon_->SocketPath());
    // A refusal has a value, which is what separates it from the transport failures further down.
    ASSERT_TRUE(refused.has_value()) << refused.error().Text();
    EXPECT_EQ(refused->ExitCode, 1);
    EXPECT_EQ(refused->Stderr, "get: no access\n");
    EXPECT_EQ(refused->Reason, "Forbidden");

    daemon_->ClearRoutes();  // the fake answers 404 page not found
    base::Expected<Doc> missing = r.read(daemon_->SocketPath());
    ASSERT_TRUE(missing.has_value()) << missing.error().Text();
    if (r.missing_is_empty) {
      // Comparing the whole Doc also demands that the exit code, error text, reason and cursor are
      // at their defaults.
      EXPECT_EQ(*missing, Doc{.Stdout = "[]\n"});
    } else {
      EXPECT_EQ(missing->ExitCode, 1);
      EXPECT_THAT(missing->Stderr, HasSubstr("get: "));
    }

    // The daemon takes the request and closes without replying, so the read cannot know what
    // became of it: the answer is lost, not unsent.
    daemon_->Serve(route, Response::Failing(Failure::kCloseAfterRequest));
    base::Expected<Doc> lost = r.read(daemon_->SocketPath());
    ASSERT_FALSE(lost.has_value());
    EXPECT_TRUE(base::Is(lost.error(), ErrAnswerLost)) << lost.error().Text();

    // Nothing listens at this path, so the connection fails before a request goes out and the
    // error must be ErrNotSent instead.
    base::Expected<Doc> unsent = r.read(daemon_->SocketPath() + ".none");
    ASSERT_FALSE(unsent.has_value());
    EXPECT_TRUE(base::Is(unsent.error(), ErrNotSent)) << unsent.error().Text();
  }
}

}  // namespace
}  // namespace qm::apiread
