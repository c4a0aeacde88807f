/*
 * Checks transcript merging, position order and the store default, and also the ids from
 * NewSecretWriteID. The merge tests feed hand-built pages to a merger and compare the order of the
 * result as well as its content.
 */
#include "pkg/api/transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pkg/api/secret_write_id.h"

namespace qm::api {
namespace {

using ::testing::ElementsAre;

using Input = AgentSessionTranscriptInput;
using Turn = AgentSessionTranscriptTurn;

TEST(InputRecordMergerTest, FirstOccurrenceWinsAcrossPages) {
  const AgentSessionTranscriptInputRecord newest{{{7}, {8}}, {{2, 1}, {2, 5}}};
  // Input 7 and turns {2, 5} and {2, 1} repeat the first page, so only 6 and {1, 9} are new.
  const AgentSessionTranscriptInputRecord older{{{6}, {7}, {7}}, {{1, 9}, {2, 5}, {2, 1}}};

  InputRecordMerger merger;
  merger.Add(&newest);
  // A page without a record must not reset what was merged before it.
  merger.Add(nullptr);
  merger.Add(&older);
  auto record = merger.Record();
  ASSERT_TRUE(record.has_value());
  // 6 comes last although it is the smallest: entries keep their order of arrival and are not
  // sorted.
  EXPECT_THAT(record->Inputs, ElementsAre(Input{7}, Input{8}, Input{6}));
  EXPECT_THAT(record->Turns, ElementsAre(Turn{2, 1}, Turn{2, 5}, Turn{1, 9}));
}

TEST(InputRecordMergerTest, AbsentUntilAPageHasARecord) {
  InputRecordMerger merger;
  EXPECT_FALSE(merger.Record().has_value());
  merger.Add(nullptr);
  EXPECT_FALSE(merger.Record().has_value());

  const AgentSessionTranscriptInputRecord empty;
  merger.Add(&empty);
  auto record = merger.Record();
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->Inputs.empty());
  EXPECT_TRUE(record->Turns.empty());
}

TEST(InputRecordMergerTest, TurnsAreKeyedByRunAndSeqTogether) {
  // The first two turns hold the same numbers swapped and must both stay; the third is a true
  // repeat.
  const AgentSessionTranscriptInputRecord page{{}, {{1, 2}, {2, 1}, {1, 2}}};
  InputRecordMerger merger;
  merger.Add(&page);
  EXPECT_THAT(merger.Record()->Turns, ElementsAre(Turn{1, 2}, Turn{2, 1}));
}

TEST(TranscriptPositionTest, OrdersByRunThenSeq) {
  using P = AgentSessionTranscriptPosition;
  // The larger run decides, although its seq is smaller.
  EXPECT_LT((P{1, 9}), (P{2, 0}));
  EXPECT_LT((P{2, 1}), (P{2, 2}));
  EXPECT_EQ((P{3, 3}), (P{3, 3}));
}

TEST(TranscriptStoreTest, EmptyIsTheBox) {
  EXPECT_EQ(AgentSessionTranscriptStoreOrDefault(""), "box");
  EXPECT_EQ(AgentSessionTranscriptStoreOrDefault("archive"), "archive");
}

TEST(SecretWriteIDTest, ThirtyTwoLowerHexDigitsFreshEachTime) {
  auto a = NewSecretWriteID();
  auto b = NewSecretWriteID();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  // regex_match must cover the whole string, so a longer id fails too.
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}"))) << *a;
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace qm::api
