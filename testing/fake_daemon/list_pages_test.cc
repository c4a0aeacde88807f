// Paging rules of ListPager, without a socket.
#include "testing/fake_daemon/list_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qmtest {
namespace {

// target and query are kept in step as if both came off one request line: "limit=2" gives the
// target "/list?limit=2", while an empty query gives plain "/list" without a "?".
RecordedRequest PageRequest(std::string query) {
  RecordedRequest r;
  r.method = "GET";
  r.path = "/list";
  r.query = std::move(query);
  r.target = r.path + (r.query.empty() ? "" : "?" + r.query);
  return r;
}

// Each item is a decimal number, which is a JSON document by itself, so ItemsOf can read a page
// back as ints. Items(3) scripts "0", "1" and "2", making an item's value its position in the
// list.
ListScript Items(int n) {
  ListScript script;
  for (int i = 0; i < n; ++i) script.items.push_back(std::to_string(i));
  return script;
}

// A body that is not JSON makes parse throw and fails the test. A missing "items" key reads as an
// empty list, because operator[] adds a null that iterates as nothing, so this helper alone cannot
// tell an absent array from an empty one.
std::vector<int> ItemsOf(const Response& page) {
  std::vector<int> items;
  auto doc = nlohmann::json::parse(page.body);
  for (const auto& item : doc["items"]) items.push_back(item);
  return items;
}

// An absent token comes back as "", which the tests take as the end of the list. The metadata
// itself has to be an object, since value() throws on anything else.
std::string ContinueOf(const Response& page) {
  return nlohmann::json::parse(page.body)["metadata"].value("continue", "");
}

TEST(ListPagerTest, PageSizes) {
  struct Case {
    const char* name;
    int items;
    // Copied to ListScript::max_limit. The cases with 0 expect no bound; with 5 items and a bound
    // of 2, "limit=500" has to yield items 0 and 1 and a token.
    std::size_t max_limit;
    std::string query;
    std::vector<int> first_page;
    bool more;
  };
  const std::vector<Case> cases = {
      {"no limit gives everything", 4, 0, "", {0, 1, 2, 3}, false},
      {"limit 0 gives everything", 4, 0, "limit=0", {0, 1, 2, 3}, false},
      {"limit beyond the end", 2, 0, "limit=500", {0, 1}, false},
      {"limit exactly the size leaves no token", 3, 0, "limit=3", {0, 1, 2}, false},
      {"the daemon's bound wins over a larger limit", 5, 2, "limit=500", {0, 1}, true},
      {"the daemon's bound applies without a limit", 5, 2, "", {0, 1}, true},
      {"an empty list", 0, 0, "limit=10", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListScript script = Items(c.items);
    script.max_limit = c.max_limit;
    ListPager pager(script);
    Response page = pager.Page(PageRequest(c.query));
    // Stops at a refusal before its body is read as a list; the body is printed because it says
    // why.
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(ItemsOf(page), c.first_page);
    EXPECT_EQ(!ContinueOf(page).empty(), c.more);
    // Catches what ItemsOf lets through: the empty list has to be sent as [], not as null or left
    // out.
    EXPECT_TRUE(nlohmann::json::parse(page.body)["items"].is_array());
  }
}

TEST(ListPagerTest, RefusesWhatADaemonRefuses) {
  // One pager answers all the cases in turn, so a refusal must also leave it fit to answer the
  // next request.
  ListPager pager(Items(3));
  struct Case {
    std::string query;
    int status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"limit=-1", 400, "BadRequest"},
      {"limit=ten", 400, "BadRequest"},
      {"limit=2x", 400, "BadRequest"},
      {"continue=made-up&limit=1", 410, "Expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Response answer = pager.Page(PageRequest(c.query));
    EXPECT_EQ(answer.status, c.status);
    auto doc = nlohmann::json::parse(answer.body);
    EXPECT_EQ(doc["kind"], "Status");
    EXPECT_EQ(doc["reason"], c.reason);
    EXPECT_EQ(doc["code"], c.status);
  }
}

TEST(ListPagerTest, TokensAreRepeatableAndCarryTheLimitOfEachRequest) {
  ListPager pager(Items(6));
  // The first page takes items 0 and 1, so the token stands for position 2. From there a limit of
  // 2 gives 2 and 3, and a limit of 3 gives 2, 3 and 4.
  std::string token = ContinueOf(pager.Page(PageRequest("limit=2")));
  ASSERT_FALSE(token.empty());
  // Asking again from the same place gives the same page; a different limit
  // from that place is honoured.
  EXPECT_EQ(ItemsOf(pager.Page(PageRequest("continue=" + token + "&limit=2"))),
            (std::vector<int>{2, 3}));
  EXPECT_EQ(ItemsOf(pager.Page(PageRequest("continue=" + token + "&limit=3"))),
            (std::vector<int>{2, 3, 4}));
  // A token of another list of the same shape means nothing here.
  ListPager other(Items(6));
  EXPECT_EQ(other.Page(PageRequest("continue=" + token)).status, 410);
}

TEST(ListPagerTest, ScriptedPagesAndMetadata) {
  ListScript script = Items(4);
  // Page answers are keyed by page number counted from 0, so this one is for the second page.
  script.page_answers[1] = Response::Failing(Failure::kCloseAfterRequest);
  script.page_metadata = {R"({"continue":"forever","remoteHeads":"h"})"};
  ListPager pager(script);

  // Page 0's scripted "continue" overrides the fake's own token, which is how
  // a test makes a list that never ends.
  Response first = pager.Page(PageRequest("limit=2"));
  EXPECT_EQ(ContinueOf(first), "forever");
  EXPECT_EQ(nlohmann::json::parse(first.body)["metadata"]["remoteHeads"], "h");
  // "forever" was not handed out by the pager as a place in the list, so it is refused like a
  // made-up token. Failing leaves the status at 200, so 410 also shows that the answer scripted
  // for page 1 was not used.
  EXPECT_EQ(pager.Page(PageRequest("continue=forever")).status, 410);

  // Page 1 is the scripted answer instead.
  ListScript plain = Items(4);
  plain.page_answers[1] = Response::Failing(Failure::kCloseAfterRequest);
  ListPager paged(plain);
  std::string token = ContinueOf(paged.Page(PageRequest("limit=2")));
  EXPECT_EQ(paged.Page(PageRequest("continue=" + token + "&limit=2")).failure,
            Failure::kCloseAfterRequest);
}

TEST(ListPagerTest, ItemsAreServedAsScripted) {
  ListScript script;
  // Parsing and printing again would alter this text: the integer does not fit 64 bits and would
  // become a rounded double, and 1.50 would become 1.5. Finding it unchanged in the page shows
  // that items are spliced in as written.
  script.items = {R"({"n": 123456789012345678901234567890, "f": 1.50})", "{}"};
  ListPager pager(script);
  Response page = pager.Page(PageRequest(""));
  ASSERT_EQ(page.status, 200) << page.body;
  // Matching the end of the body leaves the fields before "items" free, but relies on "items"
  // being the last key.
  EXPECT_THAT(page.body, ::testing::EndsWith(
                             R"("items":[{"n": 123456789012345678901234567890, "f": 1.50},{}]})"));
}

TEST(ListPagerTest, BrokenScriptIsAnsweredAsAnInternalError) {
  ListScript script = Items(2);
  // With no limit the page spans both items, so the broken one is reached; the message counts from
  // 0 and names it item 1.
  script.items[1] = "{not json";
  ListPager pager(script);
  Response answer = pager.Page(PageRequest(""));
  EXPECT_EQ(answer.status, 500);
  EXPECT_THAT(answer.body, ::testing::HasSubstr("list item 1 is not JSON"));
}

}  // namespace
}  // namespace qmtest
