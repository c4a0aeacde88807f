/*
 * Checks the relay's pure rules with tables of input and expected outcome, all judged against one
 * fixed RelayPlace. Refusals matter as much as rewrites: an empty optional is the expected result
 * wherever a value points beyond the relay. Request values go through relayRequestHeaders, so the
 * rewriting of Destination and If is tested together with the header filter. Location values are
 * tested in the opposite direction, from the daemon's mount back to the ticketed path.
 */
#include "desktop/internal/files/relay_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qm::files {
namespace {

const RelayPlace here{"/local/v1/files/ns1/w1", "0123456789abcdef0123456789abcdef", 4321};

TEST(RelayRulesTest, ValidName) {
  // "..." is accepted because only the exact names "." and ".." are special; dots are otherwise
  // ordinary characters.
  for (std::string_view ok : {"w1", "a.b", "A-b_c", "..."}) EXPECT_TRUE(ValidName(ok)) << ok;
  for (std::string_view bad : {"", ".", "..", "a/b", "a~b", "a b", "ü"}) {
    EXPECT_FALSE(ValidName(bad)) << bad;
  }
}

TEST(RelayRulesTest, PathsThatLeaveTheMountAreRefused) {
  struct Case {
    std::string_view path;
    bool refused;
  };
  // The query is cut off before the segments are judged, so "../q" after the "?" passes, while
  // "/fs/a/..?x" is refused for the ".." before it.
  const Case cases[] = {
      {"/", false},
      {"/fs/", false},
      {"/fs/a/b", false},
      {"/fs/a%20b/c.txt", false},
      {"/uploads/x?p=../q", false},
      {"/fs/...", false},
      {"/info", false},
      // A backslash is an ordinary character in a workstation's file name.
      {"/fs/a%5Cb", false},
      {"/fs/a%5cb/c.txt", false},
      {"/fs/a\\b", false},
      {"/fs/..%5C", false},
      {"/fs/../etc", true},
      {"/fs/./a", true},
      {"/fs/%2e%2e/etc", true},
      {"/fs/%2E/a", true},
      {"/fs/a%2Fb", true},
      {"/fs/a%2fb", true},
      {"/fs/a%5C%2Fb", true},
      {"/fs/a%zz", true},
      {"/..", true},
      {"/fs/a/..?x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(pathRefused(c.path), c.refused) << c.path;
}

TEST(RelayRulesTest, HeadersCarryingPathsMoveUnderTheMount) {
  struct Case {
    std::string name, value;
    std::optional<std::string> want;
  };
  // An absolute URL counts as the relay's own only with its port: the same ticket on port 9999 is
  // expected to be refused.
  const std::string ticketed = "http://127.0.0.1:4321/" + here.ticket;
  const Case cases[] = {
      {"Destination", "/fs/a/b", here.mount + "/fs/a/b"},
      {"Destination", ticketed + "/fs/a/b", here.mount + "/fs/a/b"},
      {"Destination", "/" + here.ticket + "/fs/a", here.mount + "/fs/a"},
      {"Destination", "http://127.0.0.1:9999/" + here.ticket + "/fs/a", std::nullopt},
      {"Destination", "http://example.test/fs/a", std::nullopt},
      {"Destination", "fs/a", std::nullopt},
      {"Destination", "/fs/../../../x", std::nullopt},
      {"Destination", "/fs/a%2F..%2Fb", std::nullopt},
      {"Destination", "/fs/a%5Cb", here.mount + "/fs/a%5Cb"},
      {"If", R"(</fs/a> (["etag"]))", "<" + here.mount + R"(/fs/a> (["etag"]))"},
      {"If", R"x( </fs/a> (<urn:t> ["e)"]) </fs/b> (Not <urn:u>))x",
       " <" + here.mount + R"x(/fs/a> (<urn:t> ["e)"]) <)x" + here.mount + "/fs/b> (Not <urn:u>)"},
      {"If", R"((<urn:t> ["x"]))", R"((<urn:t> ["x"]))"},
      {"If", "<" + ticketed + "/fs/a> ([\"e\"])", "<" + here.mount + "/fs/a> ([\"e\"])"},
      {"If", R"(</fs/a> (["e"]) <http://example.test/x> (["f"]))", std::nullopt},
      {"If", R"(</fs/../x> (["e"]))", std::nullopt},
      {"If", "</fs/a", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = relayRequestHeaders({{c.name, c.value}}, here);
    // An absent want means that the whole header set is refused, not that the one header is
    // dropped.
    if (!c.want) {
      EXPECT_FALSE(got) << c.name << ": " << c.value;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << c.value;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().second, *c.want) << c.value;
  }
}

TEST(RelayRulesTest, OnlyTheListedHeadersPassInTheirOrder) {
  auto got = relayRequestHeaders({{"cookie", "c=1"},
                                  {"upload-offset", "5"},
                                  {"User-Agent", "x"},
                                  {"content-type", "a/b"},
                                  {"Authorization", "t"},
                                  {"depth", "1"},
                                  {"Depth", "0"}},
                                 here);
  ASSERT_TRUE(got);
  using F = relaywire::Field;
  // Names come out in the spelling and order of relayHeaders, whatever the page sent; the two
  // depth values keep their order among themselves, 1 before 0.
  EXPECT_THAT(*got, ::testing::ElementsAre(F{"Content-Type", "a/b"}, F{"Depth", "1"},
                                           F{"Depth", "0"}, F{"Upload-Offset", "5"}));
}

TEST(RelayRulesTest, Locations) {
  EXPECT_EQ(relayLocation(here.mount + "/uploads/abc", here), "/" + here.ticket + "/uploads/abc");
  EXPECT_EQ(relayLocation("abc", here), "abc");
  EXPECT_EQ(relayLocation("http://127.0.0.1:4321/x", here), std::nullopt);
  EXPECT_EQ(relayLocation("/elsewhere/x", here), std::nullopt);
  // The mount without a following path is not a place under it, so it is dropped rather than
  // turned into the bare ticket path.
  EXPECT_EQ(relayLocation(here.mount, here), std::nullopt);
  EXPECT_EQ(relayLocation("a\\b", here), std::nullopt);
}

}  // namespace
}  // namespace qm::files
