/*
 * Maps the agent-session documents to and from JSON. Most types supply a table that pairs each key
 * with a member; the record code in base/json walks it to decode and to encode, so the order of
 * the entries is the order of the written keys, and kOmitEmpty leaves a key out when its member is
 * empty. Each table is a function-local static, built on the first call and handed out by
 * reference afterwards. Notes have no table: their codec at the end keeps the whole object as text
 * next to the id that it reads out of it.
 */
#include "pkg/api/agent_session.h"

#include <nlohmann/json.hpp>

#include "base/json/record.h"
#include "base/json/write.h"

namespace qm::api {

using base::kOmitEmpty;

const base::FieldSet<AgentSessionTranscriptGap>& AgentSessionTranscriptGap::JSONFields() {
  using T = AgentSessionTranscriptGap;
  static const base::FieldSet<T> fields{
      {"from", &T::From},
      {"to", &T::To},
      {"frames", &T::Frames},
  };
  return fields;
}

const base::FieldSet<AgentSessionTranscriptSession>& AgentSessionTranscriptSession::JSONFields() {
  using T = AgentSessionTranscriptSession;
  static const base::FieldSet<T> fields{
      {"uid", &T::UID},
      {"transcriptStore", &T::TranscriptStore, kOmitEmpty},
  };
  return fields;
}

// Session and Frames carry no omit rule, so they are written even when empty. Previous, Next,
// InputRecord and NotesNext are optionals: what counts as empty is being absent, so a NotesNext
// that holds 0 is still written.
const base::FieldSet<AgentSessionTranscript>& AgentSessionTranscript::JSONFields() {
  using T = AgentSessionTranscript;
  static const base::FieldSet<T> fields{
      {"session", &T::Session},
      {"frames", &T::Frames},
      {"blocked", &T::Blocked, kOmitEmpty},
      {"previous", &T::Previous, kOmitEmpty},
      {"next", &T::Next, kOmitEmpty},
      {"direction", &T::Direction, kOmitEmpty},
      {"gaps", &T::Gaps, kOmitEmpty},
      {"inputRecord", &T::InputRecord, kOmitEmpty},
      {"notes", &T::Notes, kOmitEmpty},
      {"notesNext", &T::NotesNext, kOmitEmpty},
  };
  return fields;
}

// Zero stands for "not set" in Run and Seq: with Run 2 and Seq 0 the body has "run":2 and no "seq"
// key, so a real position of 0 cannot be sent.
const base::FieldSet<AgentSessionNoteRequest>& AgentSessionNoteRequest::JSONFields() {
  using T = AgentSessionNoteRequest;
  static const base::FieldSet<T> fields{
      {"text", &T::Text},
      {"run", &T::Run, kOmitEmpty},
      {"seq", &T::Seq, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<AgentSessionPromptExcerpt>& AgentSessionPromptExcerpt::JSONFields() {
  using T = AgentSessionPromptExcerpt;
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"uid", &T::UID},
      {"head", &T::Head},
      {"cut", &T::Cut, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<AgentSessionPrompts>& AgentSessionPrompts::JSONFields() {
  using T = AgentSessionPrompts;
  static const base::FieldSet<T> fields{
      {"sessions", &T::Sessions},
      {"continue", &T::Continue, kOmitEmpty},
      {"missingOrigins", &T::MissingOrigins, kOmitEmpty},
      {"visible", &T::Visible, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<AgentSessionAttachment>& AgentSessionAttachment::JSONFields() {
  using T = AgentSessionAttachment;
  static const base::FieldSet<T> fields{
      {"id", &T::ID, kOmitEmpty},
      {"name", &T::Name},
      {"fileName", &T::FileName, kOmitEmpty},
      {"mediaType", &T::MediaType, kOmitEmpty},
      {"digest", &T::Digest, kOmitEmpty},
      {"size", &T::Size, kOmitEmpty},
      {"uploader", &T::Uploader, kOmitEmpty},
      {"pending", &T::Pending, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<AgentSessionText>& AgentSessionText::JSONFields() {
  using T = AgentSessionText;
  static const base::FieldSet<T> fields{
      {"path", &T::Path},
      {"inputID", &T::InputID, kOmitEmpty},
      {"kind", &T::Kind},
      {"digest", &T::Digest, kOmitEmpty},
      {"text", &T::Text},
      {"attachments", &T::Attachments, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<AgentSessionTextRecord>& AgentSessionTextRecord::JSONFields() {
  using T = AgentSessionTextRecord;
  static const base::FieldSet<T> fields{
      {"inputID", &T::InputID},
      {"digest", &T::Digest},
  };
  return fields;
}

// Texts has no omit rule, and an empty vector is written as null, so a value with only UID "u"
// gives {"uid":"u","texts":null}.
const base::FieldSet<AgentSessionTexts>& AgentSessionTexts::JSONFields() {
  using T = AgentSessionTexts;
  static const base::FieldSet<T> fields{
      {"uid", &T::UID},
      {"texts", &T::Texts},
      {"autoResume", &T::AutoResume, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<AgentSessionRef>& AgentSessionRef::JSONFields() {
  using T = AgentSessionRef;
  static const base::FieldSet<T> fields{{"uid", &T::UID}};
  return fields;
}

// Only "session" is named, so a wrong shape there fails the decode while other keys pass unread
// and are not kept.
const base::FieldSet<AgentSessionOutline>& AgentSessionOutline::JSONFields() {
  using T = AgentSessionOutline;
  static const base::FieldSet<T> fields{{"session", &T::Session}};
  return fields;
}

// With no entries, decoding still insists on an object but reads nothing from it: [1] fails, an
// object passes whatever its keys. Encoding the result cannot bring the keys back, so a caller
// that passes the view on has to keep the original text.
const base::FieldSet<AgentSessionPeople>& AgentSessionPeople::JSONFields() {
  static const base::FieldSet<AgentSessionPeople> fields{};
  return fields;
}

const base::FieldSet<AgentSessionPresence>& AgentSessionPresence::JSONFields() {
  static const base::FieldSet<AgentSessionPresence> fields{};
  return fields;
}

}  // namespace qm::api

namespace base {

// Reads the id into its own member and then stores the complete object, id included, as text. On
// an error Document is left as it was, so out is only usable after success.
Expected<> JSONCodec<qm::api::AgentSessionNote>::Decode(const nlohmann::json& v,
                                                        qm::api::AgentSessionNote& out,
                                                        DecodeContext& ctx) {
  if (!v.is_object()) return Fail(ctx.TypeError(v, "AgentSessionNote"));
  // Reset first, because out may be reused: a note without an id must end with 0, not with the id
  // of an earlier decode.
  out.ID = 0;
  if (const nlohmann::json* id = json_internal::FindField(v, "id"); id != nullptr) {
    ctx.Enter("id");
    Expected<> decoded = JSONCodec<std::int64_t>::Decode(*id, out.ID, ctx);
    // Leave comes before the error check so that the path in ctx is balanced on the failing route
    // too.
    ctx.Leave();
    if (!decoded) return decoded;
  }
  out.Document.Text = ToJSON(v);
  return {};
}

// Document wins over ID when both are set, so changing ID on a decoded note does not change what
// is written. Write follows the same rule, and the two have to stay in step.
nlohmann::json JSONCodec<qm::api::AgentSessionNote>::Encode(const qm::api::AgentSessionNote& v) {
  if (v.Document.Text.empty()) return nlohmann::json{{"id", v.ID}};
  return JSONCodec<qm::api::RawJSON>::Encode(v.Document);
}

void JSONCodec<qm::api::AgentSessionNote>::Write(const qm::api::AgentSessionNote& v,
                                                 std::string& out) {
  if (v.Document.Text.empty()) {
    // The id is an integer and needs no escaping, which is why the object can be put together by
    // hand.
    out += "{\"id\":" + std::to_string(v.ID) + "}";
    return;
  }
  // Appended without parsing or checking, so Document must hold one complete JSON value; otherwise
  // the surrounding output breaks.
  out += v.Document.Text;
}

}  // namespace base
