/*
 * Turns page requests into create, update and delete calls on one store. Objects from the page
 * pass through checked, and a request that fails its checks is answered with notTaken before
 * anything is sent; the rest go out through write. For a control plane's Secret, Update and Delete
 * take a second step on this device's copy, and only after the first write succeeded. If that step
 * fails the outcome is not OK, although the control plane has already changed.
 */
#include "desktop/internal/qm/credentials/writes.h"

#include <nlohmann/json.hpp>

#include "base/json/write.h"
#include "desktop/internal/qm/credentials/bodies.h"
#include "desktop/internal/qm/credentials/device_copy.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"
#include "pkg/api/secret_write_id.h"

namespace qm::credentials {

Outcome Create(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view kind, std::string_view object) {
  std::optional<Address> at = address(kind);
  if (!at) return notTaken();
  checkedBody c = checked(who, object);
  // The text in c.fail is not passed on; the page sees the notTaken sentence instead.
  if (!c.fail.empty() || c.name.empty()) return notTaken();
  // The created object comes back so that a caller can name its version,
  // as the agent rollback must.
  return write(ctx, send, gate, who,
               localapi::CreateAt(who.Origin, at->GroupVersion, at->Resource, who.Namespace),
               c.body, true);
}

Outcome CreateIn(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                 const Who& who, std::string_view kind, std::string_view ns,
                 std::string_view object) {
  if (ns.empty()) return notTaken();
  // Only the namespace changes in this copy, so the origin, subject and write connection stay
  // those of who, and checked sees the new namespace.
  Who in = who;
  in.Namespace = std::string(ns);
  return Create(ctx, send, gate, in, kind, object);
}

Outcome Update(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view object) {
  checkedBody c = checked(who, object);
  if (!c.fail.empty() || c.name.empty()) return notTaken();
  // The id is made before sending and goes into the marked body, and both are handed to
  // replaceDeviceCopy, so the store and the device copy get the same write. Without an id nothing
  // is sent.
  base::Expected<std::string> id = api::NewSecretWriteID();
  if (!id) return notTaken();
  std::optional<std::string> marked = markSecretWrite(c.body, *id);
  if (!marked) return notTaken();
  Outcome done = write(
      ctx, send, gate, who,
      localapi::UpdateAt(who.Origin, api::CoreGroupVersion(), "secrets", who.Namespace, c.name),
      *marked, true);
  // A failed write must leave the device copy alone, and a write to this device has no second copy
  // to follow.
  if (!done.OK || who.OnThisDevice()) return done;
  std::string why = replaceDeviceCopy(ctx, send, gate, who, c.name, *marked, *id);
  // Replaces the successful outcome altogether, so the caller gets neither OK nor the written
  // object.
  if (!why.empty()) return Outcome{.Refusal = deviceCopyLeft("replaced", who.Origin, why)};
  return done;
}

Outcome UpdateIntegration(const base::Context& ctx, const apiread::Exchange& send,
                          const WriteGate& gate, const Who& who, std::string_view object) {
  checkedBody c = checked(who, object);
  if (!c.fail.empty() || c.name.empty()) return notTaken();
  // Integrations get no write id and no device copy step, unlike Secrets in Update.
  return write(ctx, send, gate, who,
               localapi::UpdateAt(who.Origin, api::WorkstationsGroupVersion(), "integrations",
                                  who.Namespace, c.name),
               c.body, true);
}

Outcome deleteAt(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                 const Who& who, std::string_view kind, std::string_view name) {
  std::optional<Address> at = address(kind);
  if (!at || name.empty()) return notTaken();
  return write(ctx, send, gate, who,
               localapi::DeleteAt(who.Origin, at->GroupVersion, at->Resource, who.Namespace, name),
               "", false);
}

Outcome Delete(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view kind, std::string_view name) {
  Outcome done = deleteAt(ctx, send, gate, who, kind, name);
  // Both the status and the reason must match: a 404 with another reason remains a refusal. At a
  // control plane a missing object is reported as refused.
  if (who.OnThisDevice() && done.Refused && done.Status == 404 && done.Reason == "NotFound") {
    return Outcome{.OK = true};
  }
  if (!done.OK || kind != "secret" || who.OnThisDevice()) return done;
  std::string why = deleteDeviceCopy(ctx, send, gate, who, name);
  if (!why.empty()) return Outcome{.Refusal = deviceCopyLeft("deleted", who.Origin, why)};
  return done;
}

Outcome rollback(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                 const Who& who, std::string_view name, std::string_view resourceVersion) {
  // An empty version is rejected so that the condition sent always names one.
  if (name.empty() || resourceVersion.empty()) return notTaken();
  // The doubled braces make nested objects: version 7 gives {"metadata":{"resourceVersion":"7"}}.
  // If the Secret has changed since, the condition no longer holds and the newer one is kept.
  nlohmann::json condition = {{"metadata", {{"resourceVersion", std::string(resourceVersion)}}}};
  std::string body = base::ToJSON(condition);
  return write(ctx, send, gate, who,
               localapi::ConditionalDeleteAt(who.Origin, api::CoreGroupVersion(), "secrets",
                                             who.Namespace, name),
               body, false);
}

}  // namespace qm::credentials
