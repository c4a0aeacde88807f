/*
 * Adds a licence name to a model endpoint by reading the object, letting the licence rules edit
 * it, and putting the whole object back. The first read happens here, because its failures decide
 * whether the caller gets an error or a finished Doc. After that Accept drives the Read, Write and
 * Conflict functions, which share one writes record. That record lets a later failure report the
 * conflict that came before it.
 */
#include "desktop/internal/qm/apiread/model_license_write.h"

#include <optional>
#include <utility>

#include "base/json/record.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "internal/cli/localapi/targeted.h"
#include "internal/licenseacceptance/licenseacceptance.h"
#include "internal/workstation/powerreport/policy.h"
#include "pkg/api/domain.h"

namespace qm::apiread {
namespace {

namespace la = licenseacceptance;

constexpr std::string_view label = "modelendpoint accept-license";

// Marks an error made from a daemon answer, so that Conflict can tell it
// from a transport failure.
const base::Error errAnswer{"the daemon refused the request"};

// The state of one acceptance's writes, shared by its AcceptIO functions,
// which Accept calls one at a time.
struct writes {
  // Set once any write has an answer, the local 412 of Send included. From then on ErrNotSent is
  // no longer passed to the caller.
  bool sent = false;
  // Kept whole beside lastErr, because conflict needs the status and body, which the error's text
  // does not give.
  std::optional<answer> last{};
  std::optional<base::Error> lastErr{};
};

base::Error answerErrorOf(const answer& a) { return base::Error(a.message()).Also(errAnswer); }

}  // namespace

base::Expected<Doc> AcceptModelLicense(const base::Context& parent, const std::string& socket,
                                       std::chrono::nanoseconds timeout,
                                       std::string_view origin_name, std::string_view ns,
                                       std::string_view name, std::string_view license) {
  // One deadline covers the status read, each object read and write, and the waits between
  // attempts.
  auto [ctx, release] = base::WithTimeout(parent, timeout);
  base::Defer released(release);
  const std::string origin =
      origin_name.empty() ? std::string(selfOrigin) : std::string(origin_name);
  const std::string& gv = api::WorkstationsGroupVersion();
  const localapi::Request read = localapi::ReadAt(origin, gv, "modelendpoints", ns, name);
  const localapi::Request update = localapi::UpdateAt(origin, gv, "modelendpoints", ns, name);

  const Exchange send = socketExchange(socket);
  // The connection is looked up once, so retries stay on the connection found at the start.
  const OriginWrite write = ReadOriginWrite(ctx, send, origin);
  base::Expected<beforeWrite> first = readBeforeWrite(ctx, socket, read, label, origin);
  if (!first) return base::Fail(first.error());
  if (!first->obj) return std::move(first->doc);

  writes state;
  la::AcceptIO io{
      .Read = [&](const base::Context& c) -> base::Expected<api::Object> {
        base::Expected<objectRead> fresh = readObject(c, socket, read);
        if (fresh && !fresh->obj) return base::Fail(answerErrorOf(fresh->a));
        if (fresh && originOf(*fresh->obj) == origin) return std::move(*fresh->obj);
        // The object moved, or the read went nowhere: the conflict that
        // sent us here is what the user should read.
        if (state.lastErr) return base::Fail(*state.lastErr);
        return base::Fail(fresh ? base::Error(controlPlaneSentence.data()) : fresh.error());
      },
      .Write = [&](const base::Context& c, const api::Object& obj) -> base::Expected<> {
        base::Expected<answer> a = sendOriginWrite(c, send, write, update, base::EncodeJSON(obj));
        if (!a) {
          // After a 409, a bare ErrNotSent could make the caller run the tool over an earlier
          // write, so the 409 is reported instead.
          if (state.sent && base::Is(a.error(), ErrNotSent) && state.lastErr) {
            return base::Fail(*state.lastErr);
          }
          return base::Fail(a.error());
        }
        state.sent = true;
        if (a->ok()) return {};
        state.last = *a;
        state.lastErr = answerErrorOf(*a);
        return base::Fail(*state.lastErr);
      },
      .Conflict =
          [&](const base::Error& err) {
            // The mark is checked first because last may be stale: after a 409 followed by a lost
            // answer, last still holds the 409, but the new error is unmarked and is not retried.
            return base::Is(err, errAnswer) && state.last && conflict(*state.last);
          },
      .Attempts = powerreport::Attempts,
      .Policy = powerreport::Policy,
  };

  base::Expected<la::Outcome> done = la::Builtin().Accept(ctx, std::move(*first->obj), license, io);
  if (!done) {
    const base::Error& err = done.error();
    // Only these leave as errors. A daemon refusal such as "taken" becomes a Doc with exit code 1.
    if ((base::Is(err, ErrNotSent) && !state.sent) || base::Is(err, ErrAnswerLost)) {
      return base::Fail(err);
    }
    return Doc{.Stderr = std::string(label) + " " + std::string(ns) + "/" + std::string(name) +
                         ": " + err.Text() + "\n",
               .ExitCode = 1};
  }
  if (!done->Refusal.empty()) {
    // The refusal text names the endpoint itself, so ns/name is left out of the prefix here.
    return Doc{.Stderr = std::string(label) + ": " + done->Refusal + "\n", .ExitCode = 2};
  }
  return Doc{.Stdout = done->Lines(name, license), .ExitCode = 0};
}

}  // namespace qm::apiread
