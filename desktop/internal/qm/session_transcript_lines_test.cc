/*
 * Checks the three steps from raw output to shown lines, one by one: splitting the output, taking
 * off the page record and joining the evidence. Besides the good path, the cases fix which bad
 * input is dropped, which is kept and which fails the whole window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/session_transcript_window.h"

namespace qm {
namespace {

TEST(TranscriptOutputLinesTest, KeepsOnlyWholeJSONValues) {
  // Covers a "\r\n" ending, text that is not JSON, a blank line, two values on one line and a last
  // line without a newline.
  base::Expected<std::vector<std::string>> got =
      transcriptOutputLines("{\"a\":1}\r\nnot json\n\n{\"b\":2}{\"c\":3}\n[1]\n{\"d\":4}");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{R"({"a":1})", "[1]", R"({"d":4})"}));
}

TEST(TranscriptOutputLinesTest, OverlongLineFailsTheWindow) {
  // The quotes make the middle line a valid JSON string two bytes over the budget, so its length
  // alone is at fault, and the good lines around it do not save the window.
  std::string output = "{\"a\":1}\n\"" + std::string(transcriptLineBudget, 'x') + "\"\n{\"b\":2}\n";
  base::Expected<std::vector<std::string>> got = transcriptOutputLines(output);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "the transcript window holds a line longer than 12648448 bytes");
}

TEST(SplitTranscriptPageTest, Table) {
  struct Case {
    std::vector<std::string> lines;
    SessionHistoryPage page;
    std::size_t left;
  };
  // left tells whether the page record was taken: it is one less than the input for a good record
  // and the full count otherwise.
  const Case cases[] = {
      {{R"({"event":{}})", R"({"page":{"previous":{"run":2,"seq":9},"direction":"backward"}})"},
       {TranscriptCursor{2, 9}, false, "backward"},
       1},
      {{R"({"page":{"blocked":true,"direction":"backward"}})"},
       {std::nullopt, true, "backward"},
       0},
      // Not a page record, or one that does not decode: every line stays.
      {{R"({"event":{}})", R"({"note":{}})"}, {}, 2},
      {{R"({"page":{"previous":{"run":"x"}}})"}, {}, 1},
      {{R"({"page":{"blocked":"yes"}})"}, {}, 1},
      {{}, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.lines;
    EXPECT_EQ(splitTranscriptPage(lines), c.page) << (c.lines.empty() ? "" : c.lines.back());
    EXPECT_EQ(lines.size(), c.left);
  }
}

TEST(JoinTranscriptEvidenceTest, InputsFirstAndTurnsFoldedIntoTheirEvents) {
  // Two turns share position 3, 7 and the later, "alice", must win. The array and the turn that is
  // not an object vanish, while the gap stays as a frame.
  std::vector<std::string> lines = {
      R"({"event":{"run":3,"seq":7,"update":"user_message_chunk"}})",
      R"({"input":{"id":1}})",
      R"({"turn":{"run":3,"seq":7,"sender":"old"}})",
      R"({"turn":{"run":3,"seq":7,"sender":"alice"}})",
      R"({"event":{"run":3,"seq":8}})",
      R"({"gap":{"cause":"x"}})",
      R"({"input":{"id":2}})",
      R"([1,2])",
      R"({"turn":"not an object"})",
  };
  // The merged event shows its turn's keys in sorted order because it was written anew; the other
  // lines keep their text.
  EXPECT_EQ(
      joinTranscriptEvidence(lines),
      (std::vector<std::string>{
          R"({"input":{"id":1}})",
          R"({"input":{"id":2}})",
          R"({"event":{"run":3,"seq":7,"update":"user_message_chunk"},"turn":{"run":3,"sender":"alice","seq":7}})",
          R"({"event":{"run":3,"seq":8}})",
          R"({"gap":{"cause":"x"}})",
      }));
}

}  // namespace
}  // namespace qm
