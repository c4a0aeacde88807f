/*
 * Checks flag evaluation from JSON text to the final value and its reports. Most cases build a
 * one-flag document with OneFlag, which parses it against the built-in declarations, and pass it
 * to Eval, which fills in a desktop client and a fixed time. The two tests about value types bring
 * their own declarations and call ParseDocument and Evaluate directly. Tables are set up so that
 * the wanted value differs from what a wrong path would give wherever a bool allows it.
 */
#include "internal/featureflag/evaluate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/featureflag/parse_time.h"

namespace qm::featureflag {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The organisation and namespace are empty here, so a rule that lists either cannot match this
// client unless a test fills them in.
const Facts kDesktop{
    .Client = "desktop", .Version = "1.2.5", .OS = "darwin", .InOrg = "", .InNamespace = ""};

// Text that does not parse marks a failure and yields the zero time, so the caller goes on instead
// of reading an empty result.
base::NanoTime At(std::string_view text) {
  auto t = ParseTime(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(base::NanoTime{});
}

// A whole millisecond, so that the schedule cases can add 999us and still be within the same one.
const base::NanoTime kNow = At("2026-03-01T08:00:00.000Z");

// A document that is refused marks a failure and becomes an empty Document. The test then runs on
// with declared defaults, so look at this failure first when several show up together.
Document Parse(std::string_view text, std::span<const Declaration> declarations) {
  auto doc = ParseDocument(text, declarations);
  EXPECT_TRUE(doc.has_value()) << text << ": " << doc.error().Text();
  return doc.value_or(Document{});
}

// A document whose flag `key` has the given rules and default.
Document OneFlag(std::string_view key, std::string_view rules, std::string_view dflt,
                 std::string_view changes = "[]") {
  // The rules, default and changes are pasted in as raw JSON, so a string value must bring its own
  // quotes. This also lets a case pass null or malformed conditions.
  return Parse(R"({"schema": 1, "flags": {")" + std::string(key) + R"(": {"now": {"rules": )" +
                   std::string(rules) + R"(, "default": )" + std::string(dflt) +
                   R"(}, "changes": )" + std::string(changes) + "}}}",
               Declarations());
}

std::pair<Value, std::vector<Report>> Eval(const Document& doc, std::string_view key,
                                           const Facts& facts = kDesktop,
                                           base::NanoTime at = kNow) {
  return Evaluate(doc, Declarations(), key, facts, at);
}

// Covers the ways out of Evaluate that come before a rule is looked at. A declared flag gives its
// declared default and an undeclared or startup-tier key gives an empty Value, in both cases
// without a report.
TEST(EvaluateTest, DefaultsWithoutAnEntry) {
  struct Case {
    std::string name;
    Document doc;
    std::string key;
    Value want;
  };
  Document other_schema = OneFlag("sharing.enabled", "[]", "true");
  // Changed after parsing, so the flag's entry with default true is still there. The wanted false
  // can then come only from the declared default, which shows that the schema number alone turns
  // the entry off.
  other_schema.Schema = 2;
  const std::vector<Case> cases = {
      {"zero document, default true", Document{}, "desktop.terminals-route", Value::Bool(true)},
      {"zero document, default false", Document{}, "agent-sessions.visible", Value::Bool(false)},
      {"no entry", OneFlag("sharing.enabled", "[]", "true"), "desktop.files-route",
       Value::Bool(true)},
      {"another schema", other_schema, "sharing.enabled", Value::Bool(false)},
      {"startup tier", Document{}, "workflows", Value()},
      {"not declared", OneFlag("sharing.enabled", "[]", "true"), "nope", Value()},
  };
  for (const Case& c : cases) {
    auto [value, reports] = Eval(c.doc, c.key);
    EXPECT_EQ(value, c.want) << c.name;
    EXPECT_THAT(reports, IsEmpty()) << c.name;
  }
}

// Each case has one set of rules over a document default of false, so true means that a rule was
// taken. The last column tells whether the flag has a rule left to the control plane, which is
// reported even when a later rule supplies the value.
TEST(EvaluateTest, ClientRulesAndScopedRules) {
  struct Case {
    std::string name;
    std::string rules;
    Facts facts;
    bool want;
    bool unknown_condition;
  };
  Facts cli = kDesktop;
  cli.Client = "cli";
  Facts no_client = kDesktop;
  no_client.Client = "";
  Facts in_org = kDesktop;
  in_org.InOrg = "acme";
  in_org.InNamespace = "team";
  const std::string desktop_true = R"({"when": {"clients": ["desktop"]}, "value": true})";
  // The cases with a scoped rule in front give it the value false and put a matching desktop rule
  // behind it: true proves that the first was passed over and did not end the search. The orgs
  // case uses a client acting in acme and still fails, because orgs is not judged from InOrg.
  // Compare null clients, which are reported as an unknown condition, with an empty list, which is
  // readable and simply matches nobody.
  const std::vector<Case> cases = {
      {"desktop rule, desktop", "[" + desktop_true + "]", kDesktop, true, false},
      {"desktop rule, other client", "[" + desktop_true + "]", cli, false, false},
      {"desktop rule, no client", "[" + desktop_true + "]", no_client, false, false},
      {"signedIn in front",
       R"([{"when": {"signedIn": true}, "value": false}, )" + desktop_true + "]", kDesktop, true,
       true},
      {"signedIn false still scoped", R"([{"when": {"signedIn": false}, "value": true}])", kDesktop,
       false, true},
      {"percent in front",
       R"([{"when": {"percent": {"by": "user", "below": 100}}, "value": false}, )" + desktop_true +
           "]",
       kDesktop, true, true},
      {"orgs", R"([{"when": {"orgs": ["acme"]}, "value": true}])", in_org, false, true},
      {"unknown key never matches", R"([{"when": {"colour": "red"}, "value": true}])", kDesktop,
       false, true},
      {"null member never matches", R"([{"when": {"clients": null}, "value": true}])", kDesktop,
       false, true},
      {"empty list matches nobody", R"([{"when": {"clients": []}, "value": true}])", kDesktop,
       false, false},
      {"empty conditions match all", R"([{"when": {}, "value": true}])", kDesktop, true, false},
      {"absent when matches all", R"([{"value": true}])", kDesktop, true, false},
      {"first match wins", R"([{"value": true}, {"value": false}])", kDesktop, true, false},
      {"case matters", R"([{"when": {"clients": ["Desktop"]}, "value": true}])", kDesktop, false,
       false},
      {"os", R"([{"when": {"os": ["linux", "darwin"]}, "value": true}])", kDesktop, true, false},
      {"inOrgs needs a fact", R"([{"when": {"inOrgs": ["acme"]}, "value": true}])", kDesktop, false,
       false},
      {"inOrgs and inNamespaces", R"([{"when": {"inOrgs": ["acme"], "inNamespaces": ["team"]},
                                      "value": true}])",
       in_org, true, false},
      {"every condition must hold", R"([{"when": {"clients": ["desktop"], "os": ["linux"]},
                                        "value": true}])",
       kDesktop, false, false},
  };
  for (const Case& c : cases) {
    auto [value, reports] =
        Eval(OneFlag("sharing.enabled", c.rules, "false"), "sharing.enabled", c.facts);
    EXPECT_EQ(value, Value::Bool(c.want)) << c.name;
    if (c.unknown_condition) {
      EXPECT_THAT(reports, ElementsAre(Report{"sharing.enabled", "unknown condition"})) << c.name;
    } else {
      EXPECT_THAT(reports, IsEmpty()) << c.name;
    }
  }
}

