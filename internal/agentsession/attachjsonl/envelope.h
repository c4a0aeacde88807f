// The live session stream: JSON lines of protocol version 1, one envelope
// per line, of the kinds hello, frame, result and bye. The daemon follow
// path writes them with these builders; the companion tool prints the same
// lines, and the reader in desktop/internal/qm checks each one.
//
//   attachjsonl::Write(out, attachjsonl::Hello("team", "s1", uid, /*readOnly=*/false));
//   attachjsonl::Write(out, attachjsonl::Frame(frameText));
//   attachjsonl::Write(out, attachjsonl::Result(3, 17, std::nullopt));
//   attachjsonl::Write(out, attachjsonl::Bye("rested"));
//
// Members are written in the order of the fields below; every member but
// v and kind is left out when empty, zero or absent (accepted is written
// whenever it is set). "<", ">" and "&" are never escaped.
//
// Thread-safety: plain values and free functions.
#ifndef INTERNAL_AGENTSESSION_ATTACHJSONL_ENVELOPE_H_
#define INTERNAL_AGENTSESSION_ATTACHJSONL_ENVELOPE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::attachjsonl {

inline constexpr int Version = 1;

// One frame read to fill a gap.
struct Position {
  std::uint64_t Run = 0;
  std::uint64_t Seq = 0;
  // "event" or "transition".
  std::string Stream{};

  friend bool operator==(const Position&, const Position&) = default;
};

// How a gap was repaired: "failed" (no frame), "partial" or "complete".
struct Recovery {
  std::string State{};
  int Frames = 0;
  std::vector<Position> Positions{};

  friend bool operator==(const Recovery&, const Recovery&) = default;
};

struct Envelope {
  int V = 0;
  std::string Kind{};
  std::string Namespace{};
  std::string Session{};
  std::string UID{};
  std::vector<std::string> InputKinds{};
  // The frame object as JSON text; empty: no frame. It must hold exactly
  // one JSON value, else the envelope does not encode.
  std::string Frame{};
  std::int64_t Line = 0;
  std::int64_t Input = 0;
  std::int64_t Joined = 0;
  std::optional<bool> Accepted{};
  std::string Reason{};
  bool Recovered = false;
  std::optional<attachjsonl::Recovery> Recovery{};
};

// The JSON text of env, on one line, without a line end. Fails when the
// frame text is not exactly one JSON value.
base::Expected<std::string> MarshalFrame(const Envelope& env);
// The compact JSON text of v, without HTML escapes or a line end.
base::Expected<std::string> MarshalFrame(const nlohmann::json& v);

// Where Write puts a line: one call per line.
using LineWriter = std::function<void(std::string_view line)>;

// Encodes a copy of env with V set to Version and hands it to out with one
// line end, in one call. A line that does not encode is dropped; a failed
// write is not reported.
void Write(const LineWriter& out, Envelope env);

// The builders set V to Version.

// The hello of a session; input kinds "turn", "permission", "interrupt"
// unless readOnly.
Envelope Hello(std::string_view ns, std::string_view name, std::string_view uid, bool readOnly);
// A frame line carrying frame (JSON text).
Envelope Frame(std::string frame);
// A frame line carrying a frame read from the transcript to fill a gap.
Envelope RecoveredFrame(std::string frame);
// The gap frame and how it was repaired.
Envelope Gap(std::string frame, attachjsonl::Recovery recovery);
// The answer to input line `line`: accepted as input without err; with err
// not accepted, its text the reason and no input.
Envelope Result(std::int64_t line, std::int64_t input, const std::optional<base::Error>& err);
// The end of the stream, with why.
Envelope Bye(std::string_view reason);

}  // namespace qm::attachjsonl

#endif  // INTERNAL_AGENTSESSION_ATTACHJSONL_ENVELOPE_H_
