// A paged list walked by a plain client following the continue tokens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_daemon/test_client.h"

namespace qmtest {
namespace {

using std::chrono::milliseconds;
// Upper limit for one exchange, not for the whole walk.
constexpr milliseconds kWait{2000};

TEST(ListIntegrationTest, ThreePagesFollowingContinueTokens) {
  auto daemon = FakeDaemon::Start().value();
  const std::string path = "/apis/workstations.example.test/v1/workstations";
  // Seven items at three a page give pages of 3, 3 and 1. The first `page_metadata` entry is an
  // empty object so that originErrors lands on the second page alone.
  ListScript script{
      .kind = "WorkstationList",
      .api_version = "workstations.example.test/v1",
      .metadata = R"({"currentRevision":42})",
      .page_metadata = {"{}", R"({"originErrors":[{"origin":"a","message":"down"}]})"},
      .headers = {{std::string(kListScopesHeader), "owner-self"}},
  };
  for (int i = 0; i < 7; ++i) {
    script.items.push_back(R"({"metadata":{"name":"w)" + std::to_string(i) + R"("}})");
  }
  daemon->ServeList(Route::Exact("GET", path), script);

  std::vector<std::string> names;
  std::vector<std::size_t> page_sizes;
  std::vector<std::string> tokens;
  std::string token;
  // Five rounds leave room beyond the three expected, so tokens that never run out fail the size
  // checks below instead of looping forever.
  for (int page = 0; page < 5; ++page) {
    std::string target = path + "?" + (token.empty() ? "" : "continue=" + token + "&") + "limit=3";
    // The fake serves one request per connection, so each page needs a new client.
    auto client = TestClient::Dial(daemon->SocketPath()).value();
    ASSERT_EQ(client->Exchange(RequestText("GET", target), kWait), TestClient::Outcome::kDone);
    ASSERT_EQ(client->Answer().result_int(), 200) << client->Answer().body();
    EXPECT_EQ(client->Answer()[kListScopesHeader], "owner-self");
    auto doc = nlohmann::json::parse(client->Answer().body());
    EXPECT_EQ(doc["kind"], "WorkstationList");
    EXPECT_EQ(doc["apiVersion"], "workstations.example.test/v1");
    EXPECT_EQ(doc["metadata"]["currentRevision"], 42);
    EXPECT_EQ(doc["metadata"].contains("originErrors"), page == 1) << doc.dump();
    page_sizes.push_back(doc["items"].size());
    for (const auto& item : doc["items"]) names.push_back(item["metadata"]["name"]);
    // A missing "continue" reads as an empty string, which marks the last page. Tokens are plain
    // hex digits and go into the query unescaped.
    token = doc["metadata"].value("continue", "");
    if (token.empty()) break;
    tokens.push_back(token);
  }

  EXPECT_THAT(page_sizes, ::testing::ElementsAre(3, 3, 1));
  // Names in order, with no gap or repeat, show that each page starts where the one before it
  // ended.
  EXPECT_THAT(names, ::testing::ElementsAre("w0", "w1", "w2", "w3", "w4", "w5", "w6"));
  // The last page issues no token, so three pages give two.
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_NE(tokens[0], tokens[1]);

  // No wait is needed: a request is recorded before it is answered, and all three answers are in.
  auto requests = daemon->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].QueryValue("continue"), std::nullopt);
  EXPECT_EQ(requests[1].QueryValue("continue"), tokens[0]);
  EXPECT_EQ(requests[2].QueryValue("continue"), tokens[1]);
  for (const auto& r : requests) EXPECT_EQ(r.QueryValue("limit"), "3");
}

}  // namespace
}  // namespace qmtest
