// Removing sign-in terminals: one removal and its retries, the retirement
// of an attempt into a background task, the plain and the confirmed close,
// and the removal of this computer's earlier sign-in terminals before a new
// one is made.
//
// A removal reads the session first and deletes it only on the version it
// just read, so a session that another sign-in or another computer now
// holds under the same name is never deleted.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "internal/cli/localapi/targeted.h"
#include "internal/termtree/stamp.h"
#include "pkg/api/domain.h"
#include "pkg/api/list.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;

// Counts read-and-delete rounds within one call of remove; only a version conflict leads to
// another round.
constexpr int kRemovePasses = 4;
// Bounds one whole call of remove from reconcile, with all its rounds, not a single request.
constexpr auto kPassTimeout = 5s;
// Longest time from the start of one look to the next while a delete waits to be confirmed.
constexpr auto kConfirmEvery = 1s;
constexpr auto kCloseTimeout = 10s;
constexpr auto kFinishTimeout = 30s;
constexpr auto kShutdownGrace = 3s;

// False for an error and for an answer marked NotSent, whose Status may be filled in although the
// request never went out.
bool answered(const base::Expected<apiread::Answer>& a, int status) {
  return a && !a->NotSent && a->Status == status;
}

bool connectionChanged(const base::Expected<apiread::Answer>& a) {
  return answered(a, 412) && a->Reason() == "OriginConnectionChanged";
}

// A delete that may have happened without our seeing it.
bool mayHaveDeleted(const base::Expected<apiread::Answer>& a) {
  // Only a lost answer leaves the outcome open; other errors count as no delete. The same holds
  // below for a 408 or a 5xx, except the refusal named there.
  if (!a) return a.error().Is(apiread::ErrAnswerLost);
  if (a->NotSent) return false;
  return a->Status == 408 || (a->Status >= 500 && a->Reason() != "OriginSignInRefused");
}

}  // namespace

// Success means the session is gone or the name is no longer ours; without confirm, an accepted
// delete is enough. With confirm, an accepted delete still gives errSignInPending, and the caller
// must call again until a read shows the session gone. observeOnly does the read but never the
// delete. The call may fill in uid, so the attempt changes even when it fails.
base::Expected<> agentSignInAttempt::remove(const base::Context& ctx,
                                            const apiread::Exchange& send, bool confirm,
                                            bool observeOnly, const signInTiming& timing) {
  const std::string gv = api::WorkstationsGroupVersion();
  for (int pass = 0; pass < kRemovePasses; ++pass) {
    // Taken before the read is sent, because a 404 speaks only for the time of the read. With
    // createUntil at 10 s, a read begun at 9 s and answered at 11 s still counts as too early and
    // gives errSignInPending.
    const auto noted = timing.now();
    const localapi::Request readReq =
        localapi::ReadAt(origin, gv, "terminalsessions", key.Namespace, key.Name);
    const base::Expected<apiread::Answer> got = write.Send(ctx, send, readReq, "");
    if (connectionChanged(got)) return base::Fail(errSignInConnectionChanged);
    if (answered(got, 404)) {
      // Not found before createUntil: a creation whose outcome is unknown
      // may still bring the session about.
      if (!uid.empty() || noted >= createUntil) return {};
      return base::Fail(errSignInPending);
    }
    // Without both a UID and a version there is nothing to identify the session by or to condition
    // the delete on, so such an answer counts as a failed read.
    api::Object obj;
    if (!got || got->NotSent || !got->OK() || !api::DecodeObject(got->Body, &obj) ||
        obj.Metadata.UID.empty() || obj.Metadata.ResourceVersion.empty()) {
      agent.logStep("read the sign-in terminal", readReq, got);
      return base::Fail(errSignInCloseRead);
    }
    if (!uid.empty()) {
      // Another session now holds the name; ours is gone.
      if (obj.Metadata.UID != uid) return {};
    } else {
      // The uid is unknown when the creation's answer was never seen. The marker annotation then
      // decides whether the session is ours, and once it matches, the uid is kept so that later
      // passes compare by uid.
      auto mark = obj.Metadata.Annotations.find(agent.marker);
      if (mark == obj.Metadata.Annotations.end() || mark->second != marker) return {};
      uid = obj.Metadata.UID;
    }
    if (obj.Metadata.DeletionTimestamp.has_value()) {
      if (confirm) return base::Fail(errSignInPending);
      return {};
    }
    // Still there and not being deleted. This is errSignInClose and not errSignInPending, which
    // makes reconcile leave the observing state and delete again on its next pass.
    if (observeOnly) return base::Fail(errSignInClose);

    // The version just read is the condition: a change between the read and the delete gives a
    // conflict instead of deleting something that was not checked.
    const std::string body =
        nlohmann::json{{"metadata", {{"resourceVersion", obj.Metadata.ResourceVersion}}}}.dump();
    const localapi::Request delReq =
        localapi::ConditionalDeleteAt(origin, gv, "terminalsessions", key.Namespace, key.Name);
    const base::Expected<apiread::Answer> del = write.Send(ctx, send, delReq, body);
    if (connectionChanged(del)) return base::Fail(errSignInConnectionChanged);
    if (del && !del->NotSent && del->OK()) {
      if (confirm) return base::Fail(errSignInPending);
      return {};
    }
    if (answered(del, 404)) return {};
    // The session changed after the read, so it is read and judged afresh; it may now be deleted
    // already or belong to someone else. A fourth conflict ends the loop.
    if (answered(del, 409) && del->Reason() == "Conflict") continue;
    agent.logStep("close the sign-in terminal", delReq, del);
    // The delete may have worked, so the next pass should look before it sends another one.
    if (confirm && mayHaveDeleted(del)) return base::Fail(errSignInPending);
    return base::Fail(errSignInClose);
  }
  agent.logf(fmt::format(
      "couldn't close the sign-in terminal: the conditional delete of {} kept answering a version "
      "conflict",
      key.Name));
  return base::Fail(errSignInClose);
}

