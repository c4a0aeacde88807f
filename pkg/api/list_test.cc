/*
 * Tests the list drain against scripted pages, then the scope matching, the warning line and the
 * JSON form of a page. Page builds an answer from names, a token and errors; ScriptedPages hands
 * such answers out in turn and records each limit and token, so a test can check what was
 * requested as well as what was merged.
 */
#include "pkg/api/list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/json/number.h"
#include "base/json/record.h"
#include "base/json/write.h"

namespace qm::api {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// A named error lets the failure test check with base::Is that the same error comes back, not just
// the same text.
const base::Error kPageFailed{"page failed"};

Object Named(std::string name) {
  Object o;
  o.Metadata.Name = std::move(name);
  return o;
}

// Serves scripted pages in turn and records what each request asked for.
class ScriptedPages {
 public:
  explicit ScriptedPages(std::vector<base::Expected<ObjectList>> pages)
      : pages_(std::move(pages)) {}

  // The function captures this, so the ScriptedPages object must outlive it.
  PageFunc Func() {
    return [this](int limit, const std::string& cont) -> base::Expected<ObjectList> {
      requests_.emplace_back(limit, cont);
      // The request is recorded before this check, so a drain that asks too often shows up in
      // requests() and also gets an error.
      if (requests_.size() > pages_.size()) return base::Fail("no such page");
      // Returns a copy, so the moves inside DrainList do not empty the script.
      return pages_[requests_.size() - 1];
    };
  }
  const std::vector<std::pair<int, std::string>>& requests() const { return requests_; }

 private:
  std::vector<base::Expected<ObjectList>> pages_;
  std::vector<std::pair<int, std::string>> requests_;
};

ObjectList Page(std::vector<std::string> names, std::string cont,
                std::vector<OriginError> errors = {}) {
  ObjectList page;
  for (auto& name : names) page.Items.push_back(Named(std::move(name)));
  page.Metadata.Continue = std::move(cont);
  page.Metadata.OriginErrors = std::move(errors);
  return page;
}

std::vector<std::string> Names(const ObjectList& list) {
  std::vector<std::string> names;
  for (const Object& o : list.Items) names.push_back(o.Metadata.Name);
  return names;
}

// Later pages differ from the first in kind, version and revision, so a merge that took any of
// them from the wrong page would fail.
TEST(DrainListTest, MergesPagesTakingTheHeadOfTheFirst) {
  ObjectList first = Page({"a", "b"}, "t1", {{"A", "x"}});
  first.APIVersion = "workstations.example/v1";
  first.Kind = "WorkstationList";
  first.Metadata.CurrentRevision = 41;
  first.Metadata.RemoteHeads = "h1";
  first.Metadata.OwnedWorkstationCount = 3;
  ObjectList second = Page({"c"}, "t2", {{"A", "y"}, {"C", "w"}, {"C", "v"}});
  second.APIVersion = "other/v2";
  second.Kind = "Other";
  second.Metadata.CurrentRevision = 99;
  ObjectList third = Page({"d"}, "", {{"B", "z"}});

  ScriptedPages pages({first, second, third});
  auto list = DrainList(pages.Func());
  ASSERT_TRUE(list.has_value()) << list.error().Text();

  EXPECT_THAT(pages.requests(), ElementsAre(Pair(500, ""), Pair(500, "t1"), Pair(500, "t2")));
  EXPECT_THAT(Names(*list), ElementsAre("a", "b", "c", "d"));
  EXPECT_EQ(list->APIVersion, "workstations.example/v1");
  EXPECT_EQ(list->Kind, "WorkstationList");
  EXPECT_EQ(list->Metadata.CurrentRevision, 41);
  // The first message for an origin wins, within a page or across pages.
  EXPECT_EQ(list->Metadata.OriginErrors,
            (std::vector<OriginError>{{"A", "x"}, {"C", "w"}, {"B", "z"}}));
  // Paging state of single pages means nothing for the merged list.
  EXPECT_EQ(list->Metadata.Continue, "");
  EXPECT_EQ(list->Metadata.RemoteHeads, "");
  EXPECT_FALSE(list->Metadata.OwnedWorkstationCount.has_value());
}

// The second page is scripted only to prove that it is never requested.
TEST(DrainListTest, StopsAtTheFirstPageWithoutAToken) {
  ScriptedPages pages({Page({"a"}, ""), Page({"never"}, "")});
  auto list = DrainList(pages.Func());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(pages.requests().size(), 1u);
  EXPECT_THAT(Names(*list), ElementsAre("a"));
}

// Page "a" was already merged when the second request fails, yet the caller gets just the error,
// and the third page is not requested.
TEST(DrainListTest, AFailedPageGivesOnlyItsError) {
  ScriptedPages pages(
      {Page({"a"}, "t1"), base::Expected<ObjectList>(base::Fail(kPageFailed)), Page({"c"}, "")});
  auto list = DrainList(pages.Func());
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(base::Is(list.error(), kPageFailed));
  EXPECT_EQ(list.error().Text(), "page failed");
  EXPECT_EQ(pages.requests().size(), 2u);
}

// The page function hands out the same token forever. The count shows that the limit is inclusive:
// request 1000002 is still made, and the drain fails after its answer. Pages have no items, which
// keeps the long loop cheap.
TEST(DrainListTest, GivesUpOnAListThatNeverEnds) {
  int requested = 0;
  auto list = DrainList([&](int, const std::string&) -> base::Expected<ObjectList> {
    ++requested;
    ObjectList page;
    page.Metadata.Continue = "again";
    return page;
  });
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().Text(), "list pagination did not terminate after 1000002 pages");
  EXPECT_EQ(requested, 1000002);
}

