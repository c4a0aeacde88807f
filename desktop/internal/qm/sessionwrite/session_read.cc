/*
 * Supplies the reads that the delete and power writers share. A session read ends as an object, as
 * a ready refusal Doc or, after a write, as an error. The conflict helper builds on it: it waits,
 * reads again and hands back an object for the next attempt or the reason to stop.
 */
#include "desktop/internal/qm/sessionwrite/session_read.h"

#include <utility>

#include "base/gotext/quote.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "desktop/internal/qm/apiread/route_read.h"
#include "desktop/internal/qm/sessionwrite/run_power.h"
#include "internal/cli/localapi/objects.h"
#include "internal/workstation/powerreport/policy.h"

namespace qm::sessionwrite {

// Checks the kind as well as the decoding, since another resource such as a Workstation can decode
// into the same generic object.
base::Expected<api::Object> decodeSession(std::string_view body) {
  api::Object o;
  if (auto decoded = api::DecodeObject(body, &o); !decoded) {
    return base::Fail("the daemon's answer did not decode: " + decoded.error().Text());
  }
  if (o.Kind != "AgentSession") {
    return base::Fail("the daemon answered a " + base::Quote(o.Kind) + ", not an AgentSession");
  }
  return o;
}

base::Expected<sessionRead> readSession(const base::Context& ctx, const apiread::Exchange& send,
                                        std::string_view ns, std::string_view name,
                                        std::string_view label, bool after_write) {
  base::Expected<apiread::Answer> a = send(ctx, localapi::AgentSession(ns, name), "");
  if (!a) {
    // A write has already been answered here, so the caller gets the error text to report in its
    // own form instead of a refusal about an unconfirmed connection.
    if (after_write) return base::Fail(errStoppedAnswering);
    // Even a read that never left is refused here rather than handed to the
    // tool: the tool would write over a connection nobody confirmed.
    return sessionRead{.refusal = apiread::refusedBeforeSending(
                           label, std::string(apiread::controlPlaneSentence))};
  }
  if (!a->OK()) return sessionRead{.refusal = apiread::refusedBeforeSending(label, a->Message())};
  base::Expected<api::Object> o = decodeSession(a->Body);
  if (!o) return sessionRead{.refusal = apiread::refusedBeforeSending(label, o.error().Text())};
  return sessionRead{.obj = std::move(*o)};
}

// Sets one of three fields: failure is text for the caller to wrap, refusal is a finished Doc, and
// obj is the session to try next. The UID is not compared here; callers do that at the top of
// their loop.
afterConflict retryAfterConflict(const base::Context& ctx, const apiread::Exchange& send,
                                 std::optional<backoff::Backoff>& wait, std::string_view ns,
                                 std::string_view name, std::string_view label,
                                 std::string_view origin, const std::string& conflict_message) {
  // Created on the first conflict and owned by the caller, so later conflicts continue the same
  // backoff sequence.
  if (!wait) wait = backoff::New(powerreport::Policy);
  if (!wait->Sleep(ctx)) {
    // Sleep gave up early; the context's reason comes first, then the conflict that was being
    // retried on a second line.
    std::string ended = ctx.Err() ? ctx.Err()->Text() : "the write was cancelled";
    return {.failure = ended + "\n" + conflict_message};
  }
  base::Expected<sessionRead> fresh = readSession(ctx, send, ns, name, label, true);
  if (!fresh) return {.failure = fresh.error().Text()};
  if (!fresh->obj) return {.refusal = std::move(fresh->refusal)};
  // The connection was fixed for the first read's origin; a session that
  // moved elsewhere is not written through it.
  if (apiread::originOf(*fresh->obj) != origin) return {.failure = conflict_message};
  return {.obj = std::move(fresh->obj)};
}

}  // namespace qm::sessionwrite