// Repeats remove until it succeeds, the connection changes or ctx ends; a ctx that has already
// ended gives errSignInClose without a single pass. With confirm it moves between two states:
// deleting, and only observing after a delete that was or may have been accepted.
base::Expected<> agentSignInAttempt::reconcile(const base::Context& ctx,
                                               const apiread::Exchange& send, bool confirm,
                                               const signInTiming& timing) {
  backoff::Backoff delays = timing.backoff();
  bool confirmationPending = false;
  while (!ctx.Done()) {
    const auto noted = timing.now();
    auto [pass, cancel] = base::WithTimeout(ctx, kPassTimeout);
    base::Expected<> r = remove(pass, send, confirm, confirmationPending, timing);
    cancel();
    if (r) return {};
    if (r.error().Is(errSignInConnectionChanged)) return r;
    // Drawn on each failed pass, even if a shorter wait replaces it below, so the backoff keeps
    // advancing.
    std::chrono::nanoseconds delay = delays.Next();
    if (confirm) {
      if (r.error().Is(errSignInPending)) {
        confirmationPending = true;
      } else if (!(confirmationPending && r.error().Is(errSignInCloseRead))) {
        confirmationPending = false;
      }
    }
    if (confirmationPending) {
      // Counted from the start of the pass: after a pass of 300 ms, 700 ms are left, and a backoff
      // delay of 400 ms still wins. A pass longer than 1 s gives a negative rest, which is clamped
      // to no wait.
      const std::chrono::nanoseconds left = noted + kConfirmEvery - timing.now();
      delay = std::clamp(left, std::chrono::nanoseconds(0), delay);
    }
    ctx.Wait(delay);
  }
  return base::Fail(errSignInClose);
}

signInTiming App::signInTimingNow() {
  // Works on a copy, so the defaults fill only the hooks that were not set and signInTiming_
  // itself stays as it is.
  signInTiming t = signInTiming_;
  if (!t.now) t.now = [this] { return now(); };
  if (!t.backoff) t.backoff = [] { return backoff::New({.Base = 100ms, .Max = 15s}); };
  return t;
}

apiread::Exchange App::agentSignInExchange(apiread::Exchange send) {
  return guardedSignInExchange(std::move(send), [this] { return writeGate(); });
}

