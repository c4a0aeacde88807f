/*
 * Tests the session page read and the prompt search around it, with no server: list calls go to
 * RecordingLister and prompt searches to ScriptedSearch, and both keep what they were asked so a
 * test can check the requests as well as the results. The first tests pin the query strings, the
 * merge of live and recent sessions, and the page's JSON. The later ones follow a prompt search
 * from choosing namespaces, through paging over excerpts, to reading the hit sessions that the
 * page does not show yet. Answers are chosen by what a query contains, so a change to how queries
 * are built can also change which answer a test gets.
 */
#include "internal/agentsession/recentread/recentread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qm::recentread {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An empty phase leaves Status unset instead of storing an empty string, which keeps the key out
// of the JSON that PageTest compares in full.
api::Object Session(std::string ns, std::string name, std::string uid = "", std::string phase = "") {
  api::Object o{.Kind = "AgentSession"};
  o.Metadata.Namespace = std::move(ns);
  o.Metadata.Name = std::move(name);
  o.Metadata.UID = std::move(uid);
  if (!phase.empty()) o.Status = {{"phase", phase}};
  return o;
}

// Keeps order and duplicates but leaves out the UID, so a test that cares which copy of an object
// survived must check that separately.
std::vector<std::string> Keys(const std::vector<api::Object>& objects) {
  std::vector<std::string> out;
  for (const auto& o : objects) out.push_back(o.Metadata.Namespace + "/" + o.Metadata.Name);
  return out;
}

// The sort check is needed because a recent query for "phase:Running" also has status.phase as its
// term; only the missing SortBy tells the live query apart.
bool IsLive(const Query& q) { return q.SortBy.empty() && !q.Terms.empty() && q.Terms[0].Field == "status.phase"; }

// Records every query and answers through the test's function.
struct RecordingLister final : Lister {
  std::function<base::Expected<api::ObjectList>(const Query&)> answer;
  std::vector<Query> queries{};

  explicit RecordingLister(std::function<base::Expected<api::ObjectList>(const Query&)> a)
      : answer(std::move(a)) {}
  base::Expected<api::ObjectList> List(const base::Context&, const Query& q) override {
    // Recorded before the answer is made, so queries that fail are counted too.
    queries.push_back(q);
    return answer(q);
  }
};

api::ObjectList ListOf(std::vector<api::Object> items, std::string cont = "",
                       std::vector<api::OriginError> errors = {}) {
  api::ObjectList l;
  l.Items = std::move(items);
  l.Metadata.Continue = std::move(cont);
  l.Metadata.OriginErrors = std::move(errors);
  return l;
}

TEST(ValuesTest, QueriesAsSent) {
  // One search value is sent per live phase under the same key, in this order, and the colon is
  // escaped as %3A.
  EXPECT_EQ(base::EncodeQuery(Values(LiveQuery("", {}))),
            "search=status.phase%3APending&search=status.phase%3AStarting&"
            "search=status.phase%3ARunning&search=status.phase%3AWaitingForInput");
  // The phase term becomes a search value and the leftover word "fix" is not sent as q. In the
  // next case "owner:me" yields no search value, and "crash" does go out as q.
  EXPECT_EQ(base::EncodeQuery(Values(RecentQuery("", "phase:Running fix", "tok", {"a", "b"}))),
            "continue=tok&fields=a%2Cb&limit=200&order=desc&search=status.phase%3ARunning&"
            "sort=status.lastActivity");
  EXPECT_EQ(base::EncodeQuery(Values(RecentQuery("", "owner:me crash", "", {}))),
            "limit=200&order=desc&q=crash&sort=status.lastActivity");
  // Scoped to one namespace, a name term filters; unscoped it is no term and
  // no needle either.
  EXPECT_EQ(base::EncodeQuery(Values(RecentQuery("team", "name:api", "", {}))),
            "limit=200&order=desc&search=name%3Aapi&sort=status.lastActivity");
  EXPECT_EQ(base::EncodeQuery(Values(RecentQuery("", "name:api", "", {}))),
            "limit=200&order=desc&sort=status.lastActivity");
  // Unset parts are left out entirely: no limit, and no order when the sort is not descending.
  EXPECT_EQ(base::EncodeQuery(Values(Query{.SortBy = "x", .SortDesc = false})), "sort=x");
  EXPECT_EQ(base::EncodeQuery(Values(Query{})), "");
}

