// Repairing a gap in a followed session stream: the identity of a frame,
// the bookkeeping that keeps a repaired frame from being shown twice, and
// the bounded walk over forward transcript pages that finds the missing
// frames.
//
//   Repair repair;
//   if (auto key = KeyOf(frame); key && !repair.Live(*key)) return;  // shown already
//   RecoverResult got = Recover(ctx, {afterRun, afterSeq}, uid, fetch);
//   std::vector<KeyedFrame> chosen = repair.Recovered(got.Frames);
//   Write(out, Gap(gapFrame, Outcome(chosen, got.Complete)));
//
// Thread-safety: a Repair belongs to the one task that follows its stream.
#ifndef INTERNAL_AGENTSESSION_ATTACHJSONL_REPAIR_H_
#define INTERNAL_AGENTSESSION_ATTACHJSONL_REPAIR_H_

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/agentsession/attachjsonl/envelope.h"
#include "internal/agentsession/attachjsonl/frame_outline.h"

namespace qm::attachjsonl {

// How often a follower checks whether the session has come to rest.
inline constexpr std::chrono::seconds RestPoll{2};
// The longest one repair walk may take.
inline constexpr std::chrono::seconds RecoveryBound{15};
// The most frames one repair walk reads.
inline constexpr int RecoveryFrames = 500;

// The identity of an event frame (Transition false) or a transition frame;
// the two are numbered in separate streams.
struct Key {
  bool Transition = false;
  std::uint64_t Run = 0;
  std::uint64_t Seq = 0;

  friend auto operator<=>(const Key&, const Key&) = default;
  // Same stream and a later position.
  bool After(const Key& other) const;
};

// The key of an event whose seq is not zero, else of a transition whose seq
// is not zero; nothing for any other frame or text that does not decode.
std::optional<Key> KeyOf(std::string_view frame);
// KeyOf a frame already outlined.
std::optional<Key> KeyOf(const FrameOutline& frame);

// A position from which the next transcript page is read forward.
struct Cursor {
  std::uint64_t Run = 0;
  std::uint64_t Seq = 0;

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// One forward transcript page as the walk sees it.
struct Page {
  std::string SessionUID{};
  std::vector<std::string> Frames{};
  std::optional<Cursor> Next{};
  bool Blocked = false;
};

// Reads the page after cursor, at most limit frames.
using Fetch =
    std::function<base::Expected<Page>(const base::Context& ctx, Cursor cursor, int limit)>;

struct RecoverResult {
  std::vector<std::string> Frames{};
  // The walk reached the end of the transcript.
  bool Complete = false;
};

// Walks forward from `from`, within RecoveryBound of ctx, collecting at most
// RecoveryFrames frames. A failed fetch, or a page of another session than
// wantUID (when not empty), ends the walk incomplete.
RecoverResult Recover(const base::Context& ctx, Cursor from, std::string_view wantUID,
                      const Fetch& fetch);

struct KeyedFrame {
  Key K{};
  std::string Frame{};
};

// The gap-repair bookkeeping of one followed stream.
class Repair {
 public:
  // For a live frame with key k: advances the live position of its stream;
  // answers false when the frame was delivered as repaired already (and
  // forgets that, so a further live copy is delivered).
  bool Live(const Key& k);

  // Of the frames a walk read, in order, those with a key after the live
  // position of their stream and not shown yet; their keys become shown.
  std::vector<KeyedFrame> Recovered(const std::vector<std::string>& frames);

 private:
  const Key& liveOf(const Key& k) const { return k.Transition ? liveTransition_ : liveEvent_; }

  std::set<Key> shown_{};
  Key liveEvent_{};
  Key liveTransition_{.Transition = true};
};

// How one repair went: "failed" with no frame shown; else "complete" or
// "partial", with one position per frame shown, in order.
attachjsonl::Recovery Outcome(const std::vector<KeyedFrame>& shown, bool complete);

}  // namespace qm::attachjsonl

#endif  // INTERNAL_AGENTSESSION_ATTACHJSONL_REPAIR_H_
