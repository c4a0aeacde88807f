/*
 * Runs small JSON texts through ParseDocument with the real declarations and checks the error text
 * or the decoded value. The helpers build on each other: WithFiles wraps one entry in a document
 * with schema 1, Parse reads it, and When goes on to pull out the conditions of the first rule.
 * The cases move from faults that refuse the whole document, through bad text that spoils a single
 * value, to conditions the client cannot read, and end with writing conditions back and collecting
 * context names. The tests depend on desktop.files-route being a declared rule-tier flag, since
 * otherwise its entry would be dropped unread.
 */
#include "internal/featureflag/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/featureflag/declarations.h"

namespace qm::featureflag {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

base::Expected<Document> Parse(std::string_view text) {
  return ParseDocument(text, Declarations());
}

// A document with one entry for the Files route flag.
std::string WithFiles(std::string_view entry) {
  return R"({"schema": 1, "flags": {"desktop.files-route": )" + std::string(entry) + "}}";
}

// Messages are compared in full, so a change of wording in the parser must be made here as well.
// Several cases also fix the order of the checks, as they hold more than one fault or stop at an
// early stage.
TEST(ParseDocumentTest, RefusesWithTheFixedMessages) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"flags missing", R"({"schema": 1})", "invalid flag document"},
      {"flags null", R"({"schema": 1, "flags": null})", "invalid flag document"},
      {"flags an array", R"({"schema": 1, "flags": []})", "invalid flag document"},
      {"document null", "null", "invalid flag document"},
      {"entry null", WithFiles("null"), "invalid flag entry"},
      {"entry a number", WithFiles("3"), "invalid flag entry"},
      {"now missing", WithFiles("{}"), "invalid flag rule set"},
      {"now null", WithFiles(R"({"now": null})"), "invalid flag rule set"},
      {"default missing", WithFiles(R"({"now": {"rules": []}})"), "invalid flag rule set"},
      {"default in another case", WithFiles(R"({"now": {"Default": true, "rules": []}})"),
       "invalid flag rule set"},
      {"rules missing", WithFiles(R"({"now": {"default": true}})"), "invalid flag rules"},
      {"rules null", WithFiles(R"({"now": {"default": true, "rules": null}})"),
       "invalid flag rules"},
      {"rules an object", WithFiles(R"({"now": {"default": true, "rules": {}}})"),
       "invalid flag rules"},
      {"rule null", WithFiles(R"({"now": {"default": true, "rules": [null]}})"),
       "invalid flag rule"},
      {"rule a text", WithFiles(R"({"now": {"default": true, "rules": [{}, "x"]}})"),
       "invalid flag rule"},
      {"changes null", WithFiles(R"({"now": {"default": true, "rules": []}, "changes": null})"),
       "invalid flag changes"},
      {"changes an object", WithFiles(R"({"now": {"default": true, "rules": []}, "changes": {}})"),
       "invalid flag changes"},
      {"change without rules",
       WithFiles(R"({"now": {"default": true, "rules": []}, "changes": [{"default": 1}]})"),
       "invalid flag rules"},
      {"change a number", WithFiles(R"({"now": {"default": true, "rules": []}, "changes": [7]})"),
       "invalid flag rule set"},
      {"schema 2, well formed", R"({"schema": 2, "flags": {}})",
       "unsupported flag document schema"},
      {"schema missing", R"({"flags": {}})", "unsupported flag document schema"},
      {"schema checked after shape", R"({"schema": 2, "flags": 5})", "invalid flag document"},
      {"schema a text", R"({"schema": "1", "flags": {}})",
       "json: cannot decode string into field schema of type int64"},
      {"schema with a fraction", R"({"schema": 1.0, "flags": {}})",
       "json: cannot decode number into field schema of type int64"},
      {"change time a number", WithFiles(R"({"now": {"default": true, "rules": []},
                     "changes": [{"at": 5, "default": true, "rules": []}]})"),
       "json: cannot decode number into field flags.desktop.files-route.changes.at of type "
       "string"},
      {"not an object", "[]", "json: cannot decode array into a flag document"},
      {"data after the document", R"({"schema": 1, "flags": {}} {})",
       "invalid json: data after the document"},
  };
  // ASSERT ends the test at the first text that is accepted by mistake, because error() is read on
  // the next line; a wrong message is only recorded and the loop goes on.
  for (const Case& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_FALSE(doc.has_value()) << c.name;
    EXPECT_EQ(doc.error().Text(), c.error) << c.name;
  }
}