TEST(ReadTest, FirstPageMergesLiveAndRecent) {
  // Both copies share namespace, name and UID and differ only in phase, so comparing whole objects
  // shows which one the merge kept.
  api::Object live_copy = Session("t", "b", "u-b", "Running");
  api::Object recent_copy = Session("t", "b", "u-b", "WaitingForInput");
  RecordingLister l([&](const Query& q) -> base::Expected<api::ObjectList> {
    if (IsLive(q)) {
      // The hub origin reports an error in both reads with different texts, to show that one error
      // per origin is kept.
      return ListOf({Session("t", "a"), live_copy}, "", {{"hub", "live says no"}});
    }
    return ListOf({Session("t", "c"), recent_copy}, "next",
                  {{"hub", "recent says no"}, {"lab", "down"}});
  });
  auto read = Read(base::Context::Background(), l, "", "", "", {});
  ASSERT_TRUE(read.has_value());
  EXPECT_THAT(Keys(read->Page.Sessions), ElementsAre("t/a", "t/b", "t/c"));
  // The recent copy replaces the live one but stays in the live one's place, between t/a and t/c.
  EXPECT_EQ(read->Page.Sessions[1], recent_copy);
  EXPECT_TRUE(read->Page.Truncated);
  // The token comes from the recent read, the only one here that returned one.
  EXPECT_EQ(read->Page.Continue, "next");
  // For hub the first text, from the live read, wins; lab appears only in the recent read and is
  // added after it.
  EXPECT_THAT(read->OriginErrors, ElementsAre(api::OriginError{"hub", "live says no"},
                                              api::OriginError{"lab", "down"}));
  ASSERT_EQ(l.queries.size(), 2u);
  EXPECT_EQ(l.queries[0].Limit, api::ListPageSize);
}

TEST(ReadTest, LaterPageReadsNoLiveSessions) {
  // The two tokens cover a last page and one with more to come; Truncated must follow the token
  // alone.
  for (const std::string cont : {"", "more"}) {
    RecordingLister l([&](const Query& q) -> base::Expected<api::ObjectList> {
      // Failing here makes a stray live read visible as a failed Read, besides the count of
      // queries below.
      if (IsLive(q)) return base::Fail(base::Error("live read on a later page"));
      return ListOf({Session("t", "x")}, cont);
    });
    // The non-empty token "p2" is what makes this a later page.
    auto read = Read(base::Context::Background(), l, "", "", "p2", {});
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(l.queries.size(), 1u);
    EXPECT_EQ(l.queries[0].Continue, "p2");
    EXPECT_EQ(read->Page.Truncated, !cont.empty());
  }
}

TEST(ReadTest, SaysWhichReadFailed) {
  const base::Error refused("refused");
  for (bool live_fails : {true, false}) {
    RecordingLister l([&](const Query& q) -> base::Expected<api::ObjectList> {
      // With live_fails true the live query is refused and the recent one answers; with false it
      // is the other way round.
      if (IsLive(q) == live_fails) return base::Fail(refused);
      return ListOf({});
    });
    auto read = Read(base::Context::Background(), l, "", "", "", {});
    ASSERT_FALSE(read.has_value());
    // Live names the read that failed, while Err must still match the lister's own error so
    // callers can test for the cause.
    EXPECT_EQ(read.error().Live, live_fails);
    EXPECT_TRUE(base::Is(read.error().Err, refused));
  }
}

TEST(MergeTest, LaterObjectReplacesAndKeepsPlace) {
  // Objects match by namespace and name, not UID: a/1 with UID y takes slot 0 from the one with
  // UID x, while c/1 and b/2 match nothing and are appended in order.
  auto merged = Merge({Session("a", "1", "x"), Session("b", "1")},
                      {Session("c", "1"), Session("a", "1", "y"), Session("b", "2")});
  EXPECT_THAT(Keys(merged), ElementsAre("a/1", "b/1", "c/1", "b/2"));
  EXPECT_EQ(merged[0].Metadata.UID, "y");
}

