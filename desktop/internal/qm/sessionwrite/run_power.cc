/*
 * Applies a verb to a session as a read, modify and conditional write cycle. The verb's hooks in
 * Power may refuse the session or edit a copy of its spec, and the difference is sent as a merge
 * patch guarded by the resource version that was read. On a conflict the whole computation is
 * repeated on a freshly read object, so the patch never rests on stale data. Outcomes past the
 * first read are mostly gathered in one report target, which apiread::composed turns into the Doc.
 */
#include "desktop/internal/qm/sessionwrite/run_power.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/gotext/quote.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "desktop/internal/qm/apiread/power_write.h"
#include "desktop/internal/qm/apiread/route_read.h"
#include "desktop/internal/qm/sessionwrite/session_read.h"
#include "internal/agentsession/sessionverb/sessionverb.h"
#include "internal/backoff/backoff.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/targeted.h"
#include "internal/mergepatch/mergepatch.h"
#include "internal/workstation/powerreport/applied_change.h"
#include "internal/workstation/powerreport/compose.h"
#include "internal/workstation/powerreport/policy.h"
#include "pkg/api/domain.h"

namespace qm::sessionwrite {
namespace {

using namespace std::chrono_literals;
namespace pr = powerreport;

apiread::Doc Refused(std::string_view label, std::string_view sentence) {
  return apiread::refusedBeforeSending(label, std::string(sentence));
}

// Returns the system clock's time since its epoch in nanoseconds as decimal text, so calls made at
// different clock readings get different values.
std::string Nonce() {
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

}  // namespace

base::Expected<apiread::Doc> RunPower(const base::Context& ctx, const apiread::Exchange& send,
                                      const Power& p, std::string_view ns, std::string_view name,
                                      std::string_view uid) {
  // Used for refusals that bypass the report target; they read "agentsession stop: ..." without
  // the namespace and name that composed reports include.
  const std::string label = "agentsession " + p.Verb;
  if (auto step = apiread::pathStepRefusal({{"namespace", ns}, {"session", name}})) {
    return Refused(label, *step);
  }
  const std::optional<devicestatus::Status> status = apiread::ReadDeviceStatus(ctx, send, 5s);
  base::Expected<sessionRead> first = readSession(ctx, send, ns, name, label, false);
  if (!first) return base::Fail(first.error());
  if (!first->obj) return std::move(first->refusal);
  api::Object obj = std::move(*first->obj);

  const std::string origin = apiread::originOf(obj);
  const apiread::OriginWrite write = apiread::OriginWriteFor(status, origin);
  // Taken once, outside the loop, so that a retry hands Prepare the same value as the attempt that
  // met the conflict.
  const std::string nonce = Nonce();
  pr::Target target{.Kind = "agentsession",
                    .Verb = p.Verb,
                    .Namespace = std::string(ns),
                    .Name = std::string(name)};
  // Captures target by reference, so the message joins whatever the report already holds about the
  // session.
  auto failWith = [&](std::string message) {
    target.Err = base::Error(std::move(message));
    return apiread::composed(target);
  };
  std::optional<backoff::Backoff> wait;

  for (int attempt = 1;; ++attempt) {
    if (obj.Metadata.UID != uid) {
      target.Refusal = sessionverb::ReplacedRefusal(p.Verb);
      return apiread::composed(target);
    }
    // The hook is optional and is asked again about each re-read session, because its state may
    // have changed during the backoff. An empty string means go ahead.
    if (p.Refuses) {
      if (std::string why = p.Refuses(obj); !why.empty()) return failWith(std::move(why));
    }
    // A spec that is missing or null becomes an empty object, giving the hooks and the diff an
    // object to work on.
    if (!obj.Spec.is_object()) obj.Spec = nlohmann::json::object();
    // Kept unmodified as the baseline for two comparisons: the patch is the difference between it
    // and the edited copy, and the daemon's answer is later compared with it. For an empty spec,
    // stopping yields the patch {"stopped": true}.
    const api::Object before = api::DeepCopy(obj);
    nlohmann::json spec = before.Spec;
    p.Mutate(spec);
    if (p.Prepare) p.Prepare(before, spec, nonce);
    mergepatch::DiffResult diff = mergepatch::Diff(before.Spec, spec);
    if (!diff.ok) return failWith("the change cannot be sent as a merge patch");
    // The resource version makes the daemon answer a conflict when the
    // session changed after the read the patch was computed from.
    api::Object patch{.APIVersion = api::WorkstationsGroupVersion(),
                      .Kind = "AgentSession",
                      .Metadata = {.Name = std::string(name),
                                   .Namespace = std::string(ns),
                                   .ResourceVersion = before.Metadata.ResourceVersion},
                      .Spec = std::move(diff.patch),
                      .Status = {}};
    const localapi::Request req =
        localapi::SpecMergeAt(origin, api::WorkstationsGroupVersion(), "agentsessions", ns, name);
    base::Expected<apiread::answer> a =
        apiread::sendOriginWrite(ctx, send, write, req, base::EncodeJSON(patch));
    if (!a) {
      // After a conflict the daemon was reached, so a request that went
      // nowhere now must not send the caller to the tool.
      if (attempt > 1 && base::Is(a.error(), apiread::ErrNotSent)) {
        return failWith(errStoppedAnswering.Text());
      }
      return base::Fail(a.error());
    }
    if (a->ok()) {
      base::Expected<api::Object> written = decodeSession(a->body);
      if (!written) return failWith(written.error().Text());
      // An unchanged spec does not end the call early; the patch is still sent, and comparing the
      // answer with the earlier object decides between the moved and already lines. Marking a done
      // session done therefore reports "unchanged".
      if (pr::AppliedChange(&before, &*written, {}, {})) {
        target.Moved = true;
        target.MovedLine = p.Moved;
      } else {
        target.Already = p.Already;
        // The verb's fixed text is the default; a non-empty answer from this hook, computed from
        // the session as returned, replaces it.
        if (p.AlreadyFor) {
          if (std::string instead = p.AlreadyFor(*written); !instead.empty())
            target.Already = instead;
        }
        target.Stuck = sessionverb::StuckReason(*written);
      }
      return apiread::composed(target);
    }
    if (!apiread::conflict(*a)) return failWith(a->message());
    // Counts sends, not retries: with the limit of 6 that the tests expect, the sixth conflict
    // ends here without sleeping or reading again.
    if (attempt >= pr::Attempts) {
      return failWith(a->message() + " (retries exhausted after " + std::to_string(attempt) +
                      " attempts)");
    }
    afterConflict next = retryAfterConflict(ctx, send, wait, ns, name, label, origin, a->message());
    if (next.failure) return failWith(std::move(*next.failure));
    // Returned as readSession built it, since the refusal already carries the label and does not
    // go through the target.
    if (!next.obj) return std::move(next.refusal);
    obj = std::move(*next.obj);
  }
}

}  // namespace qm::sessionwrite
