// Whole lists from the fake daemon: paging, merging, origin warnings, the
// scope check, and how refusals, bad answers and transport failures end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/json/number.h"
#include "desktop/internal/qm/apiread/doc_test_util.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/json_indent.h"
#include "desktop/internal/qm/apiread/list.h"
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

// Has the shape of a pageRequest, so Read() can pass it to listOf as it is.
localapi::Request Page(int limit, const std::string& cont) {
  return localapi::Workstations(limit, cont);
}

// The route of every page: the path of the builder's target.
Route PagesRoute() {
  // The limit and the continue token differ between pages, so the query is cut off to let one
  // route serve the whole walk.
  const std::string target = Page(500, "").Target;
  return Route::Exact("GET", target.substr(0, target.find('?')));
}

// Each number appears in the name and in spec.n, so a test can tell from an item where it belongs:
// item 1 is named "w1" and has n 1.
std::vector<std::string> Items(int n) {
  std::vector<std::string> items;
  for (int i = 0; i < n; ++i) {
    items.push_back(R"({"kind":"Workstation","metadata":{"name":"w)" + std::to_string(i) +
                    R"("},"spec":{"n":)" + std::to_string(i) + "}}");
  }
  return items;
}

// Gives each test a fake daemon of its own, so routes and recorded requests do not carry over from
// one test to another. Within a table test the cases share that daemon.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    // A fatal failure here makes GoogleTest skip the test body, so the tests may use daemon_
    // without checking it.
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  // Reads the list the way a caller would, through listOf without a scope. The default context is
  // never cancelled by a test, which leaves the timeout as the limit.
  base::Expected<Doc> Read(bool missingIsEmpty = false, std::chrono::nanoseconds timeout = 5s,
                           const base::Context& ctx = base::Context()) {
    return listOf(ctx, daemon_->SocketPath(), timeout, Page, missingIsEmpty);
  }

  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(ListTest, PagesMergeIntoOneIndentedDocument) {
  // 1234 items at 500 a page make three pages, of 500, 500 and 234 items. The second page names
  // revision 99, so a cursor taken from a later page would show.
  daemon_->ServeList(PagesRoute(),
                     ListScript{.kind = "WorkstationList",
                                .items = Items(1234),
                                .metadata = R"({"currentRevision":42})",
                                .page_metadata = {"{}", R"({"currentRevision":99})"}});
  base::Expected<Doc> doc = Read();
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(doc->ExitCode, 0);
  EXPECT_EQ(doc->Stderr, "");
  EXPECT_EQ(doc->Cursor.Revision, 42);  // the first page's
  ASSERT_TRUE(doc->Stdout.ends_with("}\n]\n"));

  const nlohmann::json items = nlohmann::json::parse(doc->Stdout);
  ASSERT_EQ(items.size(), 1234u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Comparing by position catches pages merged in the wrong order as well as items lost or
    // doubled where two pages meet.
    ASSERT_EQ(items[i]["metadata"]["name"], "w" + std::to_string(i));
  }

  const auto requests = daemon_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.QueryValue("limit"), "500");
  // The first page must leave the parameter out altogether; an empty value would not equal
  // nullopt.
  EXPECT_EQ(requests[0].QueryValue("continue"), std::nullopt);
  EXPECT_NE(requests[1].QueryValue("continue").value_or(""), "");
  EXPECT_NE(requests[2].QueryValue("continue"), requests[1].QueryValue("continue"));
}

TEST_F(ListTest, ItemsAreWrittenTwoSpacesALevel) {
  daemon_->ServeList(
      PagesRoute(),
      ListScript{
          .items = {R"({"kind":"W","metadata":{"name":"a"},"spec":{"on":true,"tags":[]}})"}});
  base::Expected<Doc> doc = Read();
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  // The item is indented at depth 1, so its braces stand at two spaces, its keys at four and
  // nested keys at six. The empty array stays on one line.
  EXPECT_EQ(doc->Stdout,
            "[\n"
            "  {\n"
            "    \"kind\": \"W\",\n"
            "    \"metadata\": {\n"
            "      \"name\": \"a\"\n"
            "    },\n"
            "    \"spec\": {\n"
            "      \"on\": true,\n"
            "      \"tags\": []\n"
            "    }\n"
            "  }\n"
            "]\n");
}