TEST(PageTest, JSONKeysAndOmitRules) {
  // An empty page still writes sessions as an empty array and truncated as false; continue and
  // promptHits are left out when empty.
  EXPECT_EQ(Page{}.JSON(), R"({"sessions":[],"truncated":false})");
  // The second hit has no UID, so its uid key must be missing instead of empty.
  Page p{.Sessions = {Session("t", "a")},
         .Truncated = true,
         .Continue = "c",
         .PromptHits = {{"t", "a", "u"}, {"t", "b", ""}}};
  EXPECT_EQ(p.JSON(),
            R"({"sessions":[{"kind":"AgentSession","metadata":{"name":"a","namespace":"t"}}],)"
            R"("truncated":true,"continue":"c","promptHits":[{"namespace":"t","name":"a",)"
            R"("uid":"u"},{"namespace":"t","name":"b"}]})");
}

TEST(PromptNamespacesTest, OnlyForASearchableNeedleAcrossAllNamespaces) {
  RecordingLister l([&](const Query&) -> base::Expected<api::ObjectList> {
    return ListOf({Session("b", "1"), Session("a", "2"), Session("b", "3")});
  });
  // 1024 characters is the longest needle still searched; the loop below tries 1025.
  auto got = PromptNamespaces(base::Context::Background(), l, "", std::string(1024, 'x'));
  ASSERT_TRUE(got.has_value());
  // One namespace per listed session, in list order and with duplicates: b, a, b.
  EXPECT_THAT(*got, ElementsAre("b", "a", "b"));
  ASSERT_EQ(l.queries.size(), 1u);
  EXPECT_EQ(l.queries[0], (Query{.Limit = RecentLimit,
                                 .SortBy = "status.lastActivity",
                                 .SortDesc = true,
                                 .Fields = {"status.phase"}}));

  // None of these may cause a query: a needle one character too long, no search at all, a search
  // made only of a term and so without a needle, and a search already scoped to one namespace.
  for (const auto& [ns, search] : std::vector<std::pair<std::string, std::string>>{
           {"", std::string(1025, 'x')}, {"", ""}, {"", "phase:x"}, {"team", "login"}}) {
    RecordingLister none([&](const Query&) -> base::Expected<api::ObjectList> { return ListOf({}); });
    auto empty = PromptNamespaces(base::Context::Background(), none, ns, search);
    ASSERT_TRUE(empty.has_value());
    EXPECT_THAT(*empty, IsEmpty());
    EXPECT_THAT(none.queries, IsEmpty()) << ns << " " << search.size();
  }

  RecordingLister failing([&](const Query&) -> base::Expected<api::ObjectList> {
    return base::Fail(base::Error("down"));
  });
  // A failed list is not an error for the caller here, since the namespaces only widen the search.
  auto quiet = PromptNamespaces(base::Context::Background(), failing, "", "login");
  ASSERT_TRUE(quiet.has_value());
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // Once the context has ended the same failure is reported, so a cancelled request does not pass
  // for a search that found nothing.
  EXPECT_FALSE(PromptNamespaces(ended, failing, "", "login").has_value());
}

// A prompt search over scripted pages per namespace, recording its calls.
struct ScriptedSearch {
  // Each entry answers one call for its namespace, in order, and can be a page, an empty optional
  // or an error.
  std::map<std::string, std::vector<base::Expected<std::optional<api::AgentSessionPrompts>>>> pages{};
  std::vector<std::pair<std::string, std::string>> calls{};  // namespace, token

  PromptSearch AsSearch() {
    // The returned function holds this pointer, so the ScriptedSearch must outlive it and must not
    // be moved meanwhile.
    return [this](const base::Context&, const std::string& ns, const std::string&,
                  const std::string& cont)
               -> base::Expected<std::optional<api::AgentSessionPrompts>> {
      std::size_t n = 0;
      // Counts the earlier calls for this namespace only, which gives each namespace its own place
      // in its script. It has to run before the call is recorded, or the first call would read
      // entry 1 instead of 0.
      for (const auto& c : calls) n += c.first == ns;
      calls.emplace_back(ns, cont);
      auto& script = pages[ns];
      // Past the end of the script, or for a namespace with none, the answer is an empty optional
      // and not an error.
      if (n >= script.size()) return std::optional<api::AgentSessionPrompts>();
      return script[n];
    };
  }
};