// The caller holds agentSignInMu_ and, on success, may drop the attempt at once, since the task
// works on its own copy. Success can mean only that the removal was handed to a task, not that the
// session is gone.
base::Expected<> App::retireAgentSignIn(const base::Context& ctx, agentSignInAttempt& attempt,
                                        const apiread::Exchange& send) {
  // Stops a confirmed close that is still running on this attempt, so that it does not compete
  // with the removal started here.
  if (attempt.finish && attempt.finish->cancel) attempt.finish->cancel();
  const agentSignInCleanupKey key{attempt.write, attempt.key, attempt.uid};
  agentSignInAttempt copy = attempt;
  copy.finish = nullptr;
  const signInTiming timing = signInTimingNow();
  const bool started = spawn([this, copy, key, send, timing]() mutable {
    base::Expected<> r = copy.reconcile(ctx_, send, false, timing);
    // ctx_ has ended, so another try under it would stop before its first pass; the grace period
    // therefore hangs on a background context.
    if (!r && ctx_.Done()) {
      // The application is shutting down: a short last try of its own.
      auto [grace, cancel] = base::WithTimeout(base::Context::Background(), kShutdownGrace);
      r = copy.reconcile(grace, send, false, timing);
      cancel();
    }
    // An attempt without a uid was never entered in the set, as its key could not be matched
    // against a listed session.
    if (!key.uid.empty()) {
      std::lock_guard lock(agentSignInMu_);
      agentSignInCleanup_.erase(key);
    }
  });
  if (started) {
    // The task waits for agentSignInMu_, which the caller holds, before it
    // can take the key out again.
    if (!key.uid.empty()) agentSignInCleanup_.insert(key);
    return {};
  }
  // No task was started, so the removal runs here within ctx. With a known uid, one direct try
  // comes first, and a changed connection then counts as done; otherwise the retries decide the
  // result.
  if (!key.uid.empty()) {
    base::Expected<> r = copy.remove(ctx, send, false, false, timing);
    if (r || r.error().Is(errSignInConnectionChanged)) return {};
  }
  return copy.reconcile(ctx, send, false, timing);
}

base::Expected<> App::closeAgentSignIn(const std::string& name, const apiread::Exchange& send,
                                       bool confirm) {
  if (confirm) return finishAgentSignIn(name, send);
  std::lock_guard lock(agentSignInMu_);
  // An empty name stands for whatever attempt is current. No attempt, or one of another name, is
  // success with nothing to do.
  if (!agentSignIn_ || (!name.empty() && name != agentSignIn_->key.Name)) return {};
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kCloseTimeout);
  base::Expected<> r = retireAgentSignIn(ctx, *agentSignIn_, agentSignInExchange(send));
  cancel();
  // On failure the attempt stays in place, so a later close can still find it.
  if (r) {
    agentSignIn_.reset();
    spawn([this] { refreshTerminalsFirst(); });
  }
  return r;
}

base::Expected<> App::finishAgentSignIn(const std::string& name, const apiread::Exchange& send) {
  std::unique_lock lock(agentSignInMu_);
  if (!agentSignIn_ || (!name.empty() && name != agentSignIn_->key.Name)) return {};
  // A confirmed close is already running: wait for it and return its result. The lock must be
  // released first, because the running close needs it to store that result and end the wait.
  if (std::shared_ptr<agentSignInFinish> running = agentSignIn_->finish) {
    lock.unlock();
    running->done.WaitDone();
    std::lock_guard again(agentSignInMu_);
    if (running->err) return std::unexpected(*running->err);
    return {};
  }
  auto [ctx, cancel] = base::WithTimeout(ctx_, kFinishTimeout);
  // Hangs on a background context, so the timeout or cancellation of the removal does not wake the
  // waiters before the result is stored.
  auto [done, closeDone] = base::WithCancel(base::Context::Background());
  auto finish = std::make_shared<agentSignInFinish>(
      agentSignInFinish{.cancel = cancel, .done = done, .err = std::nullopt});
  agentSignIn_->finish = finish;
  agentSignInAttempt copy = *agentSignIn_;
  copy.finish = nullptr;
  // The removal can take up to 30 s. Without the lock, a plain close can get in meanwhile, cancel
  // this one and take over the attempt.
  lock.unlock();

  base::Expected<> r = copy.reconcile(ctx, agentSignInExchange(send), true, signInTimingNow());

  lock.lock();
  // Comparing the finish pointer tells whether agentSignIn_ is still the attempt this call began
  // with; it may have been dropped or replaced while the lock was free.
  const bool current = agentSignIn_ && agentSignIn_->finish == finish;
  if (current) agentSignIn_->finish = nullptr;
  const std::optional<base::Error> ended = ctx.Err();
  // Once canceled or replaced, this close reports failure even if its removal succeeded, and
  // leaves the attempt as it is. A mere timeout is no cancellation and keeps the result of
  // reconcile.
  if (!current || (ended && ended->Is(base::ErrCanceled))) {
    r = base::Fail(errSignInClose);
  } else if (!r) {
    // The copy may have learned the uid from the marker; keeping it lets the next close go by uid.
    if (!copy.uid.empty()) agentSignIn_->uid = copy.uid;
  } else {
    agentSignIn_.reset();
    spawn([this] { refreshTerminalsFirst(); });
  }
  // The result must be stored before closeDone, since waiters read it as soon as done ends.
  if (!r) finish->err = r.error();
  closeDone();
  lock.unlock();
  cancel();
  return r;
}

