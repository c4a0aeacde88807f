/*
 * Pins the JSON behaviour of the agent-session types by decoding literal documents and comparing
 * encoded text exactly. The cases cover a full transcript page, a minimal one, documents that must
 * be refused, and the omit rules on writing. Expected strings depend on key order: table order for
 * declared fields, sorted order inside raw objects.
 */
#include "pkg/api/agent_session.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/record.h"

namespace qm::api {
namespace {

// Unknown keys appear both at the top level and inside "session", so the test also shows that they
// are ignored at either depth.
TEST(AgentSessionTest, TranscriptPageReadsGapsNotesAndNotesNext) {
  auto page = base::DecodeJSON<AgentSessionTranscript>(R"({
    "session": {"uid": "u1", "transcriptStore": "s3", "other": 1},
    "frames": [{"event": {"run": 2, "seq": 6}, "b": 12345678901234567890}, {"z": 1, "a": 2}],
    "blocked": true,
    "previous": {"run": 2, "seq": 1},
    "direction": "backward",
    "gaps": [{"from": {"run": 2, "seq": 3}, "to": {"run": 2, "seq": 5}, "frames": 3}],
    "inputRecord": {"inputs": [{"id": 4}], "turns": [{"run": 2, "seq": 6, "sender": "ana", "verdict": {"ok": true}}]},
    "notes": [{"id": 7, "text": "look", "author": {"name": "Ana"}}],
    "notesNext": 8,
    "unknown": [1]
  })");
  ASSERT_TRUE(page.has_value()) << page.error().Text();
  EXPECT_EQ(page->Session.UID, "u1");
  EXPECT_EQ(page->Session.TranscriptStore, "s3");
  ASSERT_EQ(page->Frames.size(), 2u);
  // Numbers keep their digits; the frame is compact.
  EXPECT_EQ(page->Frames[0].Text, R"({"b":12345678901234567890,"event":{"run":2,"seq":6}})");
  // The position literal is run first, then seq: {2, 1} matches {"run": 2, "seq": 1}.
  EXPECT_TRUE(page->Blocked);
  ASSERT_TRUE(page->Previous.has_value());
  EXPECT_EQ(*page->Previous, (AgentSessionTranscriptPosition{2, 1}));
  ASSERT_EQ(page->Gaps.size(), 1u);
  EXPECT_EQ(page->Gaps[0].Frames, 3);
  ASSERT_TRUE(page->InputRecord.has_value());
  EXPECT_EQ(page->InputRecord->Turns[0].Sender, "ana");
  EXPECT_EQ(page->InputRecord->Turns[0].Verdict.Text, R"({"ok":true})");
  ASSERT_EQ(page->Notes.size(), 1u);
  EXPECT_EQ(page->Notes[0].ID, 7);
  // A note is written out whole, every key the daemon sent included.
  EXPECT_EQ(base::EncodeJSON(page->Notes[0]),
            R"({"author":{"name":"Ana"},"id":7,"text":"look"})");
  EXPECT_EQ(page->NotesNext, 8);
}

// Absence must stay distinct from a zero value, since callers take a missing Previous or NotesNext
// as the end of paging.
TEST(AgentSessionTest, AbsentPreviousAndNotesNextStayAbsent) {
  auto page = base::DecodeJSON<AgentSessionTranscript>(R"({"session":{"uid":"u"},"frames":[]})");
  ASSERT_TRUE(page.has_value());
  EXPECT_FALSE(page->Previous.has_value());
  EXPECT_FALSE(page->NotesNext.has_value());
  EXPECT_FALSE(page->InputRecord.has_value());
}

// In order: a note that is no object, an id given as a string, malformed JSON, an array where a
// side view needs an object, and an object where a list is needed. The last two lines mark the
// lenient side: unknown keys pass, and a note without an id is accepted.
TEST(AgentSessionTest, RefusesDocumentsOfTheWrongShape) {
  EXPECT_FALSE(base::DecodeJSON<AgentSessionTranscript>(R"({"notes":[1]})").has_value());
  EXPECT_FALSE(base::DecodeJSON<AgentSessionTranscript>(R"({"notes":[{"id":"7"}]})").has_value());
  EXPECT_FALSE(base::DecodeJSON<AgentSessionTranscript>(R"({"frames":[{]})").has_value());
  EXPECT_FALSE(base::DecodeJSON<AgentSessionOutline>("[]").has_value());
  EXPECT_FALSE(base::DecodeJSON<AgentSessionPeople>("[1]").has_value());
  EXPECT_FALSE(base::DecodeJSON<std::vector<AgentSessionNote>>(R"({"id":1})").has_value());
  EXPECT_TRUE(base::DecodeJSON<AgentSessionPresence>(R"({"any":"thing"})").has_value());
  EXPECT_TRUE(base::DecodeJSON<std::vector<AgentSessionNote>>(R"([{"id":1},{}])").has_value());
}

// Covers both kinds of emptiness: zero numbers, false flags and empty omit-marked lists vanish,
// while Head is written as "" and Texts as null because they have no omit rule. The note made from
// an id alone takes the {"id":42} fallback.
TEST(AgentSessionTest, WritesRequestsAndPromptsWithTheirOmitRules) {
  EXPECT_EQ(base::EncodeJSON(AgentSessionNoteRequest{.Text = "hi"}), R"({"text":"hi"})");
  EXPECT_EQ(base::EncodeJSON(AgentSessionNoteRequest{.Text = "hi", .Run = 2, .Seq = 0}),
            R"({"text":"hi","run":2})");
  EXPECT_EQ(base::EncodeJSON(AgentSessionNote{.ID = 42}), R"({"id":42})");
  EXPECT_EQ(base::EncodeJSON(AgentSessionPrompts{.Sessions = {{.Name = "s", .UID = "u"}}}),
            R"({"sessions":[{"name":"s","uid":"u","head":""}]})");
  EXPECT_EQ(base::EncodeJSON(AgentSessionTexts{.UID = "u"}), R"({"uid":"u","texts":null})");
}

}  // namespace
}  // namespace qm::api
