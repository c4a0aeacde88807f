/*
 * Pins the small rules the connection flows and the read lean on: which addresses may be opened,
 * how shown text is folded and cut, which names pass, which phases end a flow and which reasons
 * offer connecting. The cases call the functions directly, with no daemon or tool. Most sit at an
 * edge, such as 400 against 500 characters or a name of 253 against 254.
 */
#include <gtest/gtest.h>

#include <string>

#include "desktop/internal/qm/githubconnect/githubconnect.h"
#include "desktop/internal/qm/githubconnect/reasons.h"

namespace qm::githubconnect {
namespace {

TEST(SafeWebURL, KeepsOnlyPlainWebAddresses) {
  struct Case {
    const char* in;
    bool kept;
  } cases[] = {
      {"https://github.com/login/device", true},
      {"HTTP://github.com/apps/x/installations/new?state=abc", true},
      {"https://github.com:443/x#frag", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://github.com/", false},
      {"https://user:pw@github.com/", false},
      {"https://evil@github.com/", false},
      {"https:///nohost", false},
      {"https://github.com/a b", false},
      {"https://github.com/a\tb", false},
      {"https://github.com/\r\nx", false},
      {"//github.com/x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safeWebURL(c.in), c.kept ? std::string(c.in) : "") << c.in;
  }
}

TEST(Bounded, FoldsWhiteSpaceAndCutsAtCodePoints) {
  EXPECT_EQ(bounded("  a\n\n b\t\tc  "), "a b c");
  EXPECT_EQ(bounded(""), "");
  EXPECT_EQ(bounded(std::string(400, 'x')), std::string(400, 'x'));
  EXPECT_EQ(bounded(std::string(500, 'x')), std::string(400, 'x') + "...");
  // A blank is written only once another character follows it. Trailing blanks after 400
  // characters therefore cut nothing, while " y" goes over the limit and brings the "...".
  EXPECT_EQ(bounded(std::string(400, 'x') + "   "), std::string(400, 'x'));
  EXPECT_EQ(bounded(std::string(400, 'x') + " y"), std::string(400, 'x') + "...");
  // Code points, not bytes: 500 two-byte letters keep 400 of them whole.
  std::string umlauts;
  for (int i = 0; i < 500; ++i) umlauts += "\xc3\xbc";
  EXPECT_EQ(bounded(umlauts), umlauts.substr(0, 800) + "...");
}

TEST(ConnectNames, FollowTheResourceNameRule) {
  for (std::string ok : {std::string("a"), std::string("github"), std::string("my-org.prod"),
                         std::string("0"), std::string(253, 'a')}) {
    EXPECT_TRUE(ValidName(ok)) << ok;
  }
  // A leading dash is refused, so a name such as "--help" cannot reach the tool as an option.
  for (std::string bad : {std::string(""), std::string("-x"), std::string("x-"), std::string("A"),
                          std::string("a/b"), std::string("a b"), std::string(254, 'a'),
                          std::string("--help")}) {
    EXPECT_FALSE(ValidName(bad)) << bad;
  }
}

TEST(Phases, OnlyURLAndCodeKeepAFlowOpen) {
  // An empty phase does not end a flow either.
  EXPECT_FALSE(Terminal(""));
  EXPECT_FALSE(Terminal("url"));
  EXPECT_FALSE(Terminal("code"));
  for (const char* p : {"connected", "linked", "denied", "expired", "timeout", "cancelled",
                        "refused", "failed"}) {
    EXPECT_TRUE(Terminal(p)) << p;
  }
}

TEST(InjectionReasons, CarriedDocumentParsesWithTheConnectWords) {
  // Compares the whole list, so a word added to the document or moved within it fails here.
  EXPECT_EQ(connectReasons(),
            (std::vector<std::string>{"AuthorizationRequired", "ConsentExpired"}));
  EXPECT_TRUE(ReasonOffersConnect("AuthorizationRequired"));
  EXPECT_TRUE(ReasonOffersConnect("ConsentExpired"));
  EXPECT_FALSE(ReasonOffersConnect("ProviderNotFound"));
  EXPECT_FALSE(ReasonOffersConnect(""));
}

}  // namespace
}  // namespace qm::githubconnect
