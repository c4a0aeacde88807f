/*
 * Decides whether one stream line is acceptable and reduces it to a SessionLine. ParseSessionLine
 * decodes the line, checks the version, then picks a validator by kind. The validators draw on two
 * views of the same line: Keys tells which members were written and how they were spelled, Env
 * holds their values. Both are needed, because a default such as 0 or "" in Env does not show
 * whether the member was there.
 */
#include "desktop/internal/qm/session_line.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <tuple>

#include "base/gotext/quote.h"
#include "desktop/internal/qm/session_envelope_decode.h"

namespace qm {
namespace {

using attachjsonl::FrameOutline;
using attachjsonl::OutlineMember;

// Sets an upper bound only: a missing key passes here, so each validator tests for the members it
// requires.
bool keysWithin(const std::set<std::string, std::less<>>& keys,
                std::initializer_list<std::string_view> allowed) {
  return std::ranges::all_of(
      keys, [&](const std::string& k) { return std::ranges::find(allowed, k) != allowed.end(); });
}

bool validHello(const decodedEnvelope& d) {
  const sessionEnvelope& e = d.Env;
  if (!keysWithin(d.Keys, {"v", "kind", "namespace", "session", "uid", "inputKinds"})) return false;
  if (e.Namespace.empty() || e.Session.empty() || e.UID.empty()) return false;
  // Leaving inputKinds out is valid and makes the session read-only. Writing it as null or [] is
  // not, because the empty list then fails the comparison below.
  if (!d.Keys.contains("inputKinds")) return true;
  // Sorted in a copy so that order does not matter while duplicates still do: turn, turn,
  // permission does not match. The list compared against must itself stay in alphabetical order.
  std::vector<std::string> kinds = e.InputKinds;
  std::ranges::sort(kinds);
  return kinds == std::vector<std::string>{"interrupt", "permission", "turn"};
}

// The kind of a frame; empty when it has none or is not valid.
std::string frameKind(const FrameOutline& f) {
  // Tested first and required to stand alone, so input together with event is no valid frame.
  if (const OutlineMember* in = f.Member("input")) {
    return f.Members.size() == 1 && in->IsObject() ? "input" : "";
  }
  if (const OutlineMember* ev = f.Member("event")) {
    if (!ev->IsObject()) return "";
    // turn is the one member that may accompany event. On its own it reaches the name list at the
    // end and is refused.
    const OutlineMember* turn = f.Member("turn");
    if (turn == nullptr) return f.Members.size() == 1 ? "event" : "";
    return f.Members.size() == 2 && turn->IsObject() ? "event" : "";
  }
  // The size test comes first because an empty frame {} has no Members[0].
  if (f.Members.size() != 1 || !f.Members[0].IsObject()) return "";
  const std::string& name = f.Members[0].Name;
  if (name == "transition" || name == "gap" || name == "ask" || name == "note") return name;
  return "";
}

bool validRecovery(const std::optional<sessionRecovery>& r) {
  if (!r || r->Frames < 0) return false;
  if (r->Positions) {
    // Frames is known not to be negative here, so the signed comparison is exact.
    if (static_cast<std::int64_t>(r->Positions->size()) != r->Frames) return false;
    std::set<std::tuple<std::uint64_t, std::uint64_t, std::string>> seen;
    for (const sessionRecoveryPosition& p : *r->Positions) {
      // A repaired frame may sit in run 0; its seq is what names it.
      if (p.Seq == 0) return false;
      if (p.Stream != "event" && p.Stream != "transition") return false;
      // Uniqueness covers all three parts: run 1, seq 2 may appear once as event and once as
      // transition, but not twice as event.
      if (!seen.emplace(p.Run, p.Seq, p.Stream).second) return false;
    }
  }
  // The state has to agree with the count: failed goes with 0 frames, partial and complete with at
  // least 1.
  if (r->State == "failed") return r->Frames == 0;
  if (r->State == "partial" || r->State == "complete") return r->Frames > 0;
  return false;
}

bool validFrame(const decodedEnvelope& d) {
  const sessionEnvelope& e = d.Env;
  if (!keysWithin(d.Keys, {"v", "kind", "frame", "recovered", "recovery"})) return false;
  // A frame written as null, an array or a scalar has no outline and stops here.
  if (!e.Frame) return false;
  std::string kind = frameKind(*e.Frame);
  if (kind.empty()) return false;
  // Presence is judged by key, so "recovery":null goes on to validRecovery and fails. Without the
  // key, recovered may be true on any kind of frame.
  if (!d.Keys.contains("recovery")) return true;
  return kind == "gap" && !e.Recovered && validRecovery(e.Recovery);
}

bool validResult(const decodedEnvelope& d) {
  const sessionEnvelope& e = d.Env;
  if (!keysWithin(d.Keys, {"v", "kind", "line", "accepted", "input", "joined", "reason"})) {
    return false;
  }
  // Establishes that Accepted holds a value; the lines below dereference it freely.
  if (e.Line < 1 || !e.Accepted) return false;
  if (*e.Accepted && (!d.Keys.contains("input") || e.Input < 1)) return false;
  // joined must lie between 1 and input - 1 and needs an accepted result: with input 17, joined 9
  // passes and 17 does not.
  if (d.Keys.contains("joined") && (!*e.Accepted || e.Joined <= 0 || e.Joined >= e.Input)) {
    return false;
  }
  // A refusal must say why; an accepted result may leave the reason out.
  return *e.Accepted || !e.Reason.empty();
}

bool validBye(const decodedEnvelope& d) {
  return keysWithin(d.Keys, {"v", "kind", "reason"}) && !d.Env.Reason.empty();
}

}  // namespace

base::Expected<SessionLine> ParseSessionLine(std::string_view line) {
  envelopeDecode decoded = decodeSessionEnvelope(line);
  if (decoded.Fault == envelopeFault::kDecode) {
    return base::Fail("invalid session stream envelope", *decoded.Err);
  }
  if (decoded.Fault == envelopeFault::kMoreThanOne) {
    return base::Fail("invalid session stream envelope: more than one JSON value");
  }
  const decodedEnvelope& d = decoded.Decoded;
  const sessionEnvelope& e = d.Env;
  // Checked before the kind, so a line of another version is reported as such whatever it
  // contains. A missing "v" shows as version 0.
  if (e.V != sessionProtocolVersion) {
    return base::Fail("unsupported session stream version " + std::to_string(e.V));
  }
  if (e.Kind == "hello") {
    if (!validHello(d)) return base::Fail("invalid session hello");
  } else if (e.Kind == "frame") {
    if (!validFrame(d)) return base::Fail("invalid session frame");
  } else if (e.Kind == "result") {
    if (!validResult(d)) return base::Fail("invalid session input result");
  } else if (e.Kind == "bye") {
    if (!validBye(d)) return base::Fail("invalid session stream end");
  } else {
    return base::Fail("unsupported session stream message " + base::QuoteCut(e.Kind));
  }
  // For kinds other than hello the three names are empty, since their validators refuse those
  // keys.
  return SessionLine{.Kind = e.Kind,
                     .Namespace = e.Namespace,
                     .Session = e.Session,
                     .UID = e.UID,
                     .CanSend = e.Kind == "hello" && d.Keys.contains("inputKinds")};
}

}  // namespace qm