// A non-empty cont announces a further page; the default ends the search of that namespace.
api::AgentSessionPrompts Excerpts(std::vector<std::pair<std::string, std::string>> names,
                                  std::string cont = "") {
  api::AgentSessionPrompts p{.Continue = std::move(cont)};
  for (auto& [name, uid] : names) p.Sessions.push_back({.Name = name, .UID = uid});
  return p;
}

// Answers hit reads with a session for every name term, uid "u-<name>".
base::Expected<api::ObjectList> EchoNames(const Query& q) {
  std::vector<api::Object> items;
  // The UID is built from the name, so a hit matches only if it carries "u-" plus its name or
  // leaves the UID empty.
  for (const Term& t : q.Terms) items.push_back(Session(q.Namespace, t.Contains, "u-" + t.Contains));
  return ListOf(std::move(items));
}

TEST(PromptHitsTest, HitsAndAddedSessions) {
  ScriptedSearch search;
  // The second page repeats b and has an excerpt without a name; neither may produce another hit.
  search.pages["t"] = {Excerpts({{"a", "u-a"}, {"b", "u-b"}}, "p2"),
                       Excerpts({{"b", "u-b"}, {"c", "other-uid"}, {"", "x"}})};
  RecordingLister l(EchoNames);
  // No namespace is given, so t is searched because a listed session lives there.
  auto got = PromptHitsInNamespaces(base::Context::Background(), l, search.AsSearch(), "", "login",
                                    {Session("t", "a", "u-a")}, {}, {"metadata"});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Needle, "login");
  EXPECT_THAT(got->Hits, ElementsAre(Hit{"t", "a", "u-a"}, Hit{"t", "b", "u-b"},
                                     Hit{"t", "c", "other-uid"}));
  // a is on the page already; c came back as another incarnation.
  EXPECT_THAT(Keys(got->Added), ElementsAre("t/b"));
  ASSERT_EQ(l.queries.size(), 1u);
  // Only b and c are read, in a single query.
  EXPECT_THAT(l.queries[0].Terms, ElementsAre(Term{"name", "b"}, Term{"name", "c"}));
  EXPECT_THAT(l.queries[0].Fields, ElementsAre("metadata"));
  EXPECT_THAT(search.calls, ElementsAre(std::pair<std::string, std::string>{"t", ""},
                                        std::pair<std::string, std::string>{"t", "p2"}));
}

TEST(PromptHitsTest, NeedleLengthBounds) {
  // Both ends of the accepted length: 1024 is searched, 1025 and 0 are not.
  for (const auto& [length, searched] : std::vector<std::pair<std::size_t, bool>>{
           {1024, true}, {1025, false}, {0, false}}) {
    ScriptedSearch search;
    RecordingLister l(EchoNames);
    auto got = PromptHitsInNamespaces(base::Context::Background(), l, search.AsSearch(), "",
                                      std::string(length, 'n'), {Session("t", "a")}, {}, {});
    ASSERT_TRUE(got.has_value());
    // One call is enough in the searched case, because the unscripted namespace answers with an
    // empty optional.
    EXPECT_EQ(search.calls.size(), searched ? 1u : 0u) << length;
  }
  RecordingLister l(EchoNames);
  // A null search function means no hits, not a failure.
  auto absent = PromptHitsInNamespaces(base::Context::Background(), l, nullptr, "", "login",
                                       {Session("t", "a")}, {}, {});
  ASSERT_TRUE(absent.has_value());
  EXPECT_THAT(absent->Hits, IsEmpty());
}

TEST(PromptHitsTest, ReadsUnreadHitsInBatchesOfFifty) {
  std::vector<std::pair<std::string, std::string>> names;
  // 120 hits split into reads of 50, 50 and 20 names. Their UIDs are empty, so each session read
  // back is accepted whatever its UID.
  for (int i = 0; i < 120; ++i) names.emplace_back("s" + std::to_string(i), "");
  ScriptedSearch search;
  search.pages["t"] = {Excerpts(names)};
  RecordingLister l(EchoNames);
  auto got = PromptHitsInNamespaces(base::Context::Background(), l, search.AsSearch(), "t",
                                    "login", {}, {}, {});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(l.queries.size(), 3u);
  EXPECT_EQ(l.queries[0].Terms.size(), 50u);
  EXPECT_EQ(l.queries[1].Terms.size(), 50u);
  EXPECT_EQ(l.queries[2].Terms.size(), 20u);
  EXPECT_EQ(got->Added.size(), 120u);
}

