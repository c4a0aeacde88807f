// The outline of a transcript frame: its members, the kind of each value,
// and the plain values one level inside each member object (the run, seq,
// cause, lifecycle and update that the stream's rules read). It is read by
// streaming over the text, so a frame of many megabytes is never held as a
// document.
//
//   base::Expected<FrameOutline> o = OutlineFrame(raw);
//   if (o && o->Has("gap")) cause = o->Member("gap")->Text("cause");
//
// Thread-safety: plain values and free functions.
#ifndef INTERNAL_AGENTSESSION_ATTACHJSONL_FRAME_OUTLINE_H_
#define INTERNAL_AGENTSESSION_ATTACHJSONL_FRAME_OUTLINE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/tokens.h"

namespace qm::attachjsonl {

// A string, number or literal one level inside a member object.
struct OutlineValue {
  base::JSONToken::Kind Kind = base::JSONToken::kNull;
  // The string unescaped, or the number's literal; cut at 4 KiB.
  std::string Text{};
  bool Truncated = false;
};

struct OutlineMember {
  std::string Name{};
  // The kind of the member's value: kBeginObject for an object.
  base::JSONToken::Kind Kind = base::JSONToken::kNull;
  // For an object value: its plain members by name (a later duplicate wins).
  std::map<std::string, OutlineValue, std::less<>> Values{};

  bool IsObject() const { return Kind == base::JSONToken::kBeginObject; }
  // The string member name; empty when absent or not a string.
  std::string Text(std::string_view name) const;
  // The unsigned number member name: nothing when absent; an error when it
  // is present but not an integer in range.
  base::Expected<std::optional<std::uint64_t>> Unsigned(std::string_view name) const;
};

struct FrameOutline {
  // In the order of first appearance; a repeated member keeps the later
  // value, as a map decode would.
  std::vector<OutlineMember> Members{};

  const OutlineMember* Member(std::string_view name) const;
  bool Has(std::string_view name) const { return Member(name) != nullptr; }
};

// The outline of raw, which must be exactly one JSON object.
base::Expected<FrameOutline> OutlineFrame(std::string_view raw);
// The outline of the object whose opening token first the reader just gave.
base::Expected<FrameOutline> OutlineFrameFrom(base::JSONTokens& tokens,
                                              const base::JSONToken& first);

// Reads an unsigned 64-bit integer literal (digits only, no sign, fraction
// or exponent).
std::optional<std::uint64_t> ParseUnsigned(std::string_view literal);

}  // namespace qm::attachjsonl

#endif  // INTERNAL_AGENTSESSION_ATTACHJSONL_FRAME_OUTLINE_H_