// Items of many shapes and sizes over many pages come out as one text, each
// item in the order and form the object codec writes it.
TEST_F(ListTest, AManyPageListIsWrittenExactly) {
  std::vector<std::string> items;
  // The remainders vary the shape and the length: item 6 gets two nested arrays (6 % 4) and a
  // label of "x" and six "y" (6 % 50), so the measuring pass meets many different sizes.
  for (int i = 0; i < 1234; ++i) {
    const std::string n = std::to_string(i);
    // None to three nested arrays, each with an empty object.
    std::string tags = "[";
    for (int t = 0; t < i % 4; ++t) tags += (t > 0 ? ",[" : "[") + n + R"(,{"k":"v"},{}])";
    tags += "]";
    // The note holds commas, colons, brackets, escaped quotes and a backslash inside a string,
    // where none of them may cause a line break or a change of indent.
    items.push_back(R"({"apiVersion":"v1","kind":"Workstation","metadata":{"name":"w)" + n +
                    R"(","labels":{"a":"x)" + std::string(i % 50, 'y') + R"("}},"spec":{"n":)" + n +
                    R"(,"note":"a,b:{c}[\"d\"] \\","tags":)" + tags + "}}");
  }
  std::string all = "[";
  // The size is 1 only while the text is the bare "[", so the first item gets no comma.
  for (const std::string& item : items) all += (all.size() > 1 ? "," : "") + item;
  all += "]";
  daemon_->ServeList(PagesRoute(), ListScript{.kind = "WorkstationList", .items = items});

  base::Expected<Doc> doc = Read();
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  ASSERT_EQ(doc->ExitCode, 0) << doc->Stderr;
  EXPECT_EQ(daemon_->RequestCount(), 3u);
  // The wanted text is indented in one go from the joined array, while the list code indents item
  // by item. The fixtures are compared as spelled, so a new key must stand where the object codec
  // would write it.
  EXPECT_EQ(doc->Stdout, indentJSON(all) + "\n");
  ASSERT_NE(doc->Objects, nullptr);
  EXPECT_EQ(doc->Objects->size(), items.size());
}

// Numbers reach the text and the objects as the daemon wrote them, as far as
// an object keeps them: integers exactly, however long, and a feature flag's
// numbers as written; other fractions become doubles.
TEST_F(ListTest, NumbersKeepTheDigitsTheDaemonSent) {
  struct Case {
    const char* name;
    std::string kind;
    std::string number;
    std::string want;
  };
  // 9007199254740993 is 2^53 + 1, which a double would turn into 9007199254740992. The pair of
  // 1.50 cases shows that the kind decides: a FeatureFlag keeps the trailing zero, a Workstation
  // loses it.
  const std::vector<Case> cases = {
      {"30 digits", "Workstation", "123456789012345678901234567890",
       "123456789012345678901234567890"},
      {"30 digits below zero", "Workstation", "-987654321098765432109876543210",
       "-987654321098765432109876543210"},
      {"largest unsigned 64-bit", "Workstation", "18446744073709551615", "18446744073709551615"},
      {"beyond what a double holds exactly", "Workstation", "9007199254740993", "9007199254740993"},
      {"a flag's fraction", "FeatureFlag", "1.50", "1.50"},
      {"a flag's exponent", "FeatureFlag", "1E3", "1E3"},
      {"a flag's long integer", "FeatureFlag", "123456789012345678901234567890",
       "123456789012345678901234567890"},
      {"another kind's fraction", "Workstation", "1.50", "1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one daemon, so the route of the previous case has to go before the next is
    // served.
    daemon_->ClearRoutes();
    daemon_->ServeList(
        PagesRoute(),
        ListScript{.items = {R"({"kind":"A","metadata":{"name":"first"}})",
                             R"({"kind":")" + c.kind + R"(","spec":{"n":)" + c.number + "}}"},
                   .max_limit = 1});
    base::Expected<Doc> doc = Read();
    ASSERT_TRUE(doc.has_value()) << doc.error().Text();
    ASSERT_EQ(doc->ExitCode, 0) << doc->Stderr;
    // The item was sent without metadata, yet an empty object is wanted here: the text is written
    // from the decoded object, not copied from the daemon's bytes.
    EXPECT_THAT(doc->Stdout, ::testing::EndsWith("  {\n    \"kind\": \"" + c.kind +
                                                 "\",\n    \"metadata\": {},\n    \"spec\": {\n"
                                                 "      \"n\": " +
                                                 c.want + "\n    }\n  }\n]\n"));
    ASSERT_NE(doc->Objects, nullptr);
    ASSERT_EQ(doc->Objects->size(), 2u);
    // The text and the kept objects are separate results of the read, so the number is checked in
    // both. back() is the case's own item, behind the plain first one.
    EXPECT_EQ(base::NumberText(doc->Objects->back().Spec.at("n")), c.want);
  }
}

TEST_F(ListTest, AnEmptyListIsAnEmptyArray) {
  daemon_->ServeList(PagesRoute(), ListScript{});
  base::Expected<Doc> doc = Read();
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  // Needs the early return in writeItems; without it, the opening and closing parts alone would
  // give "[\n]\n".
  EXPECT_EQ(doc->Stdout, "[]\n");
  EXPECT_EQ(doc->ExitCode, 0);
}

TEST_F(ListTest, OriginWarningsOncePerOriginInOrderFirstSeen) {
  // 700 items take two pages, so both metadata entries are used. The second page names "east"
  // again with another message, and the first message is the one that stays.
  daemon_->ServeList(
      PagesRoute(),
      ListScript{
          .items = Items(700),
          .page_metadata = {
              R"({"originErrors":[{"origin":"east","message":"unreachable"},{"origin":"we\"st","message":"token expired"}]})",
              R"({"originErrors":[{"origin":"east","message":"still down"},{"origin":"north","message":"slow"}]})"}});
  base::Expected<Doc> doc = Read();
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(doc->ExitCode, 0);
  // The quote in we"st is decoded from the JSON and escaped anew for the warning. Unread origins
  // leave the exit code at 0, since the other items still arrived.
  EXPECT_EQ(doc->Stderr,
            "warning: origin \"east\": unreachable\n"
            "warning: origin \"we\\\"st\": token expired\n"
            "warning: origin \"north\": slow\n");
}

