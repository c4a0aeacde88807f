#include "desktop/internal/bridge/apirelay/rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/domain.h"

namespace qm::apirelay {
namespace {

const std::string ws = "/apis/" + api::WorkstationsGroupVersion();
const std::string core = "/apis/" + api::CoreGroupVersion();

// The phrase the relay would log for method, target and body; empty when
// the request passes.
std::string verdict(std::string_view method, std::string_view target, std::string_view body = "",
                    bool authorization = false) {
  auto split = splitTarget(target);
  if (!split) return "its target is not a clean path";
  if (auto phrase = refusedRule(split->segments, authorization); !phrase.empty()) return phrase;
  const Route* row = match(method, split->segments);
  if (!row) return "it is not on the list";
  return bodyRule(*row, body);
}

TEST(RulesTest, TableHasFortyOneRows) { EXPECT_EQ(routes().size(), 41u); }

TEST(RulesTest, Verdicts) {
  struct Case {
    std::string method, target, body;
    bool authorization;
    std::string want;
  };
  const std::string wsObj = ws + "/namespaces/ns1/workstations/w1";
  const Case cases[] = {
      {"GET", ws + "/workstations", "", false, ""},
      {"GET", wsObj + "?resourceVersion=3&x=%2F", "", false, ""},
      {"GET", wsObj, "", true, "it carries an Authorization header"},
      {"get", wsObj, "", false, "it is not on the list"},
      {"GET", "/device/v1/status", "", false, "it names a route about this device"},
      {"POST", core + "/token-request", "", false, "it names a route that signs as this device"},
      {"GET", core + "/token-request", "", false, "it names a route that signs as this device"},
      {"GET", ws + "/to/self/namespaces/a/workstations", "", false,
       "it names a route that signs as this device"},
      {"GET", "/apis/x.y/v1/watch/secrets", "", false, "it names a Secret"},
      {"POST", core + "/namespaces/ns1/secrets", R"({"kind":"Secret"})", false,
       "it names a Secret"},
      {"POST", core + "/dry-run/namespaces/ns1/secrets", "{}", false, "it names a Secret"},
      {"POST", core + "/namespaces/ns1/grants", R"({"kind":"Secret"})", false,
       "its body names a Secret"},
      {"POST", core + "/namespaces/ns1/grants", R"({"kind":"Grant","spec":{}})", false, ""},
      {"PUT", wsObj, "", false, "its body is not a Workstation"},
      {"PUT", wsObj, R"({"kind":"Workstation"})", false, ""},
      {"PUT", core + "/namespaces/ns1/grants/g", R"({"kind":"Workstation"})", false,
       "its body is not a Grant"},
      {"DELETE", wsObj, "", false, ""},
      {"POST", ws + "/copy/namespaces/ns1/workstations/w1", R"({"anything":[1,2]})", false, ""},
      {"POST", ws + "/copy/namespaces/ns1/workstations/w1", R"({"kind":"Secret"})", false,
       "its body names a Secret"},
      {"OPTIONS", wsObj, "", false, "it is not on the list"},
      {"GET", ws + "/workstations/", "", false, "its target is not a clean path"},
      {"GET", ws + "//workstations", "", false, "its target is not a clean path"},
      {"GET", ws + "/./workstations", "", false, "its target is not a clean path"},
      {"GET", ws + "/../workstations", "", false, "its target is not a clean path"},
      {"GET", ws + "/work%73tations", "", false, "its target is not a clean path"},
      {"GET", "/", "", false, "its target is not a clean path"},
      {"GET", "", "", false, "its target is not a clean path"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdict(c.method, c.target, c.body, c.authorization), c.want)
        << c.method << " " << c.target << " " << c.body;
  }
}

// A body the daemon might read differently from us is no object at all.
TEST(RulesTest, BodiesReadStrictly) {
  const Route anyKind{"POST", "/x", ""};
  const Route grant{"PUT", "/x", "Grant"};
  struct Case {
    const Route& row;
    std::string body, want;
  };
  const std::string refused = "its body is not one API object";
  const Case cases[] = {
      {anyKind, R"({"Kind":"Secret"})", refused},
      {anyKind, R"({"KIND":"Grant"})", refused},
      {grant, R"({"kind":"Grant","kind":"Secret"})", refused},
      {anyKind, R"({"kind":"Grant","spec":{"a":1,"a":2}})", refused},
      {grant, R"({"kind":"Grant"} {"kind":"Secret"})", refused},
      {grant, R"({"kind":"Grant"}x)", refused},
      {grant, R"([{"kind":"Grant"}])", refused},
      {anyKind, R"("Secret")", refused},
      {anyKind, R"({"kind":7})", refused},
      {anyKind, R"({"kind":"Gr)", refused},
      {anyKind, "\xff", refused},
      {grant, " {\"kind\":\"Grant\"}\n", ""},
      {grant, R"({"spec":{"kind":"Secret","x":[{"kind":"A"}]},"kind":"Grant"})", ""},
      {anyKind, R"({"spec":{"kind":"Secret"}})", ""},
      {grant, R"({"spec":{}})", "its body is not a Grant"},
      {anyKind, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(bodyRule(c.row, c.body), c.want) << c.body;
}

TEST(RulesTest, ResourcesOf) {
  using V = std::vector<std::string>;
  EXPECT_EQ(resourcesOf(V{"apis", "g", "v1", "namespaces", "ns1", "secrets", "x"}), V{"secrets"});
  EXPECT_EQ(resourcesOf(V{"apis", "g", "v1", "watch", "secrets"}), (V{"secrets", "secrets"}));
  EXPECT_EQ(resourcesOf(V{"apis", "g", "v1", "dry-run", "namespaces", "ns1", "secrets"}),
            (V{"dry-run", "secrets"}));
  EXPECT_EQ(resourcesOf(V{"apis", "g", "v1", "workstations"}), V{"workstations"});
}

TEST(RulesTest, PatternsMatchWholePaths) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(patternMatches("/a/{x}/c", V{"a", "b", "c"}));
  EXPECT_FALSE(patternMatches("/a/{x}/c", V{"a", "b"}));
  EXPECT_FALSE(patternMatches("/a/{x}", V{"a", "b", "c"}));
  EXPECT_FALSE(patternMatches("/a/b", V{"a", "B"}));
}

}  // namespace
}  // namespace qm::apirelay
