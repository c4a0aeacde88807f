/*
 * Checks reading, table updates and the search for the next change, with JSON bodies that go
 * through the real parser and fixed times instead of a clock. Answer and Scheduled build the
 * inputs; each expected offset or time can be worked out by hand from the literals.
 */
#include "desktop/internal/bridge/routeflags/documents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/featureflag/parse_time.h"

namespace qm::routeflags {
namespace {

using namespace std::chrono_literals;

// Dereferences without a check, so text must have the form ParseTime accepts, milliseconds
// included.
base::NanoTime At(std::string_view text) { return *featureflag::ParseTime(text); }

constexpr std::string_view kFilesOff =
    R"({"schema": 1, "flags": {"desktop.files-route": {"now": {"default": false, "rules": []}}}})";

apiread::Answer Answer(std::string body, std::string time) {
  apiread::Answer a;
  a.Status = 200;
  a.Body = std::move(body);
  // An empty time leaves the header out altogether, which the missing-header case relies on.
  if (!time.empty()) a.Header.Add(std::string(kTimeHeader), std::move(time));
  return a;
}

// The request runs from 08:00:00 to 08:00:02, so its midpoint is 08:00:01 and the server's
// 08:00:03 is 2 s ahead. Measuring from before would give 3 s, from after 1 s.
TEST(ReadDocumentTest, OffsetIsServerTimeMinusTheRequestMidpoint) {
  const base::NanoTime before = At("2026-03-01T08:00:00.000Z");
  auto [doc, ok] = readDocument(Answer(std::string(kFilesOff), "2026-03-01T08:00:03.000Z"), before,
                                before + 2s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(doc.Offset, 2s);
  EXPECT_EQ(doc.Value.Schema, 1);
  EXPECT_TRUE(doc.Value.Flags.contains("desktop.files-route"));
}

// Each case breaks one input and keeps the other valid, so a failure can come only from the named
// part.
TEST(ReadDocumentTest, FailsOnABadBodyOrTimeHeader) {
  struct Case {
    std::string name, body, time;
  };
  const std::vector<Case> cases = {
      {"no header", std::string(kFilesOff), ""},
      {"header without milliseconds", std::string(kFilesOff), "2026-03-01T08:00:03Z"},
      {"body not json", "{", "2026-03-01T08:00:03.000Z"},
      {"schema 2", R"({"schema": 2, "flags": {}})", "2026-03-01T08:00:03.000Z"},
  };
  const base::NanoTime t = At("2026-03-01T08:00:00.000Z");
  for (const Case& c : cases) {
    EXPECT_FALSE(readDocument(Answer(c.body, c.time), t, t).second) << c.name;
  }
}

TEST(UpdateDocumentsTest, KeepsUnansweredDropsInactiveAddsNew) {
  Document old;
  old.Value.Schema = 1;
  // fresh differs from old only in Offset, which is enough for the table comparison to tell a
  // replaced entry from a kept one.
  Document fresh;
  fresh.Value.Schema = 1;
  fresh.Offset = 5s;
  DocumentTable table = {{"kept", old}, {"gone", old}, {"answered", old}};
  const std::vector<std::string> active = {"kept", "answered", "new"};
  // The name "inactive" has an answer but is not in active, so it must not gain an entry.
  updateDocuments(table, active, {{"answered", fresh}, {"inactive", fresh}});
  EXPECT_EQ(table, (DocumentTable{{"kept", old}, {"answered", fresh}, {"new", Document{}}}));
}

// A document scheduling the given changes of one flag.
Document Scheduled(std::string_view flag, std::vector<std::string> ats,
                   std::chrono::nanoseconds offset) {
  std::string changes;
  for (const std::string& at : ats) {
    if (!changes.empty()) changes += ",";
    changes += R"({"at": ")" + at + R"(", "default": true, "rules": []})";
  }
  const std::string body = R"({"schema": 1, "flags": {")" + std::string(flag) +
                           R"(": {"now": {"default": false, "rules": []}, "changes": [)" +
                           changes + "]}}}";
  auto parsed = featureflag::ParseDocument(body, featureflag::Declarations());
  EXPECT_TRUE(parsed.has_value()) << body;
  return Document{.Value = parsed.value_or(featureflag::Document{}), .Offset = offset};
}

TEST(NextChangeTest, EarliestFutureChangeInLocalTime) {
  const base::NanoTime now = At("2026-03-01T08:00:00.000Z");
  struct Case {
    std::string name;
    std::vector<Document> docs;
    bool found;
    base::NanoTime want;
  };
  // With the server 2 s ahead, 08:00:10 there is 08:00:08 here. A change at exactly now is not
  // found, and a time without milliseconds is passed over in favour of the later one that parses.
  const std::vector<Case> cases = {
      {"server clock 2 s ahead fires 2 s earlier",
       {Scheduled(kTerminalsFlag, {"2026-03-01T08:00:10.000Z"}, 2s)},
       true,
       At("2026-03-01T08:00:08.000Z")},
      {"earliest across documents and changes",
       {Scheduled(kFilesFlag, {"2026-03-01T09:00:00.000Z", "2026-03-01T08:30:00.000Z"}, 0s),
        Scheduled(kSessionsFlag, {"2026-03-01T08:20:00.000Z"}, 0s)},
       true,
       At("2026-03-01T08:20:00.000Z")},
      {"past and present changes do not count",
       {Scheduled(kFilesFlag, {"2026-03-01T07:00:00.000Z", "2026-03-01T08:00:00.000Z"}, 0s)},
       false,
       {}},
      {"unparsable times are skipped",
       {Scheduled(kFilesFlag, {"2026-03-01T09:00:00Z", "2026-03-01T10:00:00.000Z"}, 0s)},
       true,
       At("2026-03-01T10:00:00.000Z")},
      {"no documents", {}, false, {}},
  };
  for (const Case& c : cases) {
    auto [at, found] = NextChange(c.docs, now);
    EXPECT_EQ(found, c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(at, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::routeflags