TEST_F(ListTest, RefusalsAndMissingRoutes) {
  struct Case {
    const char* name;
    Response first_page;
    bool missingIsEmpty;
    Doc want;
  };
  const Doc empty{.Stdout = "[]\n"};
  // The same plain 404 appears with and without missingIsEmpty, which shows that the flag alone
  // turns it into an empty list. The 403 and the 503 keep the flag set to show that it covers no
  // other status. Only answers with a status document yield a Reason.
  const std::vector<Case> cases = {
      {"missing route, plain 404", Response::Text(404, "404 page not found\n"), true, empty},
      {"missing route, plain 405", Response::Text(405, "method not allowed\n"), true, empty},
      {"404 with a status document", Response::Status(404, "NotFound", "no such kind"), true,
       empty},
      {"404 counts as a refusal without missingIsEmpty", Response::Text(404, "404 page not found"),
       false, Doc{.Stderr = "get: 404 page not found\n", .ExitCode = 1}},
      {"403 stays a refusal", Response::Status(403, "Forbidden", "not yours"), true,
       Doc{.Stderr = "get: not yours\n", .ExitCode = 1, .Reason = "Forbidden"}},
      {"503 without a body", Response::Text(503, ""), true,
       Doc{.Stderr = "get: 503 Service Unavailable\n", .ExitCode = 1}},
      {"a body that is no list", Response::Json(200, R"({"items":5})"), false,
       Doc{.Stderr = "get: the daemon's answer did not decode: json: cannot decode number 5 into "
                     "field items of type array\n",
           .ExitCode = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRoutes();
    daemon_->Serve(PagesRoute(), c.first_page);
    base::Expected<Doc> doc = Read(c.missingIsEmpty);
    // Having a value does not mean the read succeeded: a refusal or an undecodable body is a Doc
    // with exit code 1, and only a transport failure is an error.
    ASSERT_TRUE(doc.has_value()) << doc.error().Text();
    EXPECT_EQ(*doc, c.want);
  }
}

TEST_F(ListTest, ARefusedLaterPageDropsWhatWasGathered) {
  // 1200 items need three pages, and the answer under key 1 replaces the second. By then 500 items
  // have been read, but listPages returns on the failed merge before it writes any text.
  daemon_->ServeList(
      PagesRoute(),
      ListScript{
          .items = Items(1200),
          .page_answers = {{1, Response::Status(410, "Expired", "the continue token expired")}}});
  // missingIsEmpty is set on purpose: 410 is neither 404 nor 405, so it must not pass for an empty
  // list.
  base::Expected<Doc> doc = Read(/*missingIsEmpty=*/true);
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(
      *doc,
      (Doc{.Stderr = "get: the continue token expired\n", .ExitCode = 1, .Reason = "Expired"}));
}

TEST_F(ListTest, TransportFailuresAreErrors) {
  daemon_->ServeList(
      PagesRoute(),
      ListScript{.items = Items(1200),
                 .page_answers = {{1, Response::Failing(Failure::kCloseAfterRequest)}}});
  base::Expected<Doc> doc = Read();
  ASSERT_FALSE(doc.has_value());
  // The second page's request went out and the connection closed without an answer, so whether the
  // daemon acted on it is unknown.
  EXPECT_TRUE(base::Is(doc.error(), ErrAnswerLost));

  // With the daemon stopped there is nothing to connect to, so this read fails before a request is
  // sent and gets the other error.
  daemon_->Stop();
  doc = Read();
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(base::Is(doc.error(), ErrNotSent));
}

TEST_F(ListTest, OneDeadlineCoversTheWholeWalk) {
  // Each page alone is well within the timeout, even in a slow sanitizer
  // build on a busy machine; the ten together are not.
  auto pager = std::make_shared<qmtest::ListPager>(ListScript{.items = Items(5000)});
  // Ten pages of 500 at 200 ms each need at least 2 s, against a timeout of 1 s. Were the timeout
  // applied to each page anew, every page would meet it and the read would succeed. The handler
  // holds its own reference to the pager.
  daemon_->Handle(PagesRoute(), [pager](const qmtest::RecordedRequest& r) {
    return pager->Page(r).Delayed(200ms);
  });
  const auto start = std::chrono::steady_clock::now();
  base::Expected<Doc> doc = Read(false, 1s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(doc.has_value());
  // The deadline ends the walk while a page is awaited (the answer is lost)
  // or, on a slow build, just before the next page's dial (never sent):
  // either way the walk stopped at the one deadline.
  EXPECT_TRUE(base::Is(doc.error(), ErrAnswerLost) || base::Is(doc.error(), ErrNotSent))
      << doc.error().Text();
  EXPECT_GE(daemon_->RequestCount(), 2u);
  // The lower bound shows that the walk ran up to its deadline instead of failing early; the upper
  // one is wide to allow for slow builds.
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 5s);
}

TEST_F(ListTest, CancellingBreaksTheWalkOff) {
  daemon_->ServeList(
      PagesRoute(),
      ListScript{.items = Items(1200), .page_answers = {{1, Response::Failing(Failure::kStall)}}});
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Cancels on every way out of the test, also when an assertion returns early.
  base::Defer end(cancel);
  std::jthread canceller([&, cancel = cancel] {
    // Cancelling waits for the second request, so it strikes while the stalled page is awaited. If
    // that request never comes, the assertion leaves only this lambda, and the read ends at its
    // own 10 s timeout.
    ASSERT_TRUE(daemon_->WaitForRequests(2, 2000ms).has_value());
    cancel();
  });
  base::Expected<Doc> doc = Read(false, 10s, ctx);
  canceller.join();
  ASSERT_FALSE(doc.has_value());
  // The timeout is far longer than the wait for the second request, so the error must name the
  // cancellation and not the deadline.
  EXPECT_TRUE(base::Is(doc.error(), base::ErrCanceled)) << doc.error().Text();
  // Returning early is not enough: the connection to the stalled page has to be closed too.
  EXPECT_TRUE(daemon_->WaitForOpenConnections(0, 2000ms).has_value());
}

TEST_F(ListTest, ScopeMustBeConfirmed) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::string scope;
    std::optional<std::string> refusal;  // the decode failure's text, when refused
  };
  // The header is a comma-separated list whose blanks do not count, and a scope must match a whole
  // entry: "owner-selfish" does not confirm "owner-self". The refusal text follows the scope that
  // was asked for, not the one the header names.
  const std::vector<Case> cases = {
      {"no scope asked, no header", std::nullopt, "", std::nullopt},
      {"confirmed among others", "full-access, owner-self ", "owner-self", std::nullopt},
      {"header missing", std::nullopt, "owner-self", "the daemon did not confirm the owner filter"},
      {"a longer word is another scope", "owner-selfish", "owner-self",
       "the daemon did not confirm the owner filter"},
      {"grant lists", "owner-self", "full-access",
       "the daemon did not confirm full Grant list access"},
      {"grant lists confirmed", "full-access", "full-access", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRoutes();
    // The body is a valid empty list in each case, so a decode failure can come only from the
    // scope check.
    Response page = Response::Json(200, R"({"kind":"List","items":[]})");
    if (c.header) page.WithHeader(std::string(listScopesHeader), *c.header);
    daemon_->Serve(PagesRoute(), page);
    walkResult<api::ObjectList> got =
        getListWithScope(base::Context(), daemon_->SocketPath(), Page(500, ""), c.scope);
    if (!c.refusal) {
      EXPECT_TRUE(got.has_value()) << got.error().Err().Text();
      continue;
    }
    ASSERT_FALSE(got.has_value());
    ASSERT_NE(got.error().AsDecodeError(), nullptr);
    EXPECT_EQ(got.error().Err().Text(), *c.refusal);

    // As a whole read, the user sees it as an answer that did not decode.
    base::Expected<Doc> doc =
        listPages(base::Context(), 5s, false,
                  [&](const base::Context& ctx, int limit, const std::string& cont) {
                    // listOf passes an empty scope, so the scoped read goes through listPages with
                    // a page reader of its own.
                    return getListWithScope(ctx, daemon_->SocketPath(), Page(limit, cont), c.scope);
                  });
    // An unconfirmed scope counts as an unusable answer, not as a transport failure, so the read
    // yields a failed Doc with the reason on Stderr.
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->Stderr, "get: the daemon's answer did not decode: " + *c.refusal + "\n");
  }
}

}  // namespace
}  // namespace qm::apiread
