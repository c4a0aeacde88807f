/*
 * Turns a session's spec and status into the Facts that the gates decide on. Derive reads the
 * status first, then works out how the session came to rest, its resume window and the time that
 * window counts from, and last the facts that combine these, so the order of its assignments
 * matters. A window passed in by the caller can make a session resumable but does not affect
 * whether its own window counts as closed. Time arithmetic stops at the ends of the range instead
 * of wrapping.
 */
#include "internal/agentsession/sessionverb/facts.h"

#include <algorithm>
#include <optional>

#include "base/json/read.h"
#include "internal/duration/duration.h"

namespace qm::sessionverb {
namespace {

// True only for a key that is present and false; a missing key declares nothing.
bool DeclaredFalse(const nlohmann::json& spec, std::string_view key) {
  return base::FindBool(spec, key) == false;
}

// An empty phase matches steps of any phase. Phase and route must match on the same step.
bool HasStep(const Status& st, std::string_view phase, std::initializer_list<std::string_view> routes) {
  return std::any_of(st.Steps.begin(), st.Steps.end(), [&](const Step& s) {
    return (phase.empty() || s.Phase == phase) &&
           std::find(routes.begin(), routes.end(), s.StopRoute) != routes.end();
  });
}

// The step with a run and the greatest LastRun, the later one on a tie.
const Step* LatestStep(const Status& st) {
  const Step* latest = nullptr;
  for (const Step& s : st.Steps) {
    // Steps without an attempt are passed over. With >= a tie goes to the later step; nullptr is
    // left when none has run.
    if (s.Attempts > 0 && (latest == nullptr || s.LastRun >= latest->LastRun)) latest = &s;
  }
  return latest;
}

std::string Conversation(const Status& st) {
  if (st.Steps.empty()) {
    // Without steps the session-wide id is used, except before the session has started.
    return st.Phase.empty() || st.Phase == "Pending" ? "" : st.AgentSessionID;
  }
  const Step* latest = LatestStep(st);
  return latest == nullptr ? "" : latest->AgentSessionID;
}

// The first non-empty text wins, in the order carried, spec, status. A text that does not parse or
// is not positive does not fall back to the next source, only to the cron default below.
ResumeWindow WindowOf(const api::Object& session, const Status& st, std::string_view carried) {
  std::string text(carried);
  if (text.empty()) text = base::GetString(session.Spec, "lifecycle", "resumeWindow");
  if (text.empty() && st.Lifecycle) text = st.Lifecycle->ResumeWindow;
  auto d = duration::Parse(text);
  if (d && *d > std::chrono::nanoseconds::zero()) return {true, *d, text};
  if (!st.CronAgentSessionUID.empty()) {
    return {true, DefaultResumeWindow, std::string(DefaultResumeWindowText)};
  }
  return {};
}

// now is before anchor + window, without overflowing on a window of
// nearly three centuries.
bool Before(base::NanoTime now, base::NanoTime anchor, std::chrono::nanoseconds window) {
  // Strictly less: at exactly anchor plus window the window is already over.
  return Elapsed(anchor, now) < window;
}

}  // namespace

std::chrono::nanoseconds SaturatingAdd(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
  std::chrono::nanoseconds::rep sum = 0;
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) {
    // A sum overflows only when both parts have the same sign, so the sign of b tells which end
    // was passed: max plus 1ns stays max.
    return b.count() > 0 ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds::min();
  }
  return std::chrono::nanoseconds(sum);
}

std::chrono::nanoseconds Elapsed(base::NanoTime from, base::NanoTime to) {
  std::chrono::nanoseconds::rep diff = 0;
  if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &diff)) {
    return to > from ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds::min();
  }
  return std::chrono::nanoseconds(diff);
}

base::NanoTime CurrentTime() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Facts Derive(const api::Object& session, base::NanoTime now, std::string_view carried) {
  Facts f;
  f.St = ReadStatus(session);
  const Status& st = f.St;
  const nlohmann::json& spec = session.Spec;
  f.Name = session.Metadata.Name;
  f.Created = session.Metadata.CreationTimestamp;
  f.Now = now;
  f.RestartNonce = base::GetString(spec, "restartNonce");
  f.Done = base::GetBool(spec, "done");
  f.Stopped = base::GetBool(spec, "stopped");
  f.DeclaresNoTurns = DeclaresNoTurns(spec);
  // Both keys must be spelled out as false here; the next line needs just one, so it holds
  // whenever this one does.
  f.NeitherRequested = DeclaredFalse(spec, "stopped") && DeclaredFalse(spec, "done");
  f.OneCleared = DeclaredFalse(spec, "stopped") || DeclaredFalse(spec, "done");
  // The first two routes count only in phase Stopped, an ended member lease in any phase.
  f.RestedForGood =
      (st.Phase == "Stopped" && HasStep(st, "Stopped", {"workstation-removed", "pool-lease-failed"})) ||
      HasStep(st, "", {"member-lease-ended"});
  f.RestedOnRequest = st.Phase == "Done" && HasStep(st, "Done", {"declared-done"});
  // A session that is Done because someone declared it done can still move; other Done sessions
  // and Failed ones cannot.
  f.Unmovable =
      f.RestedForGood || ((st.Phase == "Done" || st.Phase == "Failed") && !f.RestedOnRequest);
  f.NoTurns = f.DeclaresNoTurns && f.Unmovable;
  f.FinishedWithoutTurns =
      f.DeclaresNoTurns && (st.Phase == "Done" || st.Phase == "Failed") && !f.RestedOnRequest;
  f.Ended = !st.EndedBy.empty();
  f.Window = WindowOf(session, st, carried);
  if (st.LastActivity) {
    f.Anchor = *st.LastActivity;
  } else if (session.Metadata.CreationTimestamp) {
    f.Anchor = *session.Metadata.CreationTimestamp;
  }
  // With neither activity nor creation time known the anchor is the epoch, and a declared window
  // then counts as open.
  f.WindowOpen =
      f.Window.Has && (f.Anchor == base::NanoTime{} || Before(now, f.Anchor, f.Window.Length));
  f.Resumable = f.Ended && f.WindowOpen && !f.NoTurns && !f.RestedForGood;
  // Window closed never counts a carried window.
  bool open_uncarried = f.WindowOpen;
  // Last active 2h ago with its own window of 1h and a carried one of 72h, an ended session has
  // WindowOpen and WindowClosed both true.
  if (!carried.empty()) {
    ResumeWindow own = WindowOf(session, st, "");
    open_uncarried = own.Has && (f.Anchor == base::NanoTime{} || Before(now, f.Anchor, own.Length));
  }
  f.WindowClosed = f.Ended && !open_uncarried;
  f.Conversation = Conversation(st);
  const Step* latest = LatestStep(st);
  f.DeclaredRestPending = !f.Ended && (st.Phase == "Stopped" || st.Phase == "Done") &&
                          HasStep(st, st.Phase, {"declared-stop", "declared-done"}) &&
                          latest != nullptr && !latest->AgentSessionID.empty();
  f.DeclaredRestWaiting = st.DeclaredRestWaitSince.has_value() && !f.Ended &&
                          (st.Phase == "Starting" || st.Phase == "WaitingForInput" ||
                           st.Phase == "Running");
  return f;
}

bool DeclaresNoTurns(const nlohmann::json& spec) { return DeclaredFalse(spec, "takesTurns"); }

}  // namespace qm::sessionverb
