// The parts of an agent session's transcript pages that this package works
// on: frame positions, the input record of a page, and the merge of the
// input records of several pages.
//
//   qm::api::InputRecordMerger merger;
//   for (const auto& page : pages) merger.Add(page.InputRecord ? &*page.InputRecord : nullptr);
//   std::optional<qm::api::AgentSessionTranscriptInputRecord> record = merger.Record();
//
// Thread-safety: value types; an InputRecordMerger belongs to one caller.
#ifndef PKG_API_TRANSCRIPT_H_
#define PKG_API_TRANSCRIPT_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/fwd.h"
#include "pkg/api/raw_json.h"

namespace qm::api {

// A frame position; the zero position stands for the end of the
// transcript. Positions order by run, then seq.
struct AgentSessionTranscriptPosition {
  std::uint64_t Run = 0;
  std::uint64_t Seq = 0;

  auto operator<=>(const AgentSessionTranscriptPosition&) const = default;
  static const base::FieldSet<AgentSessionTranscriptPosition>& JSONFields();
};

// One input the session took in, known by its id.
struct AgentSessionTranscriptInput {
  std::int64_t ID = 0;

  bool operator==(const AgentSessionTranscriptInput&) const = default;
  static const base::FieldSet<AgentSessionTranscriptInput>& JSONFields();
};

// One turn of the agent, known by the position it started at. Omitted when
// empty: Sender, Verdict.
struct AgentSessionTranscriptTurn {
  std::uint64_t Run = 0;
  std::uint64_t Seq = 0;
  std::string Sender{};
  // Passed on as the daemon wrote it.
  RawJSON Verdict{};

  bool operator==(const AgentSessionTranscriptTurn&) const = default;
  static const base::FieldSet<AgentSessionTranscriptTurn>& JSONFields();
};

struct AgentSessionTranscriptInputRecord {
  std::vector<AgentSessionTranscriptInput> Inputs{};
  std::vector<AgentSessionTranscriptTurn> Turns{};

  bool operator==(const AgentSessionTranscriptInputRecord&) const = default;
  static const base::FieldSet<AgentSessionTranscriptInputRecord>& JSONFields();
};

// Merges the input records of transcript pages, in the order the pages were
// read: the first occurrence of an input id or a turn position wins, later
// duplicates are dropped whatever else they hold.
class InputRecordMerger {
 public:
  // Takes in one page's record; nullptr (a page without one) changes
  // nothing.
  void Add(const AgentSessionTranscriptInputRecord* page);
  // The merged record; nullopt when no page had one.
  std::optional<AgentSessionTranscriptInputRecord> Record() const { return record_; }

 private:
  std::optional<AgentSessionTranscriptInputRecord> record_{};
  std::set<std::int64_t> inputs_{};
  std::set<AgentSessionTranscriptPosition> turns_{};
};

// The transcript store's name, or "box" when it is empty.
std::string AgentSessionTranscriptStoreOrDefault(std::string_view store);

}  // namespace qm::api

#endif  // PKG_API_TRANSCRIPT_H_
