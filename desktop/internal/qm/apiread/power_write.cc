/*
 * Starts, stops or restarts a workstation by editing its spec and writing the change to the origin
 * that holds it. The verb picks a set of rules, and each attempt applies them to a copy of the
 * object just read, then sends the difference. A conflict leads to a wait, a fresh read and
 * another attempt, up to the limit of the power policy. The answer to a successful write is
 * compared with the object before it, and that comparison decides which lines the user reads.
 */
#include "desktop/internal/qm/apiread/power_write.h"

#include <utility>

#include "base/gotext/quote.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "internal/backoff/backoff.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/targeted.h"
#include "internal/mergepatch/mergepatch.h"
#include "internal/workstation/powerreport/applied_change.h"
#include "internal/workstation/powerreport/policy.h"
#include "internal/workstation/powerreport/reading.h"
#include "pkg/api/domain.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
namespace pr = powerreport;

}  // namespace

// Returns nothing for an unknown verb, so that Power can stop before any request.
std::optional<powerVerbRules> powerVerb(std::string_view verb, std::string nonce, Now now) {
  if (verb == "start") {
    // The clock is called when the intent is applied, not here, so a retry records the time of its
    // own attempt.
    return powerVerbRules{
        .mutate = pr::StartSpec,
        .intent = [now = std::move(now)](
                      const api::Object* before,
                      nlohmann::json& spec) { pr::StartIntent(before, spec, now()); },
        .moved = pr::StaticMoved("is starting"),
    };
  }
  if (verb == "stop") {
    return powerVerbRules{
        .mutate = pr::StopSpec, .intent = pr::StopIntent, .moved = pr::StopMovedLine};
  }
  if (verb == "restart") {
    // The nonce is bound once, so retries of one restart all carry the same value.
    return powerVerbRules{.mutate = pr::RestartSpec(std::move(nonce)),
                          .intent = pr::StartStopRequest,
                          .moved = pr::StaticMoved("is restarting")};
  }
  return std::nullopt;
}

// Sends only the changed part of the spec when it can, else the whole object. before must be the
// object as read and obj the edited copy, with the resource version of that same read.
base::Expected<answer> sendPowerSpec(const base::Context& ctx, const Exchange& send,
                                     const OriginWrite& write, std::string_view origin,
                                     const api::Object& before, const api::Object& obj) {
  const std::string& gv = api::WorkstationsGroupVersion();
  const std::string& ns = obj.Metadata.Namespace;
  const std::string& name = obj.Metadata.Name;
  mergepatch::DiffResult diff = mergepatch::Diff(before.Spec, obj.Spec);
  std::string body;
  localapi::Request req;
  // Without a resource version the patch could not detect a concurrent change, and without a
  // usable diff there is no patch, so either case falls back to a full update.
  if (diff.ok && !obj.Metadata.ResourceVersion.empty()) {
    // The resource version makes the daemon refuse the patch with a conflict
    // when the object changed after the read the patch was computed from.
    api::Object patch{.APIVersion = obj.APIVersion,
                      .Kind = obj.Kind,
                      .Metadata = {.Name = name,
                                   .Namespace = ns,
                                   .ResourceVersion = obj.Metadata.ResourceVersion},
                      .Spec = std::move(diff.patch),
                      .Status = {}};
    body = base::EncodeJSON(patch);
    req = localapi::SpecMergeAt(origin, gv, "workstations", ns, name);
  } else {
    body = base::EncodeJSON(obj);
    req = localapi::UpdateAt(origin, gv, "workstations", ns, name);
  }
  return sendOriginWrite(ctx, send, write, req, body);
}

Doc composed(const pr::Target& target) {
  pr::Lines lines = pr::Compose(target);
  Doc doc;
  // The newline is added only to real text, so that empty output stays empty.
  if (!lines.Stdout.empty()) doc.Stdout = lines.Stdout + "\n";
  for (const std::string& line : lines.Stderr) doc.Stderr += line + "\n";
  doc.ExitCode = lines.Failed ? 1 : 0;
  return doc;
}

