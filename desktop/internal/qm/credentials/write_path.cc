/*
 * Carries credential writes to the daemon and sorts whatever comes back into an Outcome. SendOnce
 * checks the store and gate, sets the deadline, sends and classifies the result; write builds on
 * it and can attach the redacted object. readAt is the separate read, which uses neither gate nor
 * deadline of its own.
 */
#include "desktop/internal/qm/credentials/write_path.h"

#include "base/json/record.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "desktop/internal/qm/credentials/bodies.h"
#include "pkg/api/domain.h"

namespace qm::credentials {

const base::FieldSet<Outcome>& Outcome::JSONFields() {
  using T = Outcome;
  // Only ok is written unconditionally, so a plain success without an object encodes as
  // {"ok":true}.
  static const base::FieldSet<T> fields{
      {"ok", &T::OK},
      {"refusal", &T::Refusal, base::kOmitEmpty},
      {"refused", &T::Refused, base::kOmitEmpty},
      {"lost", &T::Lost, base::kOmitEmpty},
      {"status", &T::Status, base::kOmitEmpty},
      {"reason", &T::Reason, base::kOmitEmpty},
      {"object", &T::Object, base::kOmitEmpty},
  };
  return fields;
}

Outcome notTaken() { return Outcome{.Refusal = std::string(notTakenSentence)}; }

std::optional<Address> address(std::string_view kind) {
  if (kind == "secret") return Address{api::CoreGroupVersion(), "secrets"};
  if (kind == "integration") return Address{api::WorkstationsGroupVersion(), "integrations"};
  return std::nullopt;
}

std::pair<std::string, Outcome> SendOnce(const base::Context& ctx, const apiread::Exchange& send,
                                         const WriteGate& gate, const Who& who,
                                         const localapi::Request& req, std::string_view body) {
  if (!who.HasStore() || !gate.Open()) return {"", notTaken()};
  auto [bounded, cancel] = base::WithTimeout(ctx, writeTimeout);
  base::Expected<apiread::Answer> got =
      apiread::OriginWrite{who.Origin, who.writeConnection}.Send(bounded, send, req, body);
  cancel();
  if (!got) {
    // ErrNotSent proves that nothing changed. After any other error the daemon may have acted, so
    // the outcome is Lost and the page is told to refresh.
    if (base::Is(got.error(), apiread::ErrNotSent)) return {"", notTaken()};
    return {"", Outcome{.Refusal = std::string(lostSentence), .Lost = true}};
  }
  if (got->DispatchFailed) return {"", notTaken()};
  // Keeps the answer's own message but leaves Refused false, since the request was not sent and so
  // nobody turned it down.
  if (got->NotSent) return {"", Outcome{.Refusal = got->Message()}};
  if (got->OK()) return {std::move(got->Body), Outcome{.OK = true}};
  // Status and Reason travel along so that callers can tell refusals apart, as Delete does for a
  // 404 with NotFound.
  return {"", Outcome{.Refusal = got->Message(),
                      .Refused = true,
                      .Status = got->Status,
                      .Reason = got->Reason()}};
}

Outcome write(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
              const Who& who, const localapi::Request& req, std::string_view body,
              bool wantObject) {
  auto [answer, outcome] = SendOnce(ctx, send, gate, who, req, body);
  if (!outcome.OK || !wantObject) return outcome;
  api::Object obj;
  // An answer that does not decode leaves Object empty but the outcome OK, because the write has
  // already been accepted.
  if (api::DecodeObject(answer, &obj)) outcome.Object = Redacted(obj);
  return outcome;
}

objectAt readAt(const base::Context& ctx, const apiread::Exchange& send,
                const localapi::Request& req) {
  base::Expected<apiread::Answer> got = send(ctx, req, "");
  if (!got) return {.fail = std::string(noAnswerSentence)};
  // Must come before the OK test, which would turn a missing object into a failure sentence.
  if (got->Status == 404) return {};
  if (!got->OK()) return {.fail = got->Message()};
  api::Object obj;
  if (!api::DecodeObject(got->Body, &obj)) return {.fail = std::string(noAnswerSentence)};
  return {.object = std::move(obj)};
}

}  // namespace qm::credentials
