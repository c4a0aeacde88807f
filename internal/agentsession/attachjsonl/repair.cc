/*
 * Fills gaps in a live stream without showing a frame twice. Recover pages through stored frames
 * from a cursor, Repair filters frame texts against what was already shown, and Outcome sums up
 * the frames that were kept. Live and Recovered share the newest live key of each stream and the
 * set of recovered keys, so each call affects what later calls let through.
 */
#include "internal/agentsession/attachjsonl/repair.h"

#include "internal/agentsession/attachjsonl/frame_outline.h"

namespace qm::attachjsonl {
namespace {

// The key of member name ("event" or "transition") when its seq is set;
// an error when the member does not decode.
base::Expected<std::optional<Key>> keyIn(const FrameOutline& o, std::string_view name,
                                         bool transition) {
  const OutlineMember* m = o.Member(name);
  if (m == nullptr || m->Kind == base::JSONToken::kNull) return std::nullopt;
  if (!m->IsObject()) return base::Fail("json: " + std::string(name) + " is not an object");
  base::Expected<std::optional<std::uint64_t>> run = m->Unsigned("run");
  base::Expected<std::optional<std::uint64_t>> seq = m->Unsigned("seq");
  if (!run) return base::Fail(run.error());
  if (!seq) return base::Fail(seq.error());
  // A seq that is missing, null or 0 gives no key, while a missing run counts as run 0.
  if (seq->value_or(0) == 0) return std::nullopt;
  return Key{.Transition = transition, .Run = run->value_or(0), .Seq = **seq};
}

bool cursorAfter(const Cursor& a, const Cursor& b) {
  return a.Run > b.Run || (a.Run == b.Run && a.Seq > b.Seq);
}

}  // namespace

bool Key::After(const Key& other) const {
  // The two streams are numbered apart, so keys of different streams are never after one another,
  // in either direction.
  if (Transition != other.Transition) return false;
  return Run > other.Run || (Run == other.Run && Seq > other.Seq);
}

std::optional<Key> KeyOf(std::string_view frame) {
  base::Expected<FrameOutline> o = OutlineFrame(frame);
  if (!o) return std::nullopt;
  return KeyOf(*o);
}

std::optional<Key> KeyOf(const FrameOutline& o) {
  // Both members are decoded before either is used: a frame whose
  // transition is malformed does not decode at all.
  base::Expected<std::optional<Key>> event = keyIn(o, "event", false);
  base::Expected<std::optional<Key>> transition = keyIn(o, "transition", true);
  if (!event || !transition) return std::nullopt;
  // The event wins when a frame carries both keys.
  if (*event) return *event;
  return *transition;
}

RecoverResult Recover(const base::Context& ctx, Cursor from, std::string_view wantUID,
                      const Fetch& fetch) {
  // One time limit covers the whole walk, not each fetch.
  auto [walk, cancel] = base::WithTimeout(ctx, RecoveryBound);
  base::Defer release([cancel = cancel] { cancel(); });
  RecoverResult out;
  Cursor cursor = from;
  while (static_cast<int>(out.Frames.size()) < RecoveryFrames) {
    base::Expected<Page> page =
        fetch(walk, cursor, RecoveryFrames - static_cast<int>(out.Frames.size()));
    // A failed fetch, or below a page of another session, ends the walk but keeps the frames of
    // earlier pages, without setting Complete.
    if (!page) return out;
    if (!wantUID.empty() && page->SessionUID != wantUID) return out;
    for (std::string& f : page->Frames) out.Frames.push_back(std::move(f));
    // The cursor must move strictly forward. A page whose Next repeats or goes back is taken as
    // the last one, else the loop could fetch it forever.
    if (page->Next && cursorAfter(*page->Next, cursor)) {
      cursor = *page->Next;
      continue;
    }
    out.Complete = !page->Blocked;
    return out;
  }
  // Reached when the frame limit is used up although a further page was offered, so Complete is
  // not set.
  return out;
}

// Returns false when Recovered already let this frame through, so it is a repeat. The key is then
// forgotten: a second call with it returns true.
bool Repair::Live(const Key& k) {
  Key& live = k.Transition ? liveTransition_ : liveEvent_;
  if (k.After(live)) live = k;
  return shown_.erase(k) == 0;
}

std::vector<KeyedFrame> Repair::Recovered(const std::vector<std::string>& frames) {
  std::vector<KeyedFrame> kept;
  for (const std::string& f : frames) {
    std::optional<Key> k = KeyOf(f);
    // Drops frames without a key, those not newer than the newest live one, and those already
    // recovered. With live event run 1 seq 5, seq 5 is dropped and seq 6 kept, but only once even
    // if listed twice.
    if (!k || !k->After(liveOf(*k)) || shown_.contains(*k)) continue;
    shown_.insert(*k);
    kept.push_back(KeyedFrame{*k, f});
  }
  return kept;
}

attachjsonl::Recovery Outcome(const std::vector<KeyedFrame>& shown, bool complete) {
  // Nothing shown counts as failed even when the walk was complete.
  if (shown.empty()) return attachjsonl::Recovery{.State = "failed"};
  attachjsonl::Recovery r{.State = complete ? "complete" : "partial",
                          .Frames = static_cast<int>(shown.size())};
  for (const KeyedFrame& f : shown) {
    // The true run is kept, run 0 included: a reader matches positions
    // against the frames it holds, and a made-up run names no frame.
    r.Positions.push_back(Position{
        .Run = f.K.Run, .Seq = f.K.Seq, .Stream = f.K.Transition ? "transition" : "event"});
  }
  return r;
}

}  // namespace qm::attachjsonl
