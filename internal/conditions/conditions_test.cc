/*
 * Runs StatusReason and MessageUnstructured over one table of status values, from well-formed
 * lists to values of the wrong shape. Each row holds JSON text and the results wanted from both
 * functions, which must agree on which condition they pick. Wrong types must lead to empty strings
 * or to found being false, never to an exception.
 */
#include "internal/conditions/conditions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qm::conditions {
namespace {

using nlohmann::json;

struct Case {
  const char* name;
  const char* status;  // JSON text
  const char* condType;
  std::string st;
  std::string reason;
  // Tells a condition that is there with unusable fields from one that is not there; the strings
  // are empty in both cases.
  bool found;
  std::string message;
};

TEST(ConditionsTest, ReadsTheFirstMatchingCondition) {
  // The search stops at the first element whose type matches, even if its fields are unusable: a
  // message of 3 followed by a second Ready with "later" still gives an empty message. Elements
  // without a string type do not end the search.
  const std::vector<Case> cases = {
      {"match with every field",
       R"({"conditions":[{"type":"Ready","status":"False","reason":"Starting","message":"booting"}]})",
       "Ready", "False", "Starting", true, "booting"},
      {"reason that is a number counts as absent",
       R"({"conditions":[{"type":"Ready","status":"True","reason":7,"message":"up"}]})", "Ready",
       "True", "", true, "up"},
      {"status, reason and message of other types",
       R"({"conditions":[{"type":"Ready","status":true,"reason":null,"message":["x"]}]})", "Ready",
       "", "", true, ""},
      {"matching condition without the fields", R"({"conditions":[{"type":"Ready"}]})", "Ready", "",
       "", true, ""},
      {"first of two of the same type wins",
       R"({"conditions":[{"type":"Ready","status":"True","message":"first"},
                         {"type":"Ready","status":"False","message":"second"}]})",
       "Ready", "True", "", true, "first"},
      {"matching message is not a string, a later one is",
       R"({"conditions":[{"type":"Ready","message":3},{"type":"Ready","message":"later"}]})",
       "Ready", "", "", true, ""},
      {"elements that are not objects or have a non-string type are skipped",
       R"({"conditions":[1,"Ready",null,{"type":["Ready"]},{"type":5},
                         {"type":"Ready","status":"Unknown"}]})",
       "Ready", "Unknown", "", true, ""},
      {"type compared exactly", R"({"conditions":[{"type":"ready","status":"True"}]})", "Ready", "",
       "", false, ""},
      {"no such type", R"({"conditions":[{"type":"Stopped","status":"True","message":"m"}]})",
       "Ready", "", "", false, ""},
      {"empty list", R"({"conditions":[]})", "Ready", "", "", false, ""},
      {"conditions missing", R"({"phase":"Running"})", "Ready", "", "", false, ""},
      {"conditions is an object", R"({"conditions":{"type":"Ready","status":"True"}})", "Ready", "",
       "", false, ""},
      {"conditions is null", R"({"conditions":null})", "Ready", "", "", false, ""},
      {"status is null", "null", "Ready", "", "", false, ""},
      {"status is an array", R"([{"type":"Ready","status":"True"}])", "Ready", "", "", false, ""},
      {"status is a string", R"("Ready")", "Ready", "", "", false, ""},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    // Parsing throws on malformed text, so each row must be valid JSON even when its shape is
    // wrong for a status.
    const json status = json::parse(c.status);
    const auto [st, reason, found] = StatusReason(status, c.condType);
    EXPECT_EQ(st, c.st);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(found, c.found);
    // An empty message alone does not say whether the condition exists; found, checked above,
    // does.
    EXPECT_EQ(MessageUnstructured(status, c.condType), c.message);
  }
}

}  // namespace
}  // namespace qm::conditions
