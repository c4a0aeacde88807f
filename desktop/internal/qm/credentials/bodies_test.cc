// Bodies prepared for a store, write-id marks and redaction.
#include "desktop/internal/qm/credentials/bodies.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/internal/qm/credentials/device_copy.h"
#include "desktop/internal/qm/credentials/write_path.h"
#include "pkg/api/domain.h"

namespace qm::credentials {
namespace {

// A store off this device, so a body without a namespace is accepted for it and filled with team.
const Who hubWho{"hub", "team", "user:ana", "https://hub.example", "c1"};

TEST(CheckedTest, PinsTheBodyToTheStoreOrRefuses) {
  struct Case {
    std::string name;
    Who who;
    std::string object;
    std::string wantBody;  // empty: refused
    std::string wantName;
  };
  // Bodies are compared as text, so member order counts: the JSON library sorts keys, which is why
  // n comes before spec in the first expected body although the input has them the other way
  // round. The value of n has more digits than a double holds exactly, so a round trip through
  // double would show up as a changed number.
  const std::vector<Case> cases = {
      {"control plane fills an empty namespace", hubWho,
       R"({"kind":"Secret","metadata":{"name":"k","origin":"x","origins":["y"]},"spec":{"data":{"v":"s"}},"n":12345678901234567890})",
       R"({"kind":"Secret","metadata":{"name":"k","namespace":"team"},"n":12345678901234567890,"spec":{"data":{"v":"s"}}})",
       "k"},
      {"the store's namespace", hubWho, R"({"metadata":{"name":"k","namespace":"team"}})",
       R"({"metadata":{"name":"k","namespace":"team"}})", "k"},
      {"another namespace", hubWho, R"({"metadata":{"name":"k","namespace":"ops"}})", "", ""},
      {"this device needs its namespace", thisDevice(), R"({"metadata":{"name":"k"}})", "", ""},
      {"this device with it", thisDevice(), R"({"metadata":{"name":"k","namespace":"local"}})",
       R"({"metadata":{"name":"k","namespace":"local"}})", "k"},
      {"null metadata", hubWho, R"({"metadata":null})", "", ""},
      {"no metadata", hubWho, R"({"kind":"Secret"})", "", ""},
      {"not an object", hubWho, R"([1])", "", ""},
      {"not JSON", hubWho, "{", "", ""},
      {"a name that is no string counts as empty", hubWho, R"({"metadata":{"name":7}})",
       R"({"metadata":{"name":7,"namespace":"team"}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    checkedBody got = checked(c.who, c.object);
    // A refusal has to leave the body empty as well as set the sentence, so a caller that
    // overlooks fail has nothing to send. The last case is not a refusal: its body is accepted and
    // only the name is empty, which callers check for themselves.
    if (c.wantBody.empty()) {
      EXPECT_EQ(got.fail, notTakenSentence);
      EXPECT_EQ(got.body, "");
      continue;
    }
    EXPECT_EQ(got.fail, "");
    EXPECT_EQ(got.body, c.wantBody);
    EXPECT_EQ(got.name, c.wantName);
  }
}

TEST(MarkSecretWriteTest, SetsTheIdAndDropsTheOldMark) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string write = api::DomainKey("secret-write");
  const std::string writeID = api::DomainKey("secret-write-id");
  struct Case {
    std::string name;
    std::string body;
    bool ok;
    nlohmann::json wantAnnotations;
  };
  // In the old mark case both annotation keys are already present: the first has to vanish, the
  // second goes from old to the new id, and the unrelated a stays. Null annotations count as none,
  // but an empty array is refused because it is neither null nor an object.
  const std::vector<Case> cases = {
      {"no annotations", R"({"metadata":{"name":"k"}})", true, {{writeID, id}}},
      {"null annotations",
       R"({"metadata":{"name":"k","annotations":null}})",
       true,
       {{writeID, id}}},
      {"old mark replaced",
       R"({"metadata":{"annotations":{")" + write + R"(":"1",")" + writeID +
           R"(":"old","a":"b"}}})",
       true,
       {{writeID, id}, {"a", "b"}}},
      {"annotation not a string", R"({"metadata":{"annotations":{"a":1}}})", false, nullptr},
      {"annotations not an object", R"({"metadata":{"annotations":[]}})", false, nullptr},
      {"no metadata", R"({"spec":{}})", false, nullptr},
      {"null metadata", R"({"metadata":null})", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got = markSecretWrite(c.body, id);
    // This stops the test on a mismatch, because the lines below dereference got and would be
    // undefined on an empty optional.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) continue;
    // Parsing the result again makes the comparison independent of member order and spacing.
    nlohmann::json doc = nlohmann::json::parse(*got);
    EXPECT_EQ(doc["metadata"]["annotations"], c.wantAnnotations);
  }
}

// The type beside data and the status have to survive, so removing the whole spec would fail here
// just as leaving data in would.
TEST(RedactedTest, DropsOnlySpecData) {
  api::Object s;
  s.Metadata.Name = "k";
  s.Spec = {{"data", {{"v", "secret"}}}, {"type", "opaque"}};
  s.Status = {{"phase", "ok"}};
  api::Object got = Redacted(s);
  EXPECT_EQ(got.Spec, (nlohmann::json{{"type", "opaque"}}));
  EXPECT_EQ(got.Status, s.Status);
  EXPECT_EQ(got.Metadata, s.Metadata);
  api::Object plain;
  plain.Spec = {{"type", "opaque"}};
  // With no data member to remove, the copy has to equal its source in full.
  EXPECT_EQ(Redacted(plain), plain);
}

// A reason that already ends in a stop, question mark or exclamation mark gets no second one:
// denied and denied. give the same sentence, and why? keeps its own mark.
TEST(DeviceCopyLeftTest, EndsTheReasonWithOneStop) {
  struct Case {
    std::string why;
    std::string want;
  };
  const std::string head = "The Secret was replaced at hub, but this device's own copy was not: ";
  const std::vector<Case> cases = {
      {"", head + ". Try again."},
      {"denied", head + "denied. Try again."},
      {"denied.", head + "denied. Try again."},
      {"why?", head + "why? Try again."},
      {"no!", head + "no! Try again."},
  };
  for (const Case& c : cases) EXPECT_EQ(deviceCopyLeft("replaced", "hub", c.why), c.want) << c.why;
}

}  // namespace
}  // namespace qm::credentials
