/*
 * Runs one table of JSON texts through the quick list decoder and the record decoder and requires
 * the same outcome from both. The record decoder's result is the expectation, so a case carries
 * only its text and whether DecodeObjectListFast takes it, never an expected object. Decoded lists
 * are compared as values and again as text written back, refused texts by their error message.
 * DecodeObjectList falls back without a sign, so the fast way is also called directly to show
 * which way a text went.
 */
#include "pkg/api/object_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/record.h"

namespace qm::api {
namespace {

// Nested(2) gives "[[]]". levels must be at least 1 here: 0 gives an empty string, which leaves
// the key it is put after without a value.
std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Objects written back as text: nlohmann's == takes 1 and 1.0 as equal, the
// text tells an integer from a double and a number kept as text.
std::string Texts(const std::vector<Object>& objects) {
  std::string out;
  for (const Object& o : objects) out += base::EncodeJSON(o) + "\n";
  return out;
}

// Both decoders over the same answers: the same objects (numbers in the same
// form) or the same error. `fast` says whether the fast way takes the answer
// itself, so that the usual answers are known to go the quick way.
TEST(DecodeObjectListTest, GivesWhatTheRecordDecoderGives) {
  // The finalizers, ownerReferences and origins make readUsualMetadata give up, so this head is
  // rebuilt as a small document and read by base::DecodeValue, which still counts as the fast way.
  // The status numbers sit at the edges of the map form: the largest uint64, the smallest int64,
  // and -0, which is accepted here although the same literal as a generation is not.
  const std::string workstation = R"({
    "apiVersion": "workstations.quarrymint.dev/v1", "kind": "Workstation",
    "metadata": {"name": "web", "namespace": "default", "uid": "u-1",
      "resourceVersion": "42", "generation": 7,
      "creationTimestamp": "2026-01-02T03:04:05.123456789Z",
      "labels": {"team": "a", "empty": ""}, "annotations": {"k/v": "x"},
      "finalizers": ["f"], "ownerReferences": [{"apiVersion": "v1", "kind": "K",
        "name": "n", "uid": "o", "controller": true}],
      "origin": "cp-1", "origins": ["a", "b"], "unknownMeta": {"x": "y", "n": 3}},
    "spec": {"running": true, "node": "n1", "cpus": 4, "ratio": 0.25, "list": [1, "two", null, {"d": [[]]}]},
    "status": {"phase": "Running", "conditions": [{"type": "Available", "status": "True"}],
      "big": 18446744073709551615, "min": -9223372036854775808, "neg": -0, "exp": 1e3,
      "frac": 2.50, "tiny": 4.9e-300, "text": "caf\u00e9 \ud83d\ude00 \u0000 \"q\""},
    "extra": [1, {"deep": {"x": null}}]
  })";
  struct Case {
    const char* name;
    std::string text;
    // True even when the head alone went through the record decoder. It must be false for any text
    // the record decoder refuses, since the fast way has no error to give.
    bool fast;
  };
  // Near twins mark where the fast way stops. "Kind" at the top level is refused by
  // foldsToKnownKey, while "Name" inside metadata only sends the head to base::DecodeValue. A
  // fraction under an unknown metadata key is merely vouched for, but as the generation its
  // literal is needed. For depth, the array under spec's "a" starts at 3, so 400 levels end at
  // 402, within kMaxFastDepth (500), and 600 end at 602, beyond it.
  const Case cases[] = {
      {"empty list", "[]", true},
      {"one workstation", "[" + workstation + "]", true},
      {"two workstations", "[" + workstation + "," + workstation + "]", true},
      {"empty object", "[{}]", true},
      {"spec and status not objects", R"([{"spec": [1, 2], "status": "x"}])", true},
      {"spec null", R"([{"spec": null, "status": {}}])", true},
      {"unknown key duplicated", R"([{"x": 1, "x": 2, "kind": "K"}])", true},
      {"unicode escapes in names", R"([{"metadata": {"name": "\u00e9\u4e2d\ud834\udd1e"}}])", true},
      {"integer beyond 64 bits in status", R"([{"status": {"n": 123456789012345678901234}}])",
       false},
      {"negative integer beyond 64 bits", R"([{"spec": {"n": -9223372036854775809}}])", false},
      {"big integer in an unknown key", R"([{"x": 99999999999999999999999}])", false},
      {"underflowing float", R"([{"status": {"n": 1e-400}}])", false},
      {"negative zero float", R"([{"status": {"n": -0.0}}])", false},
      {"zero float", R"([{"status": {"n": 0.0}}])", false},
      {"overflowing float", R"([{"status": {"n": 1e400}}])", false},
      {"duplicate kind", R"([{"kind": "A", "kind": "B"}])", false},
      {"duplicate key in status", R"([{"status": {"a": 1, "a": 2}}])", false},
      {"duplicate key in metadata labels", R"([{"metadata": {"labels": {"a": "1", "a": "2"}}}])",
       false},
      {"key in another case", R"([{"Kind": "A"}])", false},
      {"both cases", R"([{"kind": "A", "KIND": "B"}])", false},
      {"metadata key in another case", R"([{"metadata": {"Name": "x", "name": "y"}}])", true},
      {"fraction in metadata", R"([{"metadata": {"other": 1.5}}])", true},
      {"deletion time",
       R"([{"metadata": {"deletionTimestamp": "2030-01-01T00:00:00Z", "creationTimestamp": "2029-01-01T00:00:00.5+02:00"}}])",
       true},
      {"name given twice", R"([{"metadata": {"name": "a", "name": "b"}}])", false},
      {"labels null", R"([{"metadata": {"labels": null, "name": "a"}}])", true},
      {"name null", R"([{"metadata": {"name": null}}])", true},
      {"generation negative", R"([{"metadata": {"generation": -3}}])", true},
      {"empty labels", R"([{"metadata": {"labels": {}, "annotations": {"a": ""}}}])", true},
      {"unknown metadata key", R"([{"metadata": {"managedFields": [{"x": {"y": 2}}]}}])", true},
      {"unknown metadata key folding to a field", R"([{"metadata": {"NAMESPACE": "x"}}])", true},
      {"kind null", R"([{"kind": null, "apiVersion": "v1"}])", true},
      {"generation zero", R"([{"metadata": {"generation": 0}}])", false},
      {"generation negative zero", R"([{"metadata": {"generation": -0}}])", false},
      {"generation fraction", R"([{"metadata": {"generation": 1.5}}])", false},
      {"generation beyond int64", R"([{"metadata": {"generation": 9223372036854775808}}])", false},
      {"name of the wrong type", R"([{"metadata": {"name": 5}}])", false},
      {"labels of the wrong type", R"([{"metadata": {"labels": {"a": 1}}}])", false},
      {"bad timestamp", R"([{"metadata": {"creationTimestamp": "yesterday"}}])", false},
      {"kind of the wrong type", R"([{"kind": 3}])", false},
      {"feature flag", R"([{"kind": "FeatureFlag", "spec": {"v": 1.50, "n": 2}}])", false},
      {"null item", "[null]", false},
      {"number item", "[1]", false},
      {"array item", "[[]]", false},
      {"object, not a list", "{}", false},
      {"null answer", "null", false},
      {"blank answer", "", false},
      {"white space answer", "  \n", false},
      {"malformed", "[{]", false},
      {"unterminated", R"([{"kind": "A"})", false},
      {"two documents", "[] []", false},
      {"trailing text", "[{}] x", false},
      {"control character in a string", "[{\"kind\": \"a\x01\"}]", false},
      {"lone surrogate", R"([{"kind": "\ud800"}])", false},
      {"invalid UTF-8", "[{\"kind\": \"\xff\"}]", false},
      {"nested deeply in spec", R"([{"spec": {"a": )" + Nested(600) + "}}]", false},
      {"nested beyond every limit", R"([{"spec": {"a": )" + Nested(3000) + "}}]", false},
      {"nested just within reach", R"([{"spec": {"a": )" + Nested(400) + "}}]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Expected<std::vector<Object>> want = base::DecodeJSON<std::vector<Object>>(c.text);
    base::Expected<std::vector<Object>> got = DecodeObjectList(c.text);
    // A mismatch has to end the test here, because the branches below read the value or the error
    // of got going by want alone. The cases after it then do not run.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(*got, *want);
      EXPECT_EQ(Texts(*got), Texts(*want));
    } else {
      // Equal messages show that the fast way declined and the fallback reported the record
      // decoder's own error.
      EXPECT_EQ(got.error().Text(), want.error().Text());
    }
    // Checked in both directions: a usual answer that drops to the slow way fails here even though
    // its objects are right, and so does a text newly taken by the fast way.
    EXPECT_EQ(DecodeObjectListFast(c.text).has_value(), c.fast);
  }
}

}  // namespace
}  // namespace qm::api