TEST(PromptHitsTest, NamespaceSearchStopsAtEightPagesOrTwoHundredExcerpts) {
  ScriptedSearch endless;
  // Twelve pages that all promise more: the script outlasts the limit, so it is the limit that
  // ends the search.
  for (int p = 0; p < 12; ++p) {
    endless.pages["t"].push_back(Excerpts({{"s" + std::to_string(p), ""}}, "more"));
  }
  RecordingLister l(EchoNames);
  auto got = PromptHitsInNamespaces(base::Context::Background(), l, endless.AsSearch(), "t",
                                    "login", {}, {}, {});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(endless.calls.size(), static_cast<std::size_t>(maxPromptSearchPages));
  // One excerpt per page, so eight hits mean eight pages.
  EXPECT_EQ(got->Hits.size(), 8u);

  ScriptedSearch big;
  // After two pages there are 140 excerpts, below 200, so a third is fetched; at 210 the search
  // stops although more is promised.
  for (int p = 0; p < 5; ++p) {
    std::vector<std::pair<std::string, std::string>> names;
    for (int i = 0; i < 70; ++i) names.emplace_back("p" + std::to_string(p) + "s" + std::to_string(i), "");
    big.pages["t"].push_back(Excerpts(names, "more"));
  }
  got = PromptHitsInNamespaces(base::Context::Background(), l, big.AsSearch(), "t", "login", {},
                               {}, {});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(big.calls.size(), 3u);
  // The page that crosses 200 is kept whole instead of being cut.
  EXPECT_EQ(got->Hits.size(), 210u);
}

TEST(PromptHitsTest, FailuresByWhereTheNamespaceCameFrom) {
  const base::Error server("internal error");
  ScriptedSearch search;
  // A server error is forgiven in a namespace known only from the extra list.
  search.pages["extra-only"] = {base::Fail(server)};
  // This namespace has a listed session, yet it is skipped too: having no prompt search is not a
  // failure.
  search.pages["nosearch"] = {base::Fail(ErrNoPromptSearch)};
  search.pages["t"] = {Excerpts({{"x", ""}})};
  RecordingLister l(EchoNames);
  // Searched in byte order: extra-only (skipped), nosearch (skipped), t.
  auto got = PromptHitsInNamespaces(base::Context::Background(), l, search.AsSearch(), "",
                                    "login", {Session("t", "a"), Session("nosearch", "n")},
                                    {"extra-only", "", "t"}, {});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_THAT(got->Hits, ElementsAre(Hit{"t", "x", ""}));

  ScriptedSearch listed;
  // The same server error in a namespace with a listed session fails the whole call.
  listed.pages["t"] = {base::Fail(server)};
  auto failed = PromptHitsInNamespaces(base::Context::Background(), l, listed.AsSearch(), "",
                                       "login", {Session("t", "a")}, {}, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(base::Is(failed.error(), server));

  // A hit read that fails in an extra namespace drops that namespace's hits.
  ScriptedSearch hits;
  hits.pages["e"] = {Excerpts({{"h", ""}})};
  hits.pages["t"] = {Excerpts({{"k", ""}})};
  RecordingLister flaky([&](const Query& q) -> base::Expected<api::ObjectList> {
    // Here the prompt search of e succeeds and only the later read of its hit sessions fails.
    if (q.Namespace == "e") return base::Fail(server);
    return EchoNames(q);
  });
  got = PromptHitsInNamespaces(base::Context::Background(), flaky, hits.AsSearch(), "", "login",
                               {Session("t", "a")}, {"e"}, {});
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(got->Hits, ElementsAre(Hit{"t", "k", ""}));
  EXPECT_THAT(Keys(got->Added), ElementsAre("t/k"));
}

}  // namespace
}  // namespace qm::recentread