// The window is 1.2.0 up to but not including 1.3.0. A pre-release sorts below its release, so
// 1.3.0-rc.1 is inside and 1.2.0-rc.1 is outside. Texts such as dev, 1.2 or v1.2.5 must not match,
// and neither must an empty version.
TEST(EvaluateTest, VersionBounds) {
  struct Case {
    std::string version;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"1.2.0", true},
      {"1.3.0", false},
      {"1.3.0-rc.1", true},
      {"1.2.0-rc.1", false},
      {"1.2.5-c0123456789ab", true},
      {"1.2.5-dev-c0123456789ab", false},
      {"dev", false},
      {"devel-1.2.5", false},
      {"", false},
      {"1.2", false},
      {"1.1.9", false},
      {"v1.2.5", false},
  };
  Document doc = OneFlag(
      "sharing.enabled",
      R"([{"when": {"minVersion": "1.2.0", "maxVersion": "1.3.0"}, "value": true}])", "false");
  for (const Case& c : cases) {
    Facts facts = kDesktop;
    facts.Version = c.version;
    EXPECT_EQ(Eval(doc, "sharing.enabled", facts).first, Value::Bool(c.matches)) << c.version;
  }
}

// Guards the Has flags in matchesClient: without them an empty bound would look the same as an
// absent one, and the rule would match every version.
TEST(EvaluateTest, PresentButEmptyBoundNeverMatches) {
  for (std::string_view bound : {"minVersion", "maxVersion"}) {
    Document doc =
        OneFlag("sharing.enabled",
                R"([{"when": {")" + std::string(bound) + R"(": ""}, "value": true}])", "false");
    EXPECT_EQ(Eval(doc, "sharing.enabled").first, Value::Bool(false)) << bound;
  }
}