base::Expected<Doc> Power(const base::Context& parent, const std::string& socket,
                          std::chrono::nanoseconds timeout, std::string_view verb,
                          std::string_view nonce, std::string_view ns, std::string_view name,
                          Now now) {
  std::optional<powerVerbRules> rules = powerVerb(verb, std::string(nonce), std::move(now));
  if (!rules) {
    return base::Fail(
        joinedTo(ErrNotSent, base::Error(base::Quote(verb) + " is not a workstation power verb")));
  }
  auto [ctx, release] = base::WithTimeout(parent, timeout);
  base::Defer released(release);

  pr::Target target{.Kind = "workstation",
                    .Verb = std::string(verb),
                    .Namespace = std::string(ns),
                    .Name = std::string(name)};
  const Exchange send = socketExchange(socket);
  // Read before the object, whose origin is still unknown at this point; the matching connection
  // is picked from it afterwards.
  const std::optional<devicestatus::Status> status = ReadDeviceStatus(ctx, send, 5s);

  const localapi::Request read = localapi::Workstation(ns, name);
  const std::string label = "workstation " + std::string(verb) + " " + std::string(name);
  // The empty origin is not "self", so a missing workstation or a failed read gives the control
  // plane refusal instead of ErrNotSent.
  base::Expected<beforeWrite> first = readBeforeWrite(ctx, socket, read, label, "");
  if (!first) return base::Fail(first.error());
  if (!first->obj) return std::move(first->doc);
  api::Object obj = std::move(*first->obj);

  const std::string origin = originOf(obj);
  const OriginWrite write = OriginWriteFor(status, origin);
  const pr::Reading reading = pr::ForVerb(verb);
  // Ends the call as a Doc with the message as its error, for failures after a write has reached
  // an answer.
  auto failWith = [&](std::string message) {
    target.Err = base::Error(std::move(message));
    return composed(target);
  };
  std::optional<answer> last;
  backoff::Backoff wait = backoff::New(pr::Policy);

  for (int attempt = 1;; ++attempt) {
    // The rules edit the spec as an object, so a workstation without a spec gets an empty one
    // first. This comes before the copy, so both sides of the diff start equal.
    if (obj.Spec.is_null()) obj.Spec = nlohmann::json::object();
    // The deep copy keeps the edits below out of before, which is the base of the patch and later
    // of the comparison with the written object.
    api::Object before = api::DeepCopy(obj);
    rules->mutate(obj.Spec);
    // Runs after mutate and gets the untouched copy too, so it can compare the old state with the
    // edited spec.
    rules->intent(&before, obj.Spec);

    base::Expected<answer> a = sendPowerSpec(ctx, send, write, origin, before, obj);
    if (!a) {
      // No earlier write exists, so the error goes out unchanged and the caller can act on
      // ErrNotSent or ErrAnswerLost. Later attempts are reached only through a conflict, so last
      // is set whenever it is used below.
      if (attempt == 1) return base::Fail(a.error());
      // An earlier send reached the daemon, so its conflict is what the user
      // should read, not that this one went nowhere.
      if (base::Is(a.error(), ErrNotSent)) return failWith(last->message());
      // A lost answer still leaves as an error after a conflict, because this latest write may
      // have been made.
      return base::Fail(a.error());
    }
    last = *a;

    // With a limit of 6, conflicts on attempts 1 to 5 are retried and the sixth falls through to
    // the failure below.
    if (conflict(*a) && attempt < pr::Attempts) {
      // The wait ends early when the context is done; the user then reads the conflict, not the
      // timeout.
      if (!wait.Sleep(ctx)) return failWith(last->message());
      base::Expected<objectRead> fresh = readObject(ctx, socket, read);
      if (!fresh) return failWith(last->message());
      if (!fresh->obj) return failWith(fresh->a.message());
      // The write is tied to the first origin and its connection, so an object that now lives
      // elsewhere must not be sent through it.
      if (originOf(*fresh->obj) != origin) return failWith(last->message());
      // The next attempt edits the fresh object, so the rules are never applied twice to the same
      // spec.
      obj = std::move(*fresh->obj);
      continue;
    }
    if (!a->ok()) {
      std::string message = a->message();
      // Only a conflict that used up the attempts gets the suffix; another refusal, such as a 409
      // with the reason "AlreadyExists", keeps its plain message.
      if (conflict(*a)) {
        message += " (retries exhausted after " + std::to_string(attempt) + " attempts)";
      }
      return failWith(std::move(message));
    }

    api::Object written;
    if (base::Expected<> decoded = api::DecodeObject(a->body, &written); !decoded) {
      // The daemon accepted the write, so this is a Doc and not an error that could lead a caller
      // to send the change again.
      return undecodable("workstation " + std::string(verb), decoded.error());
    }
    target.Refusal = pr::HeldOn(reading, &written);
    // Compares the object before the edit with the one the daemon returned, so a write that
    // changed nothing is not reported as a move.
    target.Moved = pr::AppliedChange(&before, &written, {}, {});
    if (target.Moved) {
      target.MovedLine = rules->moved(&written);
    } else {
      // Nothing moved, so the lines say that the workstation is already in the wanted state, or
      // what keeps it from getting there.
      target.Already = reading.Already;
      target.Stuck = pr::StuckOn(reading, &written);
    }
    return composed(target);
  }
}

}  // namespace qm::apiread
