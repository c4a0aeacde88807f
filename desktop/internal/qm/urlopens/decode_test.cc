// Decoding the three URL-open documents from a run's output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/urlopens/urlopens.h"

namespace qm::urlopens {
namespace {

// Makes a run result by hand, so the tests choose the exact output, exit code and error text that
// decodeURLDocument sees and no process is started. With the defaults it is a run that exited with
// 0 and left its error stream empty.
Result Ran(std::string out, int code = 0, std::string err = "") {
  Result r;
  r.Output = std::move(out);
  r.ExitCode = code;
  r.Stderr = std::move(err);
  return r;
}

TEST(DecodeURLDocumentTest, FailuresSayWhy) {
  struct Case {
    const char* name;
    Result run;
    std::string want;
  };
  // All but the last case exit with 0 and differ in what was printed. The last prints a valid
  // empty list but exits with 1, so it proves that a failed run is refused before its output is
  // looked at.
  const std::vector<Case> cases = {
      {"nothing printed with exit 0", Ran(" \n"), "the list could not be read"},
      {"null is not a list", Ran("null"), "the list could not be read"},
      {"an object is not a list", Ran(R"({"id":"a"})"), "the list could not be read"},
      {"not JSON", Ran("[{"), "the list could not be read"},
      {"a wrong type inside", Ran(R"([{"id":5}])"), "the list could not be read"},
      {"a bad time", Ran(R"([{"id":"a","received":"yesterday"}])"), "the list could not be read"},
      {"a failed run gives its reason", Ran("[]", 1, "urlopenrules: not signed in\n"),
       "urlopenrules: not signed in"},
  };
  for (const Case& c : cases) {
    auto got = decodeURLDocument<Pending>(c.run);
    // Has to stop the test on a value, because error() may be called only when there is none.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
  }
}

TEST(DecodeURLDocumentTest, KeysMatchWhateverTheirCaseAndUnknownOnesAreIgnored) {
  // "RULESET" and "PROC" must reach RuleSet and Proc, "colour" matches no field, and a null rule
  // must leave the optional empty instead of becoming rule 0.
  auto pending = decodeURLDocument<Pending>(Ran(
      R"([{"ID":"r1","Workstation":"team/a","URL":"https://x.test","Received":"2025-06-10T09:05:00Z",)"
      R"("RULESET":"work","rule":null,"Caller":{"PROC":"curl","chain":["sh"]},"colour":"blue"}])"));
  ASSERT_TRUE(pending.has_value()) << pending.error().Text();
  ASSERT_EQ(pending->size(), 1u);
  const Pending& p = (*pending)[0];
  EXPECT_EQ(p.ID, "r1");
  EXPECT_EQ(p.URL, "https://x.test");
  EXPECT_EQ(p.RuleSet, "work");
  EXPECT_FALSE(p.Rule.has_value());
  ASSERT_TRUE(p.Caller.has_value());
  EXPECT_EQ(p.Caller->Proc, "curl");
  EXPECT_EQ(base::FormatRFC3339(p.Received), "2025-06-10T09:05:00Z");
  // The document has no "expires" key, so the field keeps the zero time, which urlTimeLabel shows
  // as empty text.
  EXPECT_EQ(p.Expires, base::NanoTime::min());

  auto history = decodeURLDocument<HistoryEntry>(
      Ran(R"([{"id":"h","rule":2,"lockunknown":true,"Events":[{"Event":"opened","at":"2025-06-10T09:06:00Z"}]}])"));
  ASSERT_TRUE(history.has_value()) << history.error().Text();
  EXPECT_EQ((*history)[0].Rule, 2);
  EXPECT_TRUE((*history)[0].LockUnknown);
  ASSERT_EQ((*history)[0].Events.size(), 1u);
  EXPECT_EQ((*history)[0].Events[0].Event, "opened");

  auto sets = decodeURLDocument<api::Object>(Ran(R"([{"metadata":{"name":"default"},"spec":{"priority":1}}])"));
  ASSERT_TRUE(sets.has_value()) << sets.error().Text();
  EXPECT_EQ((*sets)[0].Metadata.Name, "default");

  // An empty list is a real answer and succeeds, unlike the blank output among the failures.
  auto empty = decodeURLDocument<Pending>(Ran("[]\n"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace qm::urlopens
