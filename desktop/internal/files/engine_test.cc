/*
 * Pins the results of the helpers behind file transfers: the parsers of upload and download
 * answers, the check that lets a path form a route, the naming of saved files, the JSON form of a
 * record and the sentences shown for failures. The larger tables pair an input with its wanted
 * result, where std::nullopt or false stands for a refusal. The tests share no fixture or state,
 * so they can run alone and in any order.
 */
#include "desktop/internal/files/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/internal/files/more_sentence.h"

namespace qm::files {
namespace {

// The whole string must be digits, so a sign, a space or a fraction is refused, not skipped. The
// maximum itself is allowed: with 10 as the limit, "10" passes and "11" does not. The last two
// rows are past INT64_MAX and must be refused, not wrapped or clamped.
TEST(AnswerParsersTest, OffsetsAndRangesTakeOnlyPlainDecimals) {
  struct Case {
    std::string value;
    std::int64_t max;
    std::optional<std::int64_t> want;
  };
  for (const Case& c : std::vector<Case>{{"0", 10, 0},
                                         {"10", 10, 10},
                                         {"11", 10, std::nullopt},
                                         {"", 10, std::nullopt},
                                         {"-1", 10, std::nullopt},
                                         {"+1", 10, std::nullopt},
                                         {" 1", 10, std::nullopt},
                                         {"1.0", 10, std::nullopt},
                                         {"9223372036854775807", INT64_MAX, INT64_MAX},
                                         {"9223372036854775808", INT64_MAX, std::nullopt},
                                         {"99999999999999999999", INT64_MAX, std::nullopt}}) {
    EXPECT_EQ(parseOffset(c.value, c.max), c.want) << c.value;
  }
  using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
  // The pair is the start and the total, not the start and the end: "bytes 10-99/100" gives 10 and
  // 100.
  EXPECT_EQ(parseContentRange("bytes 10-99/100"), (Range{{10, 100}}));
  EXPECT_EQ(parseContentRange("bytes 10-x/100"), (Range{{10, 100}}));  // the end is not read
  EXPECT_EQ(parseContentRange("bytes 10/100"), Range{});
  EXPECT_EQ(parseContentRange("bytes 10-99"), Range{});
  // An unknown total, written "*", is refused because the pair has no way to say it.
  EXPECT_EQ(parseContentRange("bytes 10-99/*"), Range{});
  EXPECT_EQ(parseContentRange("items 10-99/100"), Range{});
  EXPECT_EQ(parseContentRange("bytes */100"), Range{});
  // This is the form HTTP uses with status 416: no range, only the real size. The two parsers
  // split the forms between them, and each refuses the other's.
  EXPECT_EQ(parseUnsatisfiedRange("bytes */100"), 100);
  EXPECT_EQ(parseUnsatisfiedRange("bytes */"), std::nullopt);
  EXPECT_EQ(parseUnsatisfiedRange("bytes 0-1/100"), std::nullopt);
  EXPECT_EQ(parseUnsatisfiedRange("bytes */1 "), std::nullopt);
}

// Trailing slashes are dropped however many there are, and a bare name without a slash is taken as
// it is.
TEST(AnswerParsersTest, UploadIDIsTheLastElementOfLocationWhenItFitsThePattern) {
  EXPECT_EQ(uploadIDFrom("/local/v1/files/ns/ws/uploads/abc/"), "abc");
  EXPECT_EQ(uploadIDFrom("/local/v1/files/ns/ws/uploads/a.b~c-d_1//"), "a.b~c-d_1");
  EXPECT_EQ(uploadIDFrom("abc"), "abc");
  // A leading dot or hyphen is refused although both are fine further in, as "a.b~c-d_1" shows.
  // Percent signs are refused too, so an ID is never one that needs decoding.
  for (std::string_view bad : {"/uploads/.hidden", "", "/", "/uploads/a%2F", "/uploads/-a",
                               "/uploads/a b", "/uploads/..", "/uploads/a?b"}) {
    EXPECT_EQ(uploadIDFrom(bad), std::nullopt) << bad;
  }
}

// An unknown key such as "x" is ignored and a missing one reads as the empty string, but a known
// key of the wrong type refuses the whole answer, as does anything that is not a JSON object.
TEST(AnswerParsersTest, CommitAnswersReadFourStringKeys) {
  auto r = parseCommit(R"({"state":"conflict","etag":"\"t\"","kind":"folder","x":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "conflict");
  EXPECT_EQ(r->etag, "\"t\"");
  EXPECT_EQ(r->kind, "folder");
  EXPECT_EQ(parseCommit("{}")->state, "");
  EXPECT_EQ(parseCommit(R"({"state":1})"), std::nullopt);
  EXPECT_EQ(parseCommit("[]"), std::nullopt);
  EXPECT_EQ(parseCommit("{"), std::nullopt);
}

TEST(PagePathTest, OnlyPathsThatNameOnePlaceFormRoutes) {
  struct Case {
    std::string path;
    // True when the path is already percent-encoded. "%2e%2e" is then judged as "..", and a bare
    // "?", "#" or backslash is refused, since encoded text would carry it as "%3F", "%23" or
    // "%5C".
    bool escaped;
    bool ok;
  };
  // A ".." counts even after a "?", because in a plain path the "?" is just part of a name. The
  // row with the NUL byte gives its length, 9, since a plain literal would end at the NUL and test
  // "/home/a" instead.
  for (const Case& c : std::vector<Case>{
           {"/home/u", false, true},
           {"/home/u/", false, true},
           {"/", false, true},
           {"/home/u/a b", false, true},
           {"/home/u/My%20Notes.txt", true, true},
           {"/home/u/proj/", true, true},
           {"/home/../etc", false, false},
           {"/home/./u", false, false},
           {"/home/u/..", false, false},
           {"/home/%2e%2e/etc", true, false},
           {"/home/a%2Fb", true, false},
           {"/home/a%00b", true, false},
           {"/home/a%zz", true, false},
           {"/home//u", false, false},
           // A plain path is escaped before it forms a route.
           {"/home/a?b", false, true},
           {"/home/a#b", false, true},
           {"/home/a\\b", false, true},
           {"/home/v1.0#2?/x", false, true},
           {"/home/a?b", true, false},
           {"/home/a#b", true, false},
           {"/home/a\\b", true, false},
           {"/home/a%23b%3Fc%5Cd", true, true},
           {"/home/a?/../etc", false, false},
           {std::string("/home/a\0b", 9), false, false},
           {std::string("/home/a\nb"), false, false},
           {std::string("/home/a\x7f"), false, false},
       }) {
    EXPECT_EQ(pagePathAllowed(c.path, c.escaped), c.ok) << c.path;
  }
}

TEST(SaveNamesTest, SuggestionsAndStagingNames) {
  EXPECT_EQ(suggestedName("/home/u/My%20Notes.txt", false), "My Notes.txt");
  EXPECT_EQ(suggestedName("/home/u/proj/", true), "proj.zip");
  // A name that does not decode gives an empty suggestion, and for a folder no lone ".zip" either.
  EXPECT_EQ(suggestedName("/home/u/bad%zz", false), "");
  EXPECT_EQ(suggestedName("/home/u/bad%zz", true), "");
  EXPECT_EQ(suggestedName("", false), ".");
  EXPECT_EQ(suggestedName("///", false), "/");

  auto s = stagingName("/tmp/d/" + std::string(300, 'n'));
  ASSERT_TRUE(s);
  // The limit of 255 bytes is for the file name alone, so the 7 bytes of the directory are taken
  // off first.
  EXPECT_EQ(s->size() - std::string("/tmp/d/").size(), 255u);
  auto short_ = stagingName("/tmp/d/report.pdf");
  ASSERT_TRUE(short_);
  EXPECT_THAT(*short_, ::testing::MatchesRegex("/tmp/d/\\.report\\.pdf\\.qm-save-[0-9a-f]{16}"));
  // Two calls for one destination must differ, so that two saves to it do not share a staging
  // file.
  EXPECT_NE(*stagingName("/tmp/d/report.pdf"), *short_);
}

TEST(RecordTest, RowsKeepTheirKeyOrderAndLeaveEmptyOnesOut) {
  Record r{.target = {"ns1", "w1"},
           .id = "host-1",
           .name = "a.txt",
           .direction = "upload",
           .total = 5,
           .state = "conflict",
           .batch = "host-batch-1",
           .conflict = Conflict{"/home/u/a.txt", true}};
  // bytesDone is written even at 0, while the unset relativePath, message, group and actions leave
  // no key behind.
  EXPECT_EQ(RecordJSON(r),
            R"({"namespace":"ns1","workstation":"w1","id":"host-1","name":"a.txt",)"
            R"("direction":"upload","bytesDone":0,"total":5,"state":"conflict",)"
            R"("batch":"host-batch-1","conflict":{"destination":"/home/u/a.txt","folder":true}})");
  // The same record again, with the optional fields swapped: the new keys land at fixed places,
  // such as relativePath right after name. The state stays "conflict" without the conflict object,
  // so the two are written independently.
  r.conflict.reset();
  r.actions = {"dismiss"};
  r.message = "m";
  r.relativePath = "p/a.txt";
  r.group = "p";
  EXPECT_EQ(RecordJSON(r),
            R"({"namespace":"ns1","workstation":"w1","id":"host-1","name":"a.txt",)"
            R"("relativePath":"p/a.txt","direction":"upload","bytesDone":0,"total":5,)"
            R"("state":"conflict","message":"m","group":"p","batch":"host-batch-1",)"
            R"("actions":["dismiss"]})");
}

TEST(ErrorKindsTest, InterruptedSentences) {
  EXPECT_EQ(interruptedSentence(refusedError("Disk full")), "Disk full");
  EXPECT_EQ(interruptedSentence(refusedError("")), kDropped);
  // The kind attached with Also decides the sentence; the outer text "x" is not shown. An error of
  // no known kind, as on the next line, falls back to kDropped.
  EXPECT_EQ(interruptedSentence(base::Error("x").Also(errNoDaemon)), kNoDaemon);
  EXPECT_EQ(interruptedSentence(base::Error("read: connection reset")), kDropped);
  EXPECT_TRUE(endedError("gone").Is(errEndedKind));
  EXPECT_EQ(endedError("gone").Text(), "gone");
  EXPECT_EQ(MoreSentence(50), "50 more files of this transfer are not listed here.");
}

}  // namespace
}  // namespace qm::files
