// The strict, streamed decode of one session stream line into the reader's
// mirror of the envelope; ParseSessionLine's first two steps.
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_QM_SESSION_ENVELOPE_DECODE_H_
#define DESKTOP_INTERNAL_QM_SESSION_ENVELOPE_DECODE_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/agentsession/attachjsonl/frame_outline.h"

namespace qm {

struct sessionRecoveryPosition {
  std::uint64_t Run = 0;
  std::uint64_t Seq = 0;
  std::string Stream{};
};

struct sessionRecovery {
  std::string State{};
  std::int64_t Frames = 0;
  std::optional<std::vector<sessionRecoveryPosition>> Positions{};
};

struct sessionEnvelope {
  std::int64_t V = 0;
  std::string Kind{};
  std::string Namespace{};
  std::string Session{};
  std::string UID{};
  std::vector<std::string> InputKinds{};
  // The frame's outline; absent when the member is absent or null, or its
  // value is not an object.
  std::optional<attachjsonl::FrameOutline> Frame{};
  std::int64_t Line = 0;
  std::int64_t Input = 0;
  std::int64_t Joined = 0;
  std::optional<bool> Accepted{};
  std::string Reason{};
  bool Recovered = false;
  std::optional<sessionRecovery> Recovery{};
};

struct decodedEnvelope {
  sessionEnvelope Env{};
  // The member names as written, for the rules that judge presence by
  // exact spelling.
  std::set<std::string, std::less<>> Keys{};
};

// Why the line is not one envelope.
enum class envelopeFault { kNone, kDecode, kMoreThanOne };

struct envelopeDecode {
  envelopeFault Fault = envelopeFault::kNone;
  std::optional<base::Error> Err{};  // the decoder's error for kDecode
  decodedEnvelope Decoded{};
};

envelopeDecode decodeSessionEnvelope(std::string_view line);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_ENVELOPE_DECODE_H_