TEST(ParseDocumentTest, ReaderFaultsAreTheReadersOwn) {
  // The faults include empty input, an unclosed object, a trailing comma, a raw control byte in a
  // string, bad escapes and a cut-off literal. Only the common prefix is compared, which leaves
  // the reader free to word the rest.
  for (std::string_view text : {"", "{", R"({"flags": {}, })", "{\"a\": \"\x01\"}",
                                R"({"a": "\x"})", R"({"a": "\u12"})", R"({"a": tru})"}) {
    auto doc = Parse(text);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_TRUE(doc.error().Text().starts_with("invalid json: ")) << doc.error().Text();
  }
}

// The first two entries would fail the shape check if they were looked at, so success shows that
// they were skipped. The third is well formed and is still dropped, because provider.lima is a
// startup flag.
TEST(ParseDocumentTest, DropsFlagsThatAreNotRuleTierWithoutCheckingThem) {
  auto doc = Parse(R"({"schema": 1, "refreshSeconds": 30, "flags": {
      "no.such.flag": 5,
      "workflows": {"now": null},
      "provider.lima": {"now": {"default": true, "rules": []}},
      "desktop.files-route": {"now": {"default": false, "rules": []}}}})");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(doc->Schema, 1);
  EXPECT_EQ(doc->RefreshSeconds, 30);
  ASSERT_EQ(doc->Flags.size(), 1u);
  EXPECT_EQ(doc->Flags.begin()->first, "desktop.files-route");
  EXPECT_EQ(doc->Flags.begin()->second.Now.Default, Value::Bool(false));
}

// The entry mixes a null default, a rule with no members and an unknown member beside now. None of
// these is a fault: the null default and the empty rule give values that hold nothing, and extra
// is ignored.
TEST(ParseDocumentTest, DecodesRulesChangesAndValues) {
  auto doc = Parse(WithFiles(R"({
      "now": {"default": null, "rules": [{"when": {"clients": ["desktop"]}, "value": 3.0},
                                         {"value": "x"}, {}]},
      "changes": [{"at": "2026-03-01T08:00:00.000Z", "default": {"a": [1.50]}, "rules": []}],
      "extra": true})"));
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  const FlagDocument& flag = doc->Flags.at("desktop.files-route");
  EXPECT_FALSE(flag.Now.Default.has_value());
  ASSERT_EQ(flag.Now.Rules.size(), 3u);
  EXPECT_EQ(flag.Now.Rules[0].When.Clients, std::vector<std::string>{"desktop"});
  EXPECT_EQ(flag.Now.Rules[0].Value.JSON(), "3.0");  // kept as written
  EXPECT_EQ(flag.Now.Rules[1].Value, Value::String("x"));
  // A rule without when has conditions equal to the default ones; in particular Unknown is not
  // set.
  EXPECT_EQ(flag.Now.Rules[1].When, Conditions{});
  EXPECT_FALSE(flag.Now.Rules[2].Value.has_value());
  ASSERT_EQ(flag.Changes.size(), 1u);
  EXPECT_EQ(flag.Changes[0].At, "2026-03-01T08:00:00.000Z");
  // Spacing is dropped, but the number keeps its trailing zero: 1.50 is not shortened to 1.5.
  EXPECT_EQ(flag.Changes[0].Default.JSON(), R"({"a":[1.50]})");
}

