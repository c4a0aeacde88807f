// Which store a page call acts on.
#include "desktop/internal/qm/credentials/who.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm::credentials {
namespace {

// Subject stays empty, so the expected user:ana comes from stamping User.
devicestatus::Origin hub(bool loggedIn = true, std::string ns = "team") {
  return devicestatus::Origin{.Name = "hub",
                              .URL = "https://hub.example",
                              .User = "ana",
                              .DefaultNamespace = std::move(ns),
                              .LoggedIn = loggedIn,
                              .WriteConnection = "c1"};
}

TEST(WhoTest, PageWhoPicksTheSignedInStoreElseThisDevice) {
  struct Case {
    std::string name;
    devicestatus::Status status;
    Who want;
  };
  const Who hubWho{"hub", "team", "user:ana", "https://hub.example", "c1"};
  // The last case is logged in but has no default namespace. WhoOf skips that origin, and the
  // login itself rules out this device, so the empty Who is expected.
  const std::vector<Case> cases = {
      {"signed in", {.Origins = {hub()}}, hubWho},
      {"nobody signed in: this device", {.Origins = {hub(false)}}, thisDevice()},
      {"no origins: this device", {}, thisDevice()},
      {"local store denied", {.LocalStoreDenied = true}, Who{}},
      {"signed in without a default namespace", {.Origins = {hub(true, "")}}, Who{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Equality covers writeConnection too, so the signed-in case also proves that c1 was carried
    // over from the status.
    EXPECT_EQ(pageWho(c.status), c.want);
  }
}

TEST(WhoTest, WhoOfStampsTheSubject) {
  devicestatus::Origin o = hub();
  o.Subject = "group:ops";
  EXPECT_EQ(WhoOf({.Origins = {o}}).Subject, "group:ops");
  o.Subject = "";
  // A colon in User does not make it a stamped subject: Ana:x still gains the user: prefix, while
  // group:ops in Subject is kept as it is.
  o.User = "Ana:x";
  EXPECT_EQ(WhoOf({.Origins = {o}}).Subject, "user:Ana:x");
}

TEST(WhoTest, PageScopeOnlyChoosesTheDefaultStoreOrThisDevice) {
  const Who primary{"hub", "team", "user:ana", "https://hub.example", "c1"};
  struct Case {
    std::string name;
    bool denied;
    std::optional<std::string> raw;
    Who want;
  };
  // The second case sends its own console URL and write connection, yet must yield primary with
  // its hub URL and c1. An absent argument means primary, but a JSON null counts as a named scope
  // that matches nothing.
  const std::vector<Case> cases = {
      {"absent: the primary store", false, std::nullopt, primary},
      {"the primary, connection from the status", false,
       R"({"origin":"hub","namespace":"team","subject":"user:ana","consoleUrl":"x","writeConnection":"evil"})",
       primary},
      {"key case ignored", false, R"({"Origin":"hub","NAMESPACE":"team","subject":"user:ana"})",
       primary},
      {"this device", false, R"({"origin":"self","namespace":"local","subject":"user:local"})",
       thisDevice()},
      {"this device while denied", true,
       R"({"origin":"self","namespace":"local","subject":"user:local"})", Who{}},
      {"null", false, "null", Who{}},
      {"not an object", false, R"("hub")", Who{}},
      {"no subject", false, R"({"origin":"hub","namespace":"team"})", Who{}},
      {"a third origin", false, R"({"origin":"other","namespace":"team","subject":"user:ana"})",
       Who{}},
      {"another namespace", false, R"({"origin":"hub","namespace":"ops","subject":"user:ana"})",
       Who{}},
      {"malformed", false, "{", Who{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The status lists no origins because pageScope takes from it only whether the local store is
    // denied; the signed-in store arrives as primary.
    devicestatus::Status status;
    if (c.denied) status.LocalStoreDenied = true;
    EXPECT_EQ(pageScope(status, primary, c.raw), c.want);
  }
}

TEST(WhoTest, SameScopeIgnoresOnlyTheWriteConnection) {
  Who a{"hub", "team", "user:ana", "https://hub.example", "c1"};
  Who b = a;
  b.writeConnection = "c2";
  EXPECT_TRUE(a.SameScope(b));
  // The connections already differ here, so this second change shows that the console URL is part
  // of the scope.
  b.ConsoleURL = "https://other.example";
  EXPECT_FALSE(a.SameScope(b));
}

}  // namespace
}  // namespace qm::credentials
