/*
 * Posts one session create and turns the outcome into a Doc, drawing a new generated name when the
 * daemon says the last one is taken. Each pass of the loop settles a name, encodes the object and
 * sends it, then ends in success, an error, a refusal or another draw. The attempt number decides
 * how a failure is told: ErrNotSent reaches the caller from the first attempt only, because a
 * caller may answer it by running the tool, and by the second attempt the daemon has already
 * replied.
 */
#include "desktop/internal/qm/sessionwrite/run_create.h"

#include <string>
#include <string_view>

#include "base/json/record.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "desktop/internal/qm/apiread/route_read.h"
#include "desktop/internal/qm/sessionwrite/run_power.h"
#include "internal/agentsession/sessionverb/sessionverb.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"

namespace qm::sessionwrite {

base::Expected<apiread::Doc> RunCreate(const base::Context& ctx, const apiread::Exchange& send,
                                       const CreateRequest& r, const SuffixSource& suffix) {
  if (auto step = apiread::pathStepRefusal({{"namespace", r.Namespace}})) {
    return apiread::refusedBeforeSending("agentsession create", *step);
  }
  const std::string origin = r.Origin.empty() ? std::string(apiread::selfOrigin) : r.Origin;
  // Read once before the loop, so every attempt is sent with the same settings.
  const apiread::OriginWrite write = apiread::ReadOriginWrite(ctx, send, origin);
  // Generated names are built on this: anchor dev and suffix 00000001 give dev-00000001.
  const std::string& anchor = r.Pool.empty() ? r.Workstation : r.Pool;
  const bool generated = r.Name.empty();
  // Kept because the message for exhausted names quotes the first name tried, not the last.
  std::string first_name;
  auto refused = [&](std::string_view name, std::string sentence) {
    return apiread::refusedBeforeSending(
        "agentsession create " + r.Namespace + "/" + std::string(name), sentence);
  };

  for (int attempt = 1;; ++attempt) {
    std::string name = r.Name;
    if (generated) {
      base::Expected<std::string> drawn = suffix();
      if (!drawn) {
        // Before the daemon was reached the tool may still create it.
        if (attempt == 1) return base::Fail(apiread::joinedTo(apiread::ErrNotSent, drawn.error()));
        // No name was drawn for this attempt, so the sentence names no session.
        return apiread::refusedBeforeSending("agentsession create", drawn.error().Text());
      }
      name = sessionverb::GeneratedName(anchor, *drawn);
      if (attempt == 1) first_name = name;
    }
    base::Expected<apiread::answer> a = apiread::sendOriginWrite(
        ctx, send, write,
        localapi::CreateAt(origin, api::WorkstationsGroupVersion(), "agentsessions", r.Namespace),
        base::EncodeJSON(Object(r, name)));
    if (!a) {
      // After a name collision the daemon was reached: no tool run now.
      if (attempt > 1 && base::Is(a.error(), apiread::ErrNotSent)) {
        return refused(name, errStoppedAnswering.Text());
      }
      // Returned as it came: a first request that was never sent, or any other send error at
      // whatever attempt.
      return base::Fail(a.error());
    }
    if (a->ok()) {
      api::Object created;
      if (auto decoded = api::DecodeObject(a->body, &created); !decoded) {
        return refused(name, decoded.error().Text());
      }
      // An answer without a name falls back to the name that was sent.
      const std::string& shown = created.Metadata.Name.empty() ? name : created.Metadata.Name;
      return apiread::Doc{.Stdout = "agentsession/" + shown + " created → " + origin +
                                    " (where its workstation is)\n"};
    }
    // A typed name is the user's choice and is never replaced. A 409 that calls for neither a
    // redraw nor the exhausted message falls through to the plain refusal.
    if (generated && a->status == 409) {
      const sessionverb::RedrawDecision next = sessionverb::Redraw(attempt, a->reason());
      if (next.Redraw) continue;
      if (next.Exhausted) {
        return refused(first_name,
                       sessionverb::NameExhausted(anchor, "type a name for the session").Text());
      }
    }
    return refused(name, a->message());
  }
}

}  // namespace qm::sessionwrite