// Deletes this subject's earlier sessions for the same agent, marker and workstation. A list that
// can't be read in full is an error, not an empty list, and the first removal that fails ends the
// loop, leaving later items untouched.
base::Expected<> App::removePreviousAgentSignIns(const base::Context& ctx,
                                                 const apiread::Exchange& send,
                                                 const signInAgent& agent,
                                                 const agentSignInTarget& target,
                                                 const apiread::OriginWrite& write,
                                                 const std::string& marker,
                                                 const std::string& subject) {
  base::Expected<api::ObjectList> all =
      api::DrainList([&](int limit, const std::string& cont) -> base::Expected<api::ObjectList> {
        const localapi::Request req =
            localapi::TerminalSessionsAt(target.Origin, target.Namespace, limit, cont);
        const base::Expected<apiread::Answer> got = send(ctx, req, "");
        base::Expected<api::ObjectList> page;
        if (got && !got->NotSent && got->OK()) page = base::DecodeJSON<api::ObjectList>(got->Body);
        if (!got || got->NotSent || !got->OK() || !page) {
          agent.logStep("list earlier sign-in terminals", req, got);
          return base::Fail(errSignInInspect);
        }
        return page;
      });
  if (!all) return base::Fail(errSignInInspect);
  // An error for the target's own origin means its sessions may be missing from the list. Errors
  // of other origins don't matter here.
  for (const api::OriginError& e : all->Metadata.OriginErrors) {
    if (e.Origin == target.Origin) {
      agent.logf(
          "couldn't list earlier sign-in terminals: the origin reported an error for its own list");
      return base::Fail(errSignInInspect);
    }
  }
  const std::string subjectKey = std::string(api::APIGroupDomain()) + "/subject";
  const std::string wantSubject = termtree::StampedSubject(subject);
  const signInTiming timing = signInTimingNow();
  for (const api::Object& item : all->Items) {
    const api::ObjectMeta& m = item.Metadata;
    const std::string itemOrigin = m.Origin.empty() ? "self" : m.Origin;
    auto annotation = [&](const std::string& k) {
      auto it = m.Annotations.find(k);
      return it == m.Annotations.end() ? std::string() : it->second;
    };
    // contains comes first because operator[] on a const JSON object must not be given a missing
    // key.
    const nlohmann::json* ref =
        item.Spec.is_object() && item.Spec.contains("workstationRef")
            ? &item.Spec["workstationRef"]
            : nullptr;
    // The type checks guard get, which throws when the value is not a string. Name and uid must
    // both match, so a workstation made again under the same name does not count.
    const bool sameWorkstation =
        ref != nullptr && ref->is_object() && ref->contains("name") && ref->contains("uid") &&
        (*ref)["name"].is_string() && (*ref)["uid"].is_string() &&
        (*ref)["name"].get<std::string>() == target.Name &&
        (*ref)["uid"].get<std::string>() == target.UID;
    // Every condition must hold before a session is touched. Both subjects go through
    // StampedSubject, so they are compared in the same form.
    if (item.Kind != "TerminalSession" || itemOrigin != target.Origin ||
        m.Namespace != target.Namespace || m.DeletionTimestamp.has_value() || m.UID.empty() ||
        m.Name.empty() || annotation(agent.marker) != marker ||
        termtree::StampedSubject(annotation(subjectKey)) != wantSubject || !sameWorkstation) {
      continue;
    }
    const TerminalKey key{.Namespace = m.Namespace, .Name = m.Name, .Local = false};
    // Its removal already runs in a task of its own.
    if (agentSignInCleanup_.contains(agentSignInCleanupKey{write, key, m.UID})) continue;
    // The uid is set from the list, so remove compares by uid and never consults createUntil,
    // which is left unset here.
    agentSignInAttempt earlier{.agent = agent,
                               .key = key,
                               .origin = target.Origin,
                               .write = write,
                               .uid = m.UID,
                               .workstationUID = target.UID,
                               .marker = marker};
    base::Expected<> r = earlier.remove(ctx, send, false, false, timing);
    if (!r) return r;
  }
  return {};
}

}  // namespace qm::bridge
