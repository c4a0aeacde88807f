/*
 * Deletes one session by reading it, then sending a conditional delete tied to the resource
 * version just read. A conflict leads through retryAfterConflict to a fresh read and another
 * attempt with the newer version, until the delete is accepted, refused or out of attempts. The
 * UID check runs on each object read before anything is sent for it. Origin and connection are
 * settled once from the first read, so later attempts depend on the session staying at that
 * origin.
 */
#include "desktop/internal/qm/sessionwrite/run_delete.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/json/record.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "desktop/internal/qm/apiread/route_read.h"
#include "desktop/internal/qm/sessionwrite/run_power.h"
#include "desktop/internal/qm/sessionwrite/session_read.h"
#include "internal/agentsession/sessionverb/sessionverb.h"
#include "internal/backoff/backoff.h"
#include "internal/cli/localapi/targeted.h"
#include "internal/workstation/powerreport/delete_lines.h"
#include "internal/workstation/powerreport/policy.h"
#include "pkg/api/domain.h"

namespace qm::sessionwrite {
namespace {

using namespace std::chrono_literals;
namespace pr = powerreport;

constexpr std::string_view kLabel = "delete";

apiread::Doc Refused(std::string_view sentence) {
  return apiread::refusedBeforeSending(kLabel, std::string(sentence));
}

}  // namespace

base::Expected<apiread::Doc> RunDelete(const base::Context& ctx, const apiread::Exchange& send,
                                       std::string_view ns, std::string_view name,
                                       std::string_view uid) {
  // Runs before the status read, so a name such as "." is refused with nothing sent.
  if (auto step = apiread::pathStepRefusal({{"namespace", ns}, {"session", name}})) {
    return Refused(*step);
  }
  const std::optional<devicestatus::Status> status = apiread::ReadDeviceStatus(ctx, send, 5s);
  base::Expected<sessionRead> first = readSession(ctx, send, ns, name, kLabel, false);
  if (!first) return base::Fail(first.error());
  if (!first->obj) return std::move(first->refusal);
  api::Object obj = std::move(*first->obj);

  const std::string origin = apiread::originOf(obj);
  const apiread::OriginWrite write = apiread::OriginWriteFor(status, origin);
  const std::string& gv = api::WorkstationsGroupVersion();
  // Empty until the first conflict; retryAfterConflict fills it, and keeping it outside the loop
  // carries the backoff state from one attempt to the next.
  std::optional<backoff::Backoff> wait;

  for (int attempt = 1;; ++attempt) {
    // Checked again after each re-read: a new session of the same name brings its own current
    // resource version, so the guard below would not stop its deletion.
    if (obj.Metadata.UID != uid) {
      return apiread::refusedBeforeSending("delete agentsession/" + std::string(name),
                                           sessionverb::ReplacedRefusal("delete"));
    }
    // The resource version makes the daemon refuse the delete when the
    // session changed after it was read.
    const api::Object guard{.APIVersion = gv,
                            .Kind = "AgentSession",
                            .Metadata = {.Name = std::string(name),
                                         .Namespace = std::string(ns),
                                         .ResourceVersion = obj.Metadata.ResourceVersion},
                            .Spec = {},
                            .Status = {}};
    base::Expected<apiread::answer> a = apiread::sendOriginWrite(
        ctx, send, write, localapi::ConditionalDeleteAt(origin, gv, "agentsessions", ns, name),
        base::EncodeJSON(guard));
    if (!a) {
      // A conflict has already proved the daemon was reached, so ErrNotSent must not escape now;
      // callers take that error as leave to run the tool instead. On the first attempt it does
      // pass through.
      if (attempt > 1 && base::Is(a.error(), apiread::ErrNotSent)) {
        return Refused(errStoppedAnswering.Text());
      }
      return base::Fail(a.error());
    }
    if (a->ok()) {
      base::Expected<bool> pending = apiread::deletePending(*a);
      if (!pending) return Refused(pending.error().Text());
      return apiread::Doc{.Stdout = pr::DeleteOutcomeLine("agentsession", name, *pending) + "\n"};
    }
    if (!apiread::conflict(*a)) return Refused(a->message());
    // Tested before the backoff, so the last conflict costs neither a sleep nor another read.
    if (attempt >= pr::Attempts) {
      return Refused(a->message() + " (retries exhausted after " + std::to_string(attempt) +
                     " attempts)");
    }
    afterConflict next =
        retryAfterConflict(ctx, send, wait, ns, name, kLabel, origin, a->message());
    if (next.failure) return Refused(*next.failure);
    if (!next.obj) return std::move(next.refusal);
    obj = std::move(*next.obj);
  }
}

}  // namespace qm::sessionwrite
