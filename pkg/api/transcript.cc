/*
 * Lists the JSON fields of the transcript types and merges the input records of several pages.
 * InputRecordMerger keeps the keys seen so far beside the growing record, so calls to Add build on
 * one another and their order decides the order of the result.
 */
#include "pkg/api/transcript.h"

#include "base/json/record.h"

namespace qm::api {

const base::FieldSet<AgentSessionTranscriptPosition>& AgentSessionTranscriptPosition::JSONFields() {
  using T = AgentSessionTranscriptPosition;
  // Built on the first call and then shared; C++ makes this initialization thread-safe.
  static const base::FieldSet<T> fields{
      {"run", &T::Run},
      {"seq", &T::Seq},
  };
  return fields;
}

const base::FieldSet<AgentSessionTranscriptInput>& AgentSessionTranscriptInput::JSONFields() {
  using T = AgentSessionTranscriptInput;
  static const base::FieldSet<T> fields{{"id", &T::ID}};
  return fields;
}

const base::FieldSet<AgentSessionTranscriptTurn>& AgentSessionTranscriptTurn::JSONFields() {
  using T = AgentSessionTranscriptTurn;
  static const base::FieldSet<T> fields{
      {"run", &T::Run},
      {"seq", &T::Seq},
      {"sender", &T::Sender, base::kOmitEmpty},
      {"verdict", &T::Verdict, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<AgentSessionTranscriptInputRecord>&
AgentSessionTranscriptInputRecord::JSONFields() {
  using T = AgentSessionTranscriptInputRecord;
  static const base::FieldSet<T> fields{
      {"inputs", &T::Inputs},
      {"turns", &T::Turns},
  };
  return fields;
}

void InputRecordMerger::Add(const AgentSessionTranscriptInputRecord* page) {
  if (page == nullptr) return;
  // Even a record without entries creates the merged one, so Record() can tell it from no record
  // at all.
  if (!record_) record_.emplace();
  for (const AgentSessionTranscriptInput& input : page->Inputs) {
    // insert reports false for a known id: 7, 8 followed by 6, 7, 7 gives 7, 8, 6.
    if (inputs_.insert(input.ID).second) record_->Inputs.push_back(input);
  }
  for (const AgentSessionTranscriptTurn& turn : page->Turns) {
    if (turns_.insert({turn.Run, turn.Seq}).second) record_->Turns.push_back(turn);
  }
}

std::string AgentSessionTranscriptStoreOrDefault(std::string_view store) {
  return store.empty() ? "box" : std::string(store);
}

}  // namespace qm::api