TEST(HasListScopeTest, MatchesWholeTrimmedPieces) {
  struct Case {
    std::string header;
    std::string scope;
    bool want;
  };
  // Besides trimming, the cases fix three edges: case matters, a longer word such as
  // "owner-selfish" is no match, and an empty piece (between two commas, after a trailing one, or
  // from an empty header) equals an empty scope.
  const std::vector<Case> cases = {
      {"owner-self , full-access", "full-access", true},
      {"owner-self , full-access", "owner-self", true},
      {"Owner-Self", "owner-self", false},
      {"owner-selfish", "owner-self", false},
      {"\towner-self\t", "owner-self", true},
      {"a,,b", "", true},
      {"", "", true},
      {"", "owner-self", false},
      {"full-access,", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.header + "' / '" + c.scope + "'");
    EXPECT_EQ(HasListScope(c.header, c.scope), c.want);
  }
}

// Quotes and line breaks in the origin come out escaped, so the origin cannot split the warning
// over two lines. An empty message leaves the colon and the space after it.
TEST(OriginErrorTest, WarningLineQuotesTheOrigin) {
  EXPECT_EQ((OriginError{"hub", "unreachable"}).WarningLine(),
            R"(warning: origin "hub": unreachable)");
  EXPECT_EQ((OriginError{"a \"b\"\n", ""}).WarningLine(), R"(warning: origin "a \"b\"\n": )");
}

// The numbers are picked to expose rounding: 9007199254740993 is 2^53 + 1, which a double cannot
// hold, 98765432109876543210 is beyond 64 bits, and 1.50 must keep its trailing zero.
TEST(ListCodecTest, PagesDecodeAndEncodeWithTheirOmitRules) {
  auto page = base::DecodeJSON<ObjectList>(R"({"apiVersion":"v1","kind":"List",
      "metadata":{"continue":"t","currentRevision":9007199254740993,"remoteHeads":"h",
                  "ownedWorkstationCount":0,"originErrors":[{"origin":"hub"}]},
      "items":[{"kind":"FeatureFlag","spec":{"v":1.50}},{"spec":{"n":98765432109876543210}}]})");
  ASSERT_TRUE(page.has_value()) << page.error().Text();
  EXPECT_EQ(page->Metadata.CurrentRevision, 9007199254740993);
  // A count of 0 that was sent is present, not empty, so it survives decoding and is written again
  // below.
  EXPECT_EQ(page->Metadata.OwnedWorkstationCount, 0);
  ASSERT_EQ(page->Items.size(), 2u);
  EXPECT_EQ(base::NumberText(page->Items[0].Spec["v"]), "1.50");
  EXPECT_EQ(
      base::EncodeJSON(*page),
      R"({"apiVersion":"v1","kind":"List","metadata":{"continue":"t",)"
      R"("currentRevision":9007199254740993,"originErrors":[{"origin":"hub"}],)"
      R"("remoteHeads":"h","ownedWorkstationCount":0},"items":[{"kind":"FeatureFlag",)"
      R"("metadata":{},"spec":{"v":1.50}},{"metadata":{},"spec":{"n":98765432109876543210}}]})");
  // An empty list still writes metadata as {} and items as null, since neither has an omit rule.
  EXPECT_EQ(base::EncodeJSON(ObjectList{}), R"({"metadata":{},"items":null})");
}

}  // namespace
}  // namespace qm::api