// The starting rule set gives false by both its rule and its default, so true can come only from a
// change that took effect.
TEST(EvaluateTest, ScheduledChanges) {
  struct Case {
    std::string name;
    std::string changes;
    base::NanoTime at;
    bool want;
  };
  // Time is cut to whole milliseconds: 999us past 08:00:00.000 still counts as .000, so a change
  // at .000 is due and one at .001 is not. The time without milliseconds is refused by ParseTime
  // and its change skipped. In the case with two due changes, February gives true and January,
  // listed after it, gives false, so false shows that list order decides. In the last case the
  // change's own rule gives true over its default of false.
  const std::vector<Case> cases = {
      {"due", R"([{"at": "2026-03-01T08:00:00.000Z", "rules": [], "default": true}])", kNow, true},
      {"same millisecond", R"([{"at": "2026-03-01T08:00:00.000Z", "rules": [], "default": true}])",
       kNow + 999us, true},
      {"a millisecond later",
       R"([{"at": "2026-03-01T08:00:00.001Z", "rules": [], "default": true}])", kNow + 999us,
       false},
      {"not yet", R"([{"at": "2026-03-02T00:00:00.000Z", "rules": [], "default": true}])", kNow,
       false},
      {"unreadable time ignored",
       R"([{"at": "2026-03-01T08:00:00Z", "rules": [], "default": true}])", kNow, false},
      {"last listed due change wins, not the latest time",
       R"([{"at": "2026-02-01T00:00:00.000Z", "rules": [], "default": true},
           {"at": "2026-01-01T00:00:00.000Z", "rules": [], "default": false}])",
       kNow, false},
      {"changes replace the rules too",
       R"([{"at": "2026-01-01T00:00:00.000Z", "rules": [{"value": true}], "default": false}])",
       kNow, true},
  };
  for (const Case& c : cases) {
    Document doc = OneFlag("sharing.enabled", R"([{"value": false}])", "false", c.changes);
    EXPECT_EQ(Eval(doc, "sharing.enabled", kDesktop, c.at).first, Value::Bool(c.want)) << c.name;
  }
}

// The report covers the whole schedule, while the value comes from the rule set in force. The
// change's default of 1 would not suit a bool, yet no wrong value type is reported, because a
// change that is not due is not judged.
TEST(EvaluateTest, ScopedRuleInAChangeNotYetDueIsReported) {
  Document doc = OneFlag(
      "sharing.enabled", "[]", "true",
      R"([{"at": "2030-01-01T00:00:00.000Z", "rules": [{"when": {"nodes": ["n"]}}], "default": 1}])");
  auto [value, reports] = Eval(doc, "sharing.enabled");
  EXPECT_EQ(value, Value::Bool(true));
  EXPECT_THAT(reports, ElementsAre(Report{"sharing.enabled", "unknown condition"}));
}

