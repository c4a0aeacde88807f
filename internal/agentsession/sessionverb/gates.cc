// The four gates and the refusals built from the derived facts.
#include <string>

#include "internal/agentsession/sessionverb/facts.h"
#include "internal/agentsession/sessionverb/sessionverb.h"

namespace qm::sessionverb {
namespace {

// Begins with a comma because it is appended to the text from Bound.
constexpr std::string_view kNoWayBack =
    ", so nothing here brings its agent back. Start a new session to carry the work on";
constexpr std::string_view kNoTurns =
    "this session declared spec.takesTurns: false, so nobody is on the other end of it: its "
    "agent produced its output and was never going to be asked for a turn, and resuming does "
    "not undo that declaration. A session no input may be sent to at any phase is not one a "
    "resume brings back. Start a session that takes turns to carry the work on";
constexpr std::string_view kNoTurnsRestart =
    "this session declared spec.takesTurns: false, so nobody is on the other end of it: its "
    "agent produced its output and was never going to be asked for a turn, and a restart does "
    "not undo that declaration. Start a session that takes turns to carry the work on";
constexpr std::string_view kGoneForGood =
    "this session's workstation or pool membership is gone for good, so its agent is not "
    "coming back and resuming it cannot start a new run. Start a new session on another "
    "workstation to carry the work on";
constexpr std::string_view kNeither = "neither stop nor done was requested for it";
constexpr std::string_view kGoneForGoodRestart =
    "this session's workstation or pool membership is gone for good, so its agent is not "
    "coming back and a restart has nothing to replace. Start a new session on another "
    "workstation to carry the work on";
constexpr std::string_view kResumePending =
    "a resume was requested, and this session's workstation has not reported a resumed run";
constexpr std::string_view kRestWaiting =
    "A stop or done was requested, and this session is waiting for its workstation to stop "
    "the agent";
constexpr std::string_view kRestartPending =
    "a restart is in progress. Wait for it to finish (start the workstation if it is "
    "stopped), or stop the session and then mark it done";
constexpr std::string_view kEndedRestart =
    ", and a restart does not undo what ended it. While its resume window is open, bring it "
    "back with `qm agentsession resume`; after that, start a new session to carry the work on";
constexpr std::string_view kNoConversation =
    "this session has no agent conversation captured yet, so a restart has no conversation to "
    "re-enter: stopping its agent would leave nothing to start again, and a restart never runs "
    "its prompt a second time. Wait for the agent's first reply, or start a new session";

// Callers reach this only for an ended session: they check Ended, or WindowClosed, which requires
// it.
std::string Bound(const Facts& f) { return EndedOnBound(f.St.EndedBy, f.St.Phase); }

// Gives the first reason that applies; an empty string means marking done is allowed. A pending
// restart is a reason here but not in StopWhy, which is why kRestartPending can advise stopping
// first and marking done afterwards.
std::string MarkDoneWhy(const Facts& f, const std::string& stuck) {
  if (f.Done && !stuck.empty()) return "it is already marked done, " + stuck;
  if (f.Done) return "it is already marked done";
  if (!stuck.empty()) return stuck;
  if (f.FinishedWithoutTurns) return std::string(kNoTurns);
  return RestartPendingOf(f);
}

// Unlike MarkDoneWhy it ends without asking about a pending restart, so a stop can interrupt one.
std::string StopWhy(const Facts& f, const std::string& stuck) {
  if (f.Stopped && !stuck.empty()) return "a stop was already requested for it, " + stuck;
  if (f.Stopped) return "a stop was already requested for it";
  if (!stuck.empty()) return stuck;
  if (f.FinishedWithoutTurns) return std::string(kNoTurns);
  return "";
}

// The order of the checks decides the answer, with the narrower cases ahead of the wider ones. An
// empty string means a resume is allowed.
std::string ResumeWhy(const Facts& f) {
  if (f.Resumable) return "";
  // Must come before the OneCleared check, which is also true whenever NeitherRequested is and
  // would hide this wording.
  if (f.WindowClosed && f.NeitherRequested) {
    return std::string(kNeither) + ", " + Bound(f) + std::string(kNoWayBack);
  }
  if (f.WindowClosed && f.OneCleared) return Bound(f) + std::string(kNoWayBack);
  if (f.WindowClosed && f.NoTurns && !f.RestedForGood) return Bound(f) + std::string(kNoWayBack);
  // Sessions gone for good pass by this line, because changing the window would not help them; the
  // next checks give their reason.
  if (f.WindowClosed && !f.RestedForGood) return ResumeWindowRefusal(f);
  if (f.RestedForGood && f.NeitherRequested) return std::string(kNeither) + ", " + std::string(kGoneForGood);
  if (f.RestedForGood) return std::string(kGoneForGood);
  if (f.NoTurns && f.NeitherRequested) return std::string(kNeither);
  if (f.NoTurns) return std::string(kNoTurns);
  // PowerGatesAt derives without a carried window, so an ended session has been answered by now.
  // What remains is a stop or done request on a session that has not ended, and a resume can take
  // that back.
  if (f.Stopped || f.Done) return "";
  // At rest by declaration although neither stop nor done is set in the spec any more: the resume
  // was asked for and the run has not followed yet.
  if (f.DeclaredRestPending) return std::string(kResumePending);
  return std::string(kNeither);
}

}  // namespace

std::string StuckSentence(const Facts& f) {
  if (!f.Ended) return "";
  // The same ended session gets the resume hint while Resumable holds and the no-way-back text
  // afterwards.
  return Bound(f) + (f.Resumable ? ResumeInWindowSuffix(f.Name) : std::string(kNoWayBack));
}

// Ended comes first because its text names what ended the session. A missing conversation is
// checked last, since waiting for a first reply is useful advice only when nothing permanent
// stands in the way.
std::string RestartRefusalOf(const Facts& f) {
  if (f.Ended) return Bound(f) + std::string(kEndedRestart);
  if (f.RestedForGood) return std::string(kGoneForGoodRestart);
  if (f.DeclaresNoTurns && f.Unmovable) return std::string(kNoTurnsRestart);
  if (f.Conversation.empty()) return std::string(kNoConversation);
  return "";
}

std::string RestartPendingOf(const Facts& f) {
  // A restart is pending while the spec's nonce is set and differs from the status's: spec n2 with
  // status n1 is pending, and once the status says n2 it is finished. A stop or done request
  // overrides it.
  if (f.RestartNonce.empty() || f.Stopped || f.Done || f.RestartNonce == f.St.RestartNonce) {
    return "";
  }
  // A restart that would be refused will not happen, so it must not block marking the session
  // done.
  if (!RestartRefusalOf(f).empty()) return "";
  return std::string(kRestartPending);
}

Verdict PowerGatesAt(const api::Object& session, base::NanoTime now) {
  // All four gates use one set of facts taken at one time, so a window closing meanwhile cannot
  // make them disagree.
  Facts f = Derive(session, now);
  std::string stuck = StuckSentence(f);
  Verdict v;
  v.MarkDoneWhy = MarkDoneWhy(f, stuck);
  v.StopWhy = StopWhy(f, stuck);
  v.ResumeWhy = ResumeWhy(f);
  v.RestartWhy = RestartRefusalOf(f);
  // Each flag is derived from its text, so a refusal always comes with a reason and a permission
  // never does.
  v.CanMarkDone = v.MarkDoneWhy.empty();
  v.CanStop = v.StopWhy.empty();
  v.CanResume = v.ResumeWhy.empty();
  v.CanRestart = v.RestartWhy.empty();
  return v;
}

std::string RestartRefusal(const api::Object& session) {
  return RestartRefusalOf(Derive(session, CurrentTime()));
}

std::string RestartPending(const api::Object& session) {
  return RestartPendingOf(Derive(session, CurrentTime()));
}

std::string RestAlreadyFor(const api::Object& session) {
  return Derive(session, CurrentTime()).DeclaredRestWaiting ? std::string(kRestWaiting) : "";
}

std::string ResumeAlreadyFor(const api::Object& session) {
  return Derive(session, CurrentTime()).DeclaredRestPending ? std::string(kResumePending) : "";
}

std::string StuckReason(const api::Object& session) {
  // Depends on the clock: without any change to the session the answer can switch once its resume
  // window closes.
  return StuckSentence(Derive(session, CurrentTime()));
}

bool ResumeWritesRestartNonceWith(const api::Object& session, base::NanoTime now,
                                  std::string_view carried) {
  Facts f = Derive(session, now, carried);
  // RestartRefusalOf refuses every ended session, so this covers requests being taken back on a
  // session that has not ended. A carried window has no influence here.
  if ((f.Stopped || f.Done) && RestartRefusalOf(f).empty()) return true;
  // Resumable implies that the session ended, and carried can make it true. Without a captured
  // conversation there is nothing to re-enter, so no nonce is written.
  return f.Resumable && !f.Conversation.empty();
}

bool ResumeWritesRestartNonceAt(const api::Object& session, base::NanoTime now) {
  return ResumeWritesRestartNonceWith(session, now, "");
}

bool ResumeWritesRestartNonce(const api::Object& session) {
  return ResumeWritesRestartNonceAt(session, CurrentTime());
}

}  // namespace qm::sessionverb