// Broken text must stay contained. Each case puts it in the value of the first rule and then
// checks that the default and the second rule still decode normally.
TEST(ParseDocumentTest, BadTextSpoilsOnlyItsValue) {
  struct Case {
    std::string name;
    std::string value;
  };
  // The first three cases are surrogate escapes without a partner, the next four are raw bytes
  // that do not form UTF-8, and the last two hide the fault inside an object key or a list
  // element.
  const std::vector<Case> cases = {
      {"lone high surrogate", R"("\ud800")"},
      {"lone low surrogate", R"("a\udc00b")"},
      {"high surrogate then a letter", R"("\ud800\u0041")"},
      {"bytes that are not UTF-8", "\"\xff\xfe\""},
      {"truncated sequence", "\"\xe2\x82\""},
      {"encoded surrogate", "\"\xed\xa0\x80\""},
      {"overlong slash", "\"\xc0\xaf\""},
      {"nested in an object key", "{\"\xff\": 1}"},
      {"nested in a list", R"([1, "\udfff"])"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(WithFiles(R"({"now": {"default": true, "rules": [{"value": )" + c.value +
                               R"(}, {"when": {"clients": ["\ud83d\ude00"]}, "value": "ok"}]}})"));
    ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error().Text();
    const RuleSet& now = doc->Flags.at("desktop.files-route").Now;
    // The whole value counts as invalid even when the bad text is nested, as in the list whose
    // first element is a good number.
    EXPECT_TRUE(now.Rules[0].Value.IsInvalidString()) << c.name;
    EXPECT_EQ(now.Default, Value::Bool(true)) << c.name;
    // A proper pair around it is read as the one character it stands for.
    EXPECT_EQ(now.Rules[1].When.Clients, std::vector<std::string>{"\U0001F600"}) << c.name;
    EXPECT_EQ(now.Rules[1].Value, Value::String("ok")) << c.name;
  }
}

// Returns the conditions of a single rule whose when is the given text. A document that fails to
// parse is recorded as a failure and gives empty Conditions, so the caller carries on without
// reading a missing document.
Conditions When(std::string_view when) {
  auto doc = Parse(
      WithFiles(R"({"now": {"default": true, "rules": [{"when": )" + std::string(when) + "}]}}"));
  EXPECT_TRUE(doc.has_value()) << when << ": " << doc.error().Text();
  if (!doc) return {};
  return doc->Flags.at("desktop.files-route").Now.Rules.at(0).When;
}

// A false here means that each member was understood, not that the rule matches: an empty os list
// is readable although it matches no client. The true cases cover both ways of setting Unknown,
// conditions that fail to decode and members found afterwards, such as null or "Clients" with a
// capital.
TEST(ConditionsTest, MarksWhatTheClientCannotRead) {
  struct Case {
    std::string when;
    bool unknown;
  };
  const std::vector<Case> cases = {
      {"{}", false},
      {R"({"clients": ["desktop"], "os": [], "minVersion": "", "maxVersion": "2.0.0"})", false},
      {R"({"orgs": ["a"], "namespaces": ["b"], "subjects": ["c"], "nodes": ["d"]})", false},
      {R"({"groups": [{"org": "a", "name": "b"}], "percent": {"by": "user", "below": 5}})", false},
      {R"({"signedIn": false, "inOrgs": ["a"], "inNamespaces": ["b"]})", false},
      {"null", true},
      {R"("desktop")", true},
      {R"({"clients": "desktop"})", true},
      {R"({"clients": [1]})", true},
      {R"({"clients": null})", true},
      {R"({"Clients": ["desktop"]})", true},
      {R"({"colour": "blue"})", true},
      {R"({"signedIn": "yes"})", true},
      {R"({"minVersion": 1})", true},
      {R"({"percent": 5})", true},
      {R"({"percent": {"by": "user"}})", true},
      {R"({"percent": {"by": "user", "below": null}})", true},
      {R"({"percent": {"by": "user", "below": 5.5}})", true},
      {R"({"percent": {"by": "user", "below": 5, "salt": "x"}})", true},
      {R"({"groups": {"org": "a"}})", true},
      {R"({"groups": ["a"]})", true},
      {R"({"groups": [{"org": "a", "team": "b"}]})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(When(c.when).Unknown, c.unknown) << c.when;
  }
}

// clients is valid and is read before signedIn fails, so this shows that the partly filled
// conditions are thrown away and not returned with a mark.
TEST(ConditionsTest, UnreadableConditionsHoldNothingElse) {
  Conditions c = When(R"({"clients": ["desktop"], "signedIn": "yes"})");
  EXPECT_TRUE(c.Unknown);
  EXPECT_FALSE(c.Clients.has_value());
}

// Empty and absent must stay distinct: clients was given as [] and holds an empty list, while os
// was not given and holds no value. The two version flags draw the same line for texts.
TEST(ConditionsTest, KeepsPresenceApartFromContent) {
  Conditions c = When(R"({"clients": [], "minVersion": ""})");
  ASSERT_TRUE(c.Clients.has_value());
  EXPECT_THAT(*c.Clients, IsEmpty());
  EXPECT_TRUE(c.HasMinVersion);
  EXPECT_FALSE(c.HasMaxVersion);
  EXPECT_FALSE(c.OS.has_value());
}

// The when of this rule is empty and readable, so the mark can come only from the extra note
// member next to it.
TEST(ConditionsTest, AnotherKeyInTheRuleMarksItsConditions) {
  auto doc = Parse(WithFiles(
      R"({"now": {"default": true, "rules": [{"when": {}, "value": true, "note": "x"}]}})"));
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->Flags.at("desktop.files-route").Now.Rules[0].When.Unknown);
}

// Reads conditions, writes them back and names their first key, so one table covers both outputs.
// The JSON is compared as text, which also fixes the order of the members and the lack of spaces.
TEST(ConditionsTest, MarshalJSONAndFirstScopedField) {
  struct Case {
    std::string when;
    std::string json;
    std::string first;
  };
  // The signedIn false case is written out but yields no key. The case with signedIn first in the
  // input shows that output follows the field order, and the one with os and minVersion shows that
  // the first key follows byte order instead.
  const std::vector<Case> cases = {
      {"{}", "{}", ""},
      {R"({"signedIn": false})", R"({"signedIn":false})", ""},
      {R"({"signedIn": true, "percent": {"by": "u", "below": 10}})",
       R"({"percent":{"by":"u","below":10},"signedIn":true})", "percent"},
      {R"({"os": [], "minVersion": ""})", R"({"os":[],"minVersion":""})", "minVersion"},
      {R"({"groups": [{"org": "o", "name": "n"}], "nodes": ["x"]})",
       R"({"groups":[{"org":"o","name":"n"}],"nodes":["x"]})", "groups"},
      {R"({"colour": 1})", R"({"unknownCondition":true})", "unknownCondition"},
  };
  for (const Case& c : cases) {
    Conditions cond = When(c.when);
    auto json = cond.MarshalJSON();
    ASSERT_TRUE(json.has_value()) << c.when;
    EXPECT_EQ(*json, c.json) << c.when;
    EXPECT_EQ(cond.FirstScopedField(), c.first) << c.when;
  }
}

// Names recur within now and again in the change. The second a and the second n1 add nothing, and
// d and n2 come last because changes are scanned after now.
TEST(DocumentTest, ContextNamesInOrderOfFirstUse) {
  auto doc = Parse(WithFiles(R"({
      "now": {"default": true, "rules": [
          {"when": {"inOrgs": ["b", "a"], "inNamespaces": ["n1"]}},
          {"when": {"inOrgs": ["a", "c"]}}]},
      "changes": [{"at": "x", "default": true, "rules": [
          {"when": {"inOrgs": ["d"], "inNamespaces": ["n1", "n2"]}}]}]})"));
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  auto [orgs, namespaces] = doc->ContextNames("desktop.files-route");
  EXPECT_THAT(orgs, ElementsAre("b", "a", "c", "d"));
  EXPECT_THAT(namespaces, ElementsAre("n1", "n2"));
  // This flag has no entry in the document, which gives two empty lists and not an error.
  auto [none_orgs, none_namespaces] = doc->ContextNames("sharing.enabled");
  EXPECT_THAT(none_orgs, IsEmpty());
  EXPECT_THAT(none_namespaces, IsEmpty());
}

}  // namespace
}  // namespace qm::featureflag