// The rule list is empty throughout, so the document default is the value under test. Each
// declared default differs from the accepted values of its type, which makes a fallback visible.
TEST(EvaluateTest, ValuesAreJudgedByTheDeclaredType) {
  std::vector<Declaration> decls(3);
  decls[0].Key = "count";
  decls[0].Type = "int";
  decls[0].Default = Value::Int(7);
  decls[1].Key = "name";
  decls[1].Type = "string";
  decls[1].Default = Value::String("fallback");
  decls[2].Key = "switch";
  decls[2].Type = "bool";
  decls[2].Default = Value::Bool(true);
  // Evaluate looks up rule-tier declarations only; with another tier these cases would return an
  // empty Value.
  for (Declaration& d : decls) d.Tier = Tier::kRule;

  struct Case {
    std::string key;
    std::string dflt;
    Value want;
    bool wrong_type;
  };
  const std::string long_text(1025, 'x');
  // An int may be written with a fraction or exponent as long as its value is whole: -30e-1 is -3,
  // but 3.5 falls back to 7. The limits are 2^53 - 1 on both sides, and 9007199254740991.4 is
  // refused, not rounded down into range. Strings may have 1024 bytes, not 1025, and must be valid
  // UTF-8, so a lone surrogate or a stray 0xff byte falls back. A quoted number or bool is not
  // converted.
  const std::vector<Case> cases = {
      {"count", "3", Value::Int(3), false},
      {"count", "3.0", Value::Int(3), false},
      {"count", "-30e-1", Value::Int(-3), false},
      {"count", "9007199254740991", Value::Int(9007199254740991), false},
      {"count", "-9007199254740991.000", Value::Int(-9007199254740991), false},
      {"count", "3.5", Value::Int(7), true},
      {"count", "9007199254740992", Value::Int(7), true},
      {"count", "9007199254740991.4", Value::Int(7), true},
      {"count", "1e400", Value::Int(7), true},
      {"count", "\"3\"", Value::Int(7), true},
      {"count", "true", Value::Int(7), true},
      {"count", "null", Value::Int(7), true},
      {"name", R"("hello")", Value::String("hello"), false},
      {"name", "\"" + std::string(1024, 'x') + "\"", Value::String(std::string(1024, 'x')), false},
      {"name", "\"" + long_text + "\"", Value::String("fallback"), true},
      {"name", R"("\ud800")", Value::String("fallback"), true},
      {"name", "\"\xff\"", Value::String("fallback"), true},
      {"name", "3", Value::String("fallback"), true},
      {"switch", "false", Value::Bool(false), false},
      {"switch", "null", Value::Bool(true), true},
      {"switch", "\"false\"", Value::Bool(true), true},
      {"switch", "0", Value::Bool(true), true},
      {"switch", "[false]", Value::Bool(true), true},
  };
  for (const Case& c : cases) {
    // This document leaves out the changes member, which the parser accepts.
    auto doc = ParseDocument(R"({"schema": 1, "flags": {")" + c.key +
                                 R"(": {"now": {"rules": [], "default": )" + c.dflt + "}}}}",
                             decls);
    if (!doc) {
      // Numbers a double cannot hold are refused by the reader itself.
      EXPECT_EQ(c.dflt, "1e400") << doc.error().Text();
      continue;
    }
    auto [value, reports] = Evaluate(*doc, decls, c.key, kDesktop, kNow);
    EXPECT_EQ(value, c.want) << c.key << " " << c.dflt;
    if (c.wrong_type) {
      EXPECT_THAT(reports, ElementsAre(Report{c.key, "wrong value type"})) << c.dflt;
    } else {
      EXPECT_THAT(reports, IsEmpty()) << c.dflt;
    }
  }
}

// An explicit null is a value of the wrong type, not an absent entry, so unlike a missing flag it
// is reported.
TEST(EvaluateTest, NullDefaultFallsBackToTheDeclaredDefault) {
  auto [value, reports] = Eval(OneFlag("desktop.files-route", "[]", "null"), "desktop.files-route");
  EXPECT_EQ(value, Value::Bool(true));
  EXPECT_THAT(reports, ElementsAre(Report{"desktop.files-route", "wrong value type"}));
}

// The empty conditions match, so the rule is chosen although it carries no value. The search does
// not move on to the document's default of false; the result is the declared true.
TEST(EvaluateTest, RuleWithoutValueFallsBackToTheDeclaredDefault) {
  auto [value, reports] =
      Eval(OneFlag("desktop.files-route", R"([{"when": {}}])", "false"), "desktop.files-route");
  EXPECT_EQ(value, Value::Bool(true));
  EXPECT_THAT(reports, ElementsAre(Report{"desktop.files-route", "wrong value type"}));
}

// A type outside bool, int and string fails validValue for any value, even the plausible 1.5. The
// declared default is returned without being checked itself, which is why a bool comes back for a
// float flag.
TEST(EvaluateTest, UnknownTypeSuitsNothing) {
  std::vector<Declaration> decls(1);
  decls[0].Key = "odd";
  decls[0].Tier = Tier::kRule;
  decls[0].Type = "float";
  decls[0].Default = Value::Bool(false);
  auto doc = ParseDocument(R"({"schema": 1, "flags": {"odd": {"now": {"rules": [],
                              "default": 1.5}}}})",
                           decls);
  ASSERT_TRUE(doc.has_value());
  auto [value, reports] = Evaluate(*doc, decls, "odd", kDesktop, kNow);
  EXPECT_EQ(value, Value::Bool(false));
  EXPECT_THAT(reports, ElementsAre(Report{"odd", "wrong value type"}));
}

}  // namespace
}  // namespace qm::featureflag
