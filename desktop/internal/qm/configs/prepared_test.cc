// Objects prepared for a configuration store.
#include "desktop/internal/qm/configs/prepared.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::configs {
namespace {

// Its namespace, team, is what the cases expect whenever the object names none.
const credentials::Who hubWho{"hub", "team", "user:ana", "https://hub.example", "c1"};

// Uses a made-up version and kind, v/1 and Cfg, so the cases test preparedAs apart from the real
// configuration kind.
TEST(PreparedAsTest, PinsKindAndNamespaceOrRefuses) {
  struct Case {
    std::string name;
    credentials::Who who;
    std::string object;
    std::string wantBody;  // empty: refused
    std::string wantNs;
    std::string wantName;
  };
  // The 1.50 in the second case guards number text, which a parse to floating point would shorten.
  // The last case pins a subtle result: a name given as a list is accepted and left in the body,
  // but the returned name is empty, which is why callers test both ok and name.
  const std::vector<Case> cases = {
      {"kind and version filled in", hubWho,
       R"({"metadata":{"name":"c","origin":"x","origins":[]}})",
       R"({"apiVersion":"v/1","kind":"Cfg","metadata":{"name":"c","namespace":"team"}})", "team",
       "c"},
      {"empty kind and version are filled", hubWho,
       R"({"apiVersion":"","kind":"","metadata":{"name":"c","namespace":"ops"},"spec":{"n":1.50}})",
       R"({"apiVersion":"v/1","kind":"Cfg","metadata":{"name":"c","namespace":"ops"},"spec":{"n":1.50}})",
       "ops", "c"},
      {"another kind", hubWho, R"({"kind":"Secret","metadata":{"name":"c"}})", "", "", ""},
      {"another version", hubWho, R"({"apiVersion":"v/2","metadata":{"name":"c"}})", "", "", ""},
      {"a kind that is no string", hubWho, R"({"kind":1,"metadata":{"name":"c"}})", "", "", ""},
      {"null metadata", hubWho, R"({"metadata":null})", "", "", ""},
      {"no metadata", hubWho, R"({"kind":"Cfg"})", "", "", ""},
      {"not an object", hubWho, "null", "", "", ""},
      {"this device in its namespace", credentials::thisDevice(), R"({"metadata":{"name":"c"}})",
       R"({"apiVersion":"v/1","kind":"Cfg","metadata":{"name":"c","namespace":"local"}})", "local",
       "c"},
      {"this device elsewhere", credentials::thisDevice(),
       R"({"metadata":{"name":"c","namespace":"team"}})", "", "", ""},
      {"a name that is no string", hubWho, R"({"metadata":{"name":["c"]}})",
       R"({"apiVersion":"v/1","kind":"Cfg","metadata":{"name":["c"],"namespace":"team"}})", "team",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preparedBody got = preparedAs(c.who, c.object, "v/1", "Cfg");
    // An empty wantBody stands for a refusal, and the checks below then also demand that namespace
    // and name are empty. Accepted bodies are compared as exact text, so key order and spacing
    // count too.
    EXPECT_EQ(got.ok, !c.wantBody.empty());
    EXPECT_EQ(got.body, c.wantBody);
    EXPECT_EQ(got.ns, c.wantNs);
    EXPECT_EQ(got.name, c.wantName);
  }
}

// The hub accepts a namespace other than its own team, while this device accepts local and refuses
// team.
TEST(NamespaceAllowedTest, OnlyThisDeviceIsHeldToItsNamespace) {
  EXPECT_TRUE(namespaceAllowed(hubWho, "anything"));
  EXPECT_TRUE(namespaceAllowed(credentials::thisDevice(), "local"));
  EXPECT_FALSE(namespaceAllowed(credentials::thisDevice(), "team"));
}

}  // namespace
}  // namespace qm::configs
