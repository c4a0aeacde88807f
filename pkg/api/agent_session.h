// The agent-session documents the daemon's session routes answer with: a
// transcript page with its gaps and notes, notes, prompt excerpts, the texts
// of a session's inputs, and the side views (outline, people, presence) whose
// shape is checked before they are passed on.
//
//   auto page = base::DecodeJSON<qm::api::AgentSessionTranscript>(body);
//   for (const qm::api::RawJSON& frame : page->Frames) Show(frame.Text);
//   if (page->NotesNext) ReadNotesAfter(*page->NotesNext);
//
// Reading is lenient: keys a document does not know are ignored. Only the
// fields this application reads are declared; a note keeps the whole object
// the daemon sent, so that it is written out as it came.
//
// Thread-safety: value types.
#ifndef PKG_API_AGENT_SESSION_H_
#define PKG_API_AGENT_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"
#include "pkg/api/raw_json.h"
#include "pkg/api/transcript.h"

namespace qm::api {

// The longest needle, in bytes, that is searched for in prompts.
inline constexpr std::size_t MaxAgentSessionPromptLiteral = 1024;

// Frames the record declares and does not carry.
struct AgentSessionTranscriptGap {
  AgentSessionTranscriptPosition From{};
  AgentSessionTranscriptPosition To{};
  std::int64_t Frames = 0;
  bool operator==(const AgentSessionTranscriptGap&) const = default;
  static const base::FieldSet<AgentSessionTranscriptGap>& JSONFields();
};

// The session a transcript page belongs to. Omitted when empty:
// TranscriptStore.
struct AgentSessionTranscriptSession {
  std::string UID{};
  std::string TranscriptStore{};
  bool operator==(const AgentSessionTranscriptSession&) const = default;
  static const base::FieldSet<AgentSessionTranscriptSession>& JSONFields();
};

// One note of a session: its id, and the object the daemon sent, whole.
struct AgentSessionNote {
  std::int64_t ID = 0;
  // Compact JSON of the whole note; empty for a note made here, which is
  // then written as {"id":ID}.
  RawJSON Document{};
  bool operator==(const AgentSessionNote&) const = default;
};

// One page of a transcript, oldest frame first.
struct AgentSessionTranscript {
  AgentSessionTranscriptSession Session{};
  std::vector<RawJSON> Frames{};
  // Part of the record is unreadable.
  bool Blocked = false;
  // Where the next older page ends; absent at the beginning.
  std::optional<AgentSessionTranscriptPosition> Previous{};
  // Of a forward page: where the next page starts.
  std::optional<AgentSessionTranscriptPosition> Next{};
  // "backward" when the page was read from the end towards the beginning.
  std::string Direction{};
  std::vector<AgentSessionTranscriptGap> Gaps{};
  std::optional<AgentSessionTranscriptInputRecord> InputRecord{};
  std::vector<AgentSessionNote> Notes{};
  // Where the next page of notes starts; absent when there are no more.
  std::optional<std::int64_t> NotesNext{};
  bool operator==(const AgentSessionTranscript&) const = default;
  static const base::FieldSet<AgentSessionTranscript>& JSONFields();
};

// The body of a new note. Omitted when 0: Run, Seq.
struct AgentSessionNoteRequest {
  std::string Text{};
  std::uint64_t Run = 0;
  std::uint64_t Seq = 0;
  bool operator==(const AgentSessionNoteRequest&) const = default;
  static const base::FieldSet<AgentSessionNoteRequest>& JSONFields();
};

// The head of one session's prompt. Omitted when empty: Cut.
struct AgentSessionPromptExcerpt {
  std::string Name{};
  std::string UID{};
  std::string Head{};
  bool Cut = false;
  bool operator==(const AgentSessionPromptExcerpt&) const = default;
  static const base::FieldSet<AgentSessionPromptExcerpt>& JSONFields();
};

// Omitted when empty: Continue, MissingOrigins, Visible.
struct AgentSessionPrompts {
  std::vector<AgentSessionPromptExcerpt> Sessions{};
  std::string Continue{};
  std::vector<std::string> MissingOrigins{};
  bool Visible = false;
  bool operator==(const AgentSessionPrompts&) const = default;
  static const base::FieldSet<AgentSessionPrompts>& JSONFields();
};

// Omitted when empty: all but Name.
struct AgentSessionAttachment {
  std::string ID{};
  std::string Name{};
  std::string FileName{};
  std::string MediaType{};
  std::string Digest{};
  std::int64_t Size = 0;
  std::string Uploader{};
  bool Pending = false;
  bool operator==(const AgentSessionAttachment&) const = default;
  static const base::FieldSet<AgentSessionAttachment>& JSONFields();
};

// Omitted when empty: InputID, Digest, Attachments.
struct AgentSessionText {
  // Where in the session the text sits ("spec.prompt.inline").
  std::string Path{};
  std::int64_t InputID = 0;
  std::string Kind{};
  std::string Digest{};
  std::string Text{};
  std::vector<AgentSessionAttachment> Attachments{};
  bool operator==(const AgentSessionText&) const = default;
  static const base::FieldSet<AgentSessionText>& JSONFields();
};

struct AgentSessionTextRecord {
  std::int64_t InputID = 0;
  std::string Digest{};
  bool operator==(const AgentSessionTextRecord&) const = default;
  static const base::FieldSet<AgentSessionTextRecord>& JSONFields();
};

// Omitted when absent: AutoResume.
struct AgentSessionTexts {
  std::string UID{};
  std::vector<AgentSessionText> Texts{};
  std::optional<AgentSessionTextRecord> AutoResume{};
  bool operator==(const AgentSessionTexts&) const = default;
  static const base::FieldSet<AgentSessionTexts>& JSONFields();
};

// The session a side view belongs to.
struct AgentSessionRef {
  std::string UID{};
  bool operator==(const AgentSessionRef&) const = default;
  static const base::FieldSet<AgentSessionRef>& JSONFields();
};

// The side views are passed on as the daemon wrote them; decoding them only
// checks that each is an object (of the right shape where a field is named).
struct AgentSessionOutline {
  AgentSessionRef Session{};
  bool operator==(const AgentSessionOutline&) const = default;
  static const base::FieldSet<AgentSessionOutline>& JSONFields();
};

struct AgentSessionPeople {
  bool operator==(const AgentSessionPeople&) const = default;
  static const base::FieldSet<AgentSessionPeople>& JSONFields();
};

struct AgentSessionPresence {
  bool operator==(const AgentSessionPresence&) const = default;
  static const base::FieldSet<AgentSessionPresence>& JSONFields();
};

}  // namespace qm::api

namespace base {

class DecodeContext;
template <class T>
struct JSONCodec;

// A note must be an object; its "id", when present and not null, an
// integer.
template <>
struct JSONCodec<qm::api::AgentSessionNote> {
  static Expected<> Decode(const nlohmann::json& v, qm::api::AgentSessionNote& out,
                           DecodeContext& ctx);
  static nlohmann::json Encode(const qm::api::AgentSessionNote& v);
  static void Write(const qm::api::AgentSessionNote& v, std::string& out);
  static bool IsEmpty(const qm::api::AgentSessionNote&) { return false; }
};

}  // namespace base

#endif  // PKG_API_AGENT_SESSION_H_
